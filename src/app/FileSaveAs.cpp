#include "FileSaveAs.h"

#include "ErrorGuard.h"
#include "WindowHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

QString SaveDialogTitle() {
    return QStringLiteral("保存");
}

QString SaveAsDivideDialogTitle() {
    return QStringLiteral("４分割して保存（先頭ファイル名を入力してください）");
}

namespace {

// The case in which Qt's dialog refuses a name without a word: a name that
// does not exist and is longer than the folder's limit, counted as Qt counts.
bool NameTooLongForFolder(const QString& path) {
#if defined(Q_OS_UNIX)
    const QFileInfo info(path);
    if (info.exists())
        return false;
    const long limit = ::pathconf(QFile::encodeName(info.path()).constData(), _PC_NAME_MAX);
    return limit >= 0 && info.fileName().size() > limit;
#else
    Q_UNUSED(path);
    return false;
#endif
}

} // namespace

void TFileDialog::accept() {
    const QStringList files = selectedFiles();
    if (fileMode() == AnyFile && files.size() == 1 && NameTooLongForFolder(files.constFirst())) {
        // Past Qt's check: the chosen name is what selectedFiles() gives.
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
}

QString ExecFileDialog(QFileDialog* dialog) {
    const int result = dialog->exec();
    CloseLeftoverPopups();
    if (result != QDialog::Accepted)
        return {};
    const QStringList files = dialog->selectedFiles();
    return files.isEmpty() ? QString() : files.constFirst();
}

TFileSaveAs::TFileSaveAs(QObject* parent) : QAction(parent) {
    // A window parent keeps the dialog above the main window; the action
    // still owns it (see the destructor).
    auto* owner = qobject_cast<QWidget*>(parent);
    FDialog = new TFileDialog(owner);
    // Qt's own dialog on every platform, so it behaves the same everywhere and
    // tests can drive it.
    FDialog->setOption(QFileDialog::DontUseNativeDialog, true);
    FDialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    FDialog->setAcceptMode(QFileDialog::AcceptSave);
    FDialog->setFileMode(QFileDialog::AnyFile);
    FDialog->setNameFilter(QStringLiteral("JPEGファイル(*.jpg)"));
    FDialog->setDefaultSuffix(QStringLiteral("jpg"));
    FDialog->setSizeGripEnabled(true);
    FDialog->setWindowModality(Qt::ApplicationModal);
    connect(this, &QAction::triggered, this, [this] { Execute(); });
}

TFileSaveAs::~TFileSaveAs() {
    // When the window parent goes first it has already deleted the dialog.
    delete FDialog.data();
}

QFileDialog* TFileSaveAs::Dialog() const {
    return FDialog.data();
}

void TFileSaveAs::SetDialogTitle(const QString& title) {
    FDialog->setWindowTitle(title);
}

void TFileSaveAs::Execute() {
    Guard([this] { Run(); });
}

void TFileSaveAs::Run() {
    if (FDialog == nullptr)
        return;
    if (FFileName.isEmpty()) {
        FDialog->selectFile(QString());
    } else {
        // Proposes the last confirmed name in its folder.
        const QFileInfo info(FFileName);
        FDialog->setDirectory(info.absolutePath());
        FDialog->selectFile(info.fileName());
    }
    const QString file = ExecFileDialog(FDialog);
    if (file.isEmpty())
        return;
    FFileName = QDir::toNativeSeparators(file);
    if (OnAccept)
        OnAccept(this);
}
