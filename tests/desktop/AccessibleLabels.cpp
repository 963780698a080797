// Reads widget texts of the program under test from outside, as a screen
// reader does: walks the accessibility tree (AT-SPI over D-Bus) of every
// application on the session's accessibility bus and prints the text of
// each label, one a line. The desktop tests read the status panels and the
// quality readout this way.
//   accessiblelabels
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QList>
#include <QString>

#include <cstdio>

namespace {

// An accessible object: the bus name of its application and its path.
struct TAccessible {
    QString Service;
    QDBusObjectPath Path;
};

QDBusArgument& operator<<(QDBusArgument& argument, const TAccessible& object) {
    argument.beginStructure();
    argument << object.Service << object.Path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TAccessible& object) {
    argument.beginStructure();
    argument >> object.Service >> object.Path;
    argument.endStructure();
    return argument;
}

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

QDBusMessage Call(const QDBusConnection& bus, const TAccessible& object, const QString& interface,
                  const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(object.Service, object.Path.path(), interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 5000);
}

void Walk(const QDBusConnection& bus, const TAccessible& object, int depth) {
    if (depth > 40)
        return;
    const QDBusMessage role = Call(bus, object, kAccessible, QStringLiteral("GetRoleName"));
    if (role.type() == QDBusMessage::ReplyMessage &&
        role.arguments().value(0).toString() == QStringLiteral("label")) {
        const QDBusMessage name =
            Call(bus, object, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")});
        if (name.type() == QDBusMessage::ReplyMessage) {
            const QString text =
                qvariant_cast<QDBusVariant>(name.arguments().value(0)).variant().toString();
            std::printf("%s\n", text.toUtf8().constData());
        }
    }
    const QDBusMessage children = Call(bus, object, kAccessible, QStringLiteral("GetChildren"));
    if (children.type() != QDBusMessage::ReplyMessage || children.arguments().isEmpty())
        return;
    QList<TAccessible> list;
    children.arguments().constFirst().value<QDBusArgument>() >> list;
    for (const TAccessible& child : list)
        Walk(bus, child, depth + 1);
}

} // namespace

Q_DECLARE_METATYPE(TAccessible)

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<TAccessible>();
    qDBusRegisterMetaType<QList<TAccessible>>();

    // The accessibility bus is found through the session bus.
    const QDBusMessage address = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
        QDBus::Block, 5000);
    if (address.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "accessiblelabels: no accessibility bus: %s\n",
                     address.errorMessage().toUtf8().constData());
        return 1;
    }
    const QDBusConnection bus = QDBusConnection::connectToBus(
        address.arguments().value(0).toString(), QStringLiteral("a11y"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "accessiblelabels: cannot connect to the accessibility bus\n");
        return 1;
    }
    Walk(bus,
         {QStringLiteral("org.a11y.atspi.Registry"),
          QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))},
         0);
    return 0;
}
