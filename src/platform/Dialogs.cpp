#include "Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <string_view>

QString ApplicationTitle() {
    return QString::fromUtf16(kApplicationTitle);
}

namespace {

QString BoxText(QString text) {
    // Messages use a lone carriage return as the line break.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void CentreOnScreen(QWidget* box) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    // move() places the frame; its margins are known once the window exists.
    const QSize frame = box->frameGeometry().size();
    box->move(area.x() + (area.width() - frame.width()) / 2,
              area.y() + (area.height() - frame.height()) / 2);
}

// QMessageBox fixes its size only while it is being shown, so a box moved
// before exec() ends up off centre; this one centres itself once its size is
// final and before its window appears.
class TCentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        CentreOnScreen(this);
    }
};

} // namespace

TModalResult MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    TCentredBox box;
    switch (type) {
    case TMsgDlgType::Error:
        box.setWindowTitle(QStringLiteral("エラー"));
        box.setIcon(QMessageBox::Critical);
        break;
    case TMsgDlgType::Information:
        box.setWindowTitle(QStringLiteral("情報"));
        box.setIcon(QMessageBox::Information);
        break;
    case TMsgDlgType::Confirmation:
        box.setWindowTitle(QStringLiteral("確認"));
        box.setIcon(QMessageBox::Question);
        break;
    }
    box.setTextFormat(Qt::PlainText);
    box.setText(BoxText(text));

    QAbstractButton* ok = nullptr;
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    QAbstractButton* cancel = nullptr;
    if (buttons & mbYes)
        yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
    if (buttons & mbNo)
        no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
    if (buttons & mbOK)
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    if (buttons & mbCancel)
        cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    if (ok == nullptr && yes == nullptr && no == nullptr && cancel == nullptr)
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);

    QAbstractButton* def = ok != nullptr ? ok : yes;
    if (auto* push = qobject_cast<QPushButton*>(def))
        box.setDefaultButton(push);
    QAbstractButton* esc = cancel != nullptr ? cancel : (no != nullptr ? no : ok);
    if (esc != nullptr)
        box.setEscapeButton(esc);

    box.exec();

    QAbstractButton* clicked = box.clickedButton();
    if (clicked == nullptr)
        return esc == ok ? TModalResult::OK : TModalResult::None;
    if (clicked == ok)
        return TModalResult::OK;
    if (clicked == yes)
        return TModalResult::Yes;
    if (clicked == no)
        return TModalResult::No;
    if (clicked == cancel)
        return TModalResult::Cancel;
    return TModalResult::None;
}

void ShowPlainMessage(QWidget* owner, const QString& caption, const QString& text) {
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(BoxText(text));
    QAbstractButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(qobject_cast<QPushButton*>(ok));
    box.setEscapeButton(ok);
    box.exec();
}

QString ErrorDisplayText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void ShowApplicationError(const QString& message) {
    TCentredBox box;
    box.setWindowTitle(ApplicationTitle());
    box.setIcon(QMessageBox::Critical);
    box.setTextFormat(Qt::PlainText);
    box.setText(BoxText(ErrorDisplayText(message)));
    QAbstractButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(qobject_cast<QPushButton*>(ok));
    box.setEscapeButton(ok);
    box.exec();
}

void ReportOutOfMemory() {
    ShowApplicationError(QStringLiteral("メモリが不足しています"));
}

void ReportUnknownError() {
    ShowApplicationError(QStringLiteral("予期しないエラーが発生しました"));
}

void CloseLeftoverPopups() {
    // The completion list has no parent, so it cannot be told by its
    // ancestry; right after a modal dialog any open popup is a leftover.
    for (int i = 0; i < 8; ++i) {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup == nullptr)
            return;
        popup->close();
    }
}

QFont JapaneseUiFont(int pixelSize, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                      QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                      QStringLiteral("VL PGothic"), QStringLiteral("Noto Sans CJK JP"),
                      QStringLiteral("TakaoPGothic")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

namespace {

// glibc's iconv knows CP932 (Windows-31J), which Qt 6 has no converter for.
QByteArray Convert(const char* to, const char* from, const QByteArray& in, bool* ok) {
    if (ok != nullptr)
        *ok = true;
    if (in.isEmpty())
        return {};
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (ok != nullptr)
            *ok = false;
        return {};
    }
    QByteArray out(in.size() * 4 + 16, Qt::Uninitialized);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    char* dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG) {
            const qsizetype used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = static_cast<size_t>(out.size() - used);
            continue;
        }
        // An unconvertible or broken sequence: skip one input byte (or one
        // UTF-16 unit) and mark the result as lossy.
        if (ok != nullptr)
            *ok = false;
        const size_t skip = (std::string_view(from) == "UTF-16LE") ? 2 : 1;
        const size_t n = std::min(skip, srcLeft);
        src += n;
        srcLeft -= n;
        if (dstLeft < 2) {
            const qsizetype used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = static_cast<size_t>(out.size() - used);
        }
        if (std::string_view(to) == "UTF-16LE") {
            *dst++ = char(0xFD); // U+FFFD
            *dst++ = char(0xFF);
            dstLeft -= 2;
        } else {
            *dst++ = '?';
            dstLeft -= 1;
        }
    }
    iconv_close(cd);
    out.resize(dst - out.data());
    return out;
}

} // namespace

QByteArray ToCp932(const QString& text, bool* ok) {
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return Convert("CP932", "UTF-16LE", utf16, ok);
}

QString FromCp932(const QByteArray& bytes) {
    const QByteArray utf16 = Convert("UTF-16LE", "CP932", bytes, nullptr);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()),
                              utf16.size() / 2);
}

qsizetype Cp932Length(const QString& text) {
    bool ok = true;
    const QByteArray bytes = ToCp932(text, &ok);
    if (ok)
        return bytes.size();
    // '?' stands in for each unencodable character; count those as 2 like
    // any other full-width character would be.
    qsizetype n = 0;
    for (const QChar c : text) {
        if (c.isLowSurrogate())
            continue;
        bool one = true;
        n += ToCp932(QString(c), &one).size() == 1 && one ? 1 : 2;
    }
    return n;
}
