#include "Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Caption, icon and plain text, with "\r" as the line break.
void Prepare(QMessageBox& box, const QString& caption, QMessageBox::Icon icon,
             const QString& text) {
    box.setWindowTitle(caption);
    box.setIcon(icon);
    box.setTextFormat(Qt::PlainText);
    box.setText(BoxText(text));
}

// One OK button that is both the default and the Escape answer.
void ExecWithOk(QMessageBox& box) {
    QAbstractButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(qobject_cast<QPushButton*>(ok));
    box.setEscapeButton(ok);
    box.exec();
}

} // namespace

TModalResult MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    TCentredBox box;
    switch (type) {
    case TMsgDlgType::Error:
        Prepare(box, QStringLiteral("エラー"), QMessageBox::Critical, text);
        break;
    case TMsgDlgType::Information:
        Prepare(box, QStringLiteral("情報"), QMessageBox::Information, text);
        break;
    case TMsgDlgType::Confirmation:
        Prepare(box, QStringLiteral("確認"), QMessageBox::Question, text);
        break;
    }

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
    Prepare(box, caption, QMessageBox::NoIcon, text);
    ExecWithOk(box);
}

QString ErrorDisplayText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void ShowApplicationError(const QString& message) {
    TCentredBox box;
    Prepare(box, ApplicationTitle(), QMessageBox::Critical, ErrorDisplayText(message));
    ExecWithOk(box);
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
// Each character that cannot be converted becomes one replacement character
// ('?' in CP932, U+FFFD in UTF-16) and is counted in *replaced.
QByteArray Convert(const char* to, const char* from, const QByteArray& in, int* replaced) {
    int lost = 0;
    QByteArray out;
    iconv_t cd = in.isEmpty() ? nullptr : iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        lost = 1;
    } else if (cd != nullptr) {
        const bool fromUtf16 = std::string_view(from) == "UTF-16LE";
        const QByteArray replacement = std::string_view(to) == "UTF-16LE"
                                           ? QByteArray("\xFD\xFF", 2) // U+FFFD
                                           : QByteArray("?");
        out.resize(in.size() * 2 + 16);
        char* src = const_cast<char*>(in.constData());
        size_t srcLeft = static_cast<size_t>(in.size());
        qsizetype used = 0;
        while (srcLeft > 0) {
            char* dst = out.data() + used;
            size_t dstLeft = static_cast<size_t>(out.size() - used);
            const size_t result = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
            const int error = errno;
            used = dst - out.data();
            if (result != static_cast<size_t>(-1))
                break;
            if (error == E2BIG || dstLeft < 2) {
                out.resize(out.size() * 2);
                if (error == E2BIG)
                    continue;
            }
            // An unconvertible or broken sequence: skip one character (a
            // UTF-16 unit, both halves of a surrogate pair, or one byte).
            size_t skip = 1;
            if (fromUtf16) {
                const char16_t unit = char16_t(uchar(src[0]) | uchar(src[1]) << 8);
                skip = QChar::isHighSurrogate(unit) && srcLeft >= 4 ? 4 : 2;
            }
            skip = std::min(skip, srcLeft);
            src += skip;
            srcLeft -= skip;
            std::memcpy(out.data() + used, replacement.constData(), replacement.size());
            used += replacement.size();
            ++lost;
        }
        iconv_close(cd);
        out.resize(used);
    }
    if (replaced != nullptr)
        *replaced = lost;
    return out;
}

QByteArray EncodeCp932(const QString& text, int* replaced) {
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return Convert("CP932", "UTF-16LE", utf16, replaced);
}

} // namespace

QByteArray ToCp932(const QString& text, bool* ok) {
    int replaced = 0;
    QByteArray bytes = EncodeCp932(text, &replaced);
    if (ok != nullptr)
        *ok = replaced == 0;
    return bytes;
}

QString FromCp932(const QByteArray& bytes) {
    const QByteArray utf16 = Convert("UTF-16LE", "CP932", bytes, nullptr);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()),
                              utf16.size() / 2);
}

qsizetype Cp932Length(const QString& text) {
    int replaced = 0;
    const QByteArray bytes = EncodeCp932(text, &replaced);
    // Each unencodable character stands as one '?'; count it as 2 bytes,
    // like any other full-width character.
    return bytes.size() + replaced;
}
