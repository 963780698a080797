#pragma once

#include "Cp932.h"
#include "RaisedMessage.h"
#include "TestFiles.h"
#include "uSettings.h"

#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStringEncoder>
#include <QStringList>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Small fixtures shared by the settings tests.

// The grid's definitions as "name|width|height|size", rows 1 to last.
inline QStringList GridRows(const TFSettings& dlg) {
    QStringList rows;
    for (int row = 1; row < dlg.RowCount(); ++row)
        rows << QStringList{dlg.Cell(0, row), dlg.Cell(1, row), dlg.Cell(2, row), dlg.Cell(3, row)}
                    .join(u'|');
    return rows;
}

// The public fields in one line, to compare against a table.
inline QString Fields(const TFSettings& dlg) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(dlg.TeigiName)
        .arg(dlg.TeigiWidth)
        .arg(dlg.TeigiHeight)
        .arg(dlg.TeigiMaxFileSize)
        .arg(dlg.DivideFNames)
        .arg(dlg.DivideFNamesLabel);
}

inline QByteArray Cp932(const QString& text) {
    return ToCp932(text);
}

// A text as a Unicode file holds it, with its byte-order mark.
inline QByteArray Utf8WithBom(const QString& text) {
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}
inline QByteArray Utf16LeWithBom(const QString& text) {
    QStringEncoder encode(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return encode(text);
}
inline QByteArray Utf16BeWithBom(const QString& text) {
    QStringEncoder encode(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
    return encode(text);
}

// The error SaveSettei raises when it cannot write `path`.
inline QString CannotWrite(const QString& path) {
    return QDir::toNativeSeparators(path) + QStringLiteral(" に書き込めません");
}

// Types text key by key, as a keyboard would; QTest's own keyClicks only
// handles Latin-1.
inline void TypeText(QWidget* widget, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString one(text[i]);
        if (text[i].isHighSurrogate() && i + 1 < text.size())
            one += text[++i];
        const char16_t c = one[0].unicode();
        Qt::Key key = Qt::Key_unknown;
        if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z'))
            key = Qt::Key(c);
        else if (c >= u'a' && c <= u'z')
            key = Qt::Key(c - u'a' + u'A');
        else if (c == u' ')
            key = Qt::Key_Space;
        QTest::sendKeyEvent(QTest::Click, widget, key, one, Qt::NoModifier);
    }
}

// Replaces a box's whole text by typing: select all, then type over it.
inline void Retype(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        TypeText(edit, text);
}

// The dialog under test and the settings file it reads, in a folder of its
// own; a test class derives from it after QObject.
class SettingsFixture {
protected:
    QTemporaryDir FDir;
    std::unique_ptr<TFSettings> FDlg;

    QString Path() const { return FDir.filePath(QStringLiteral("zorvane.ini")); }

    template <class T> T* Child(const char* name) const {
        return FDlg->findChild<T*>(QLatin1String(name));
    }
    QTableWidget* Grid() const { return Child<QTableWidget>("grdTeigi"); }
    QLineEdit* Edit(const char* name) const { return Child<QLineEdit>(name); }
    QPushButton* Button(const char* name) const { return Child<QPushButton>(name); }

    // A new dialog reading `path`, loaded and not shown.
    TFSettings* Load(const QString& path) {
        FDlg = std::make_unique<TFSettings>(nullptr);
        FDlg->SetSettingsPath(path);
        FDlg->LoadSettei();
        return FDlg.get();
    }
    // The same from Path(), after `bytes` were written there.
    TFSettings* LoadBytes(const QByteArray& bytes) {
        QFile::remove(Path());
        if (!WriteFileBytes(Path(), bytes))
            return nullptr;
        return Load(Path());
    }
    // The same with no file at Path().
    TFSettings* LoadWithoutFile() {
        QFile::remove(Path());
        return Load(Path());
    }

    // The message SaveSettei raised; empty when it saved.
    QString SaveError() {
        return RaisedMessage([this] { FDlg->SaveSettei(); });
    }

    // Picks split naming mode `mode` in the radio group.
    void ChooseMode(int mode) { FDlg->findChild<QButtonGroup*>()->button(mode)->click(); }

    // Shows the dialog and waits until it is the active window.
    [[nodiscard]] bool Show() {
        FDlg->show();
        if (!QTest::qWaitForWindowExposed(FDlg.get()))
            return false;
        FDlg->activateWindow();
        return QTest::qWaitForWindowActive(FDlg.get());
    }

    // Clicks grid row `row` in the dialog's numbering (1 = first definition).
    void ClickRow(int row) {
        QTableWidget* grid = Grid();
        const QRect cell = grid->visualItemRect(grid->item(row - 1, 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
};
