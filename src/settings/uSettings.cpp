#include "uSettings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>

namespace {
QString GDefaultPathOverride;
} // namespace

TFSettings::TFSettings(QWidget* owner) : QDialog(owner), FSettingsPath(DefaultSettingsPath()) {}

TFSettings::~TFSettings() = default;

void TFSettings::LoadSettei() {}
void TFSettings::SaveSettei() {}
void TFSettings::TransferSettei(int) {}

QString TFSettings::DefaultSettingsPath() {
    if (!GDefaultPathOverride.isEmpty())
        return GDefaultPathOverride;
    const QString exe = QCoreApplication::applicationFilePath();
    const QFileInfo info(exe);
    const QString suffix = info.suffix();
    if (suffix.isEmpty())
        return exe + QStringLiteral(".ini");
    return exe.left(exe.size() - suffix.size()) + QStringLiteral("ini");
}

void TFSettings::SetDefaultSettingsPathOverride(const QString& path) {
    GDefaultPathOverride = path;
}

int TFSettings::RowCount() const {
    return 1;
}
int TFSettings::CurrentRow() const {
    return 0;
}
QString TFSettings::Cell(int, int) const {
    return {};
}

void TFSettings::done(int r) {
    QDialog::done(r);
}
void TFSettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
}
bool TFSettings::eventFilter(QObject* watched, QEvent* event) {
    return QDialog::eventFilter(watched, event);
}
