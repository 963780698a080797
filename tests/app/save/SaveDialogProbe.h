// Reads what a save dialog shows when it comes up, then cancels it.
#pragma once

#include <QFileDialog>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

struct TDialogSeen {
    QString title;
    QString folder;
    QString name; // the name edit's text
    QStringList filters;
};

// An answer for ModalHelper::ExpectModal(): fills `out` from the file dialog
// and rejects it; any other modal window is left alone.
inline std::function<void(QWidget*)> SeeAndCancel(TDialogSeen& out) {
    return [&out](QWidget* window) {
        auto* dlg = qobject_cast<QFileDialog*>(window);
        if (dlg == nullptr)
            return;
        out.title = dlg->windowTitle();
        out.folder = dlg->directory().absolutePath();
        out.filters = dlg->nameFilters();
        if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            out.name = edit->text();
        dlg->reject();
    };
}
