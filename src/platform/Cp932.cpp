#include "Cp932.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <string_view>

namespace {

// glibc's iconv rather than Qt's CP932 converter (ICU): both give the same
// codes for the code page's own characters, but Qt's lacks the close codes
// iconv gives characters outside it (the yen sign 0x5C, U+301C 0x8160),
// writes 0xFCFC for what it cannot encode without telling how many, drops a
// lone high surrogate at the end, and reads a byte that starts no character
// as U+001A and an unassigned pair as one character, so the settings files
// users keep would read and write otherwise.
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
            // UTF-16 unit, both halves of a surrogate pair, or one byte). A
            // high surrogate with no low one after it is a unit on its own.
            size_t skip = 1;
            if (fromUtf16) {
                const auto unitAt = [src](size_t at) {
                    return char16_t(uchar(src[at]) | uchar(src[at + 1]) << 8);
                };
                skip = srcLeft >= 4 && QChar::isHighSurrogate(unitAt(0)) &&
                               QChar::isLowSurrogate(unitAt(2))
                           ? 4
                           : 2;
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
