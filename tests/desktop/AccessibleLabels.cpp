// Reads widget texts of the program under test from outside, as a screen
// reader does: walks the accessibility tree (AT-SPI over D-Bus) of every
// application on the session's accessibility bus and prints the text of
// each label, one a line. The desktop tests read the status panels and the
// quality readout this way. With "extents" it prints every object instead,
// its place in the tree, role, place on the screen and name, so that the
// tests find where the view lies.
//   accessiblelabels [extents]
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

QString NameOf(const QDBusConnection& bus, const TAccessible& object) {
    const QDBusMessage name = Call(bus, object, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")});
    if (name.type() != QDBusMessage::ReplyMessage)
        return {};
    return qvariant_cast<QDBusVariant>(name.arguments().value(0)).variant().toString();
}

// "PATH ROLE X Y W H NAME": PATH the child numbers from the root joined by
// dots, the place in the screen's coordinates.
void PrintExtents(const QDBusConnection& bus, const TAccessible& object, const QString& role,
                  const QString& path) {
    // Coordinate type 0: the screen's.
    const QDBusMessage extents = Call(bus, object, QStringLiteral("org.a11y.atspi.Component"),
                                      QStringLiteral("GetExtents"), {QVariant::fromValue(0u)});
    if (extents.type() != QDBusMessage::ReplyMessage || extents.arguments().isEmpty())
        return;
    int x = 0, y = 0, w = 0, h = 0;
    const QDBusArgument rect = extents.arguments().constFirst().value<QDBusArgument>();
    rect.beginStructure();
    rect >> x >> y >> w >> h;
    rect.endStructure();
    QString roleWord = role;
    roleWord.replace(QLatin1Char(' '), QLatin1Char('_'));
    std::printf("%s %s %d %d %d %d %s\n", path.toUtf8().constData(), roleWord.toUtf8().constData(),
                x, y, w, h, NameOf(bus, object).toUtf8().constData());
}

void Walk(const QDBusConnection& bus, const TAccessible& object, const QString& path,
          bool extents) {
    if (path.count(QLatin1Char('.')) > 40)
        return;
    const QDBusMessage role = Call(bus, object, kAccessible, QStringLiteral("GetRoleName"));
    if (role.type() == QDBusMessage::ReplyMessage) {
        const QString roleName = role.arguments().value(0).toString();
        if (extents)
            PrintExtents(bus, object, roleName, path);
        else if (roleName == QStringLiteral("label"))
            std::printf("%s\n", NameOf(bus, object).toUtf8().constData());
    }
    const QDBusMessage children = Call(bus, object, kAccessible, QStringLiteral("GetChildren"));
    if (children.type() != QDBusMessage::ReplyMessage || children.arguments().isEmpty())
        return;
    QList<TAccessible> list;
    children.arguments().constFirst().value<QDBusArgument>() >> list;
    for (int i = 0; i < list.size(); ++i)
        Walk(bus, list.at(i), path + QLatin1Char('.') + QString::number(i), extents);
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
    const bool extents = argc > 1 && QByteArray(argv[1]) == "extents";
    Walk(bus,
         {QStringLiteral("org.a11y.atspi.Registry"),
          QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))},
         QStringLiteral("0"), extents);
    return 0;
}
