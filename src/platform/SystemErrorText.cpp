#include "SystemErrorText.h"

#include <cstring>

#if defined(__GLIBC__)
#include <locale.h>
#endif

namespace {

// strerror_r comes in two shapes: glibc's returns the text, POSIX's fills the
// buffer and returns 0.
[[maybe_unused]] const char* Chosen(const char* text, const char* /*buffer*/) {
    return text;
}
[[maybe_unused]] const char* Chosen(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}

// The text in the process's own locale.
QString PlainText(int error) {
    char buffer[256] = {};
    const char* text = Chosen(strerror_r(error, buffer, sizeof buffer), buffer);
    return text != nullptr ? QString::fromLocal8Bit(text) : QStringLiteral("%1").arg(error);
}

#if defined(__GLIBC__)
QString TextIn(locale_t locale, int error) {
    return locale != locale_t(nullptr) ? QString::fromUtf8(strerror_l(error, locale))
                                       : PlainText(error);
}
#endif

} // namespace

QString SystemErrorText(int error) {
#if defined(__GLIBC__)
    // Loaded once and kept for the whole run; every message asks for it.
    static const locale_t japanese =
        newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "ja_JP.UTF-8", locale_t(nullptr));
    return TextIn(japanese, error);
#else
    return PlainText(error);
#endif
}

QString SystemErrorText(int error, const char* localeName) {
#if defined(__GLIBC__)
    const locale_t locale =
        newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, localeName, locale_t(nullptr));
    const QString text = TextIn(locale, error);
    if (locale != locale_t(nullptr))
        freelocale(locale);
    return text;
#else
    (void)localeName;
    return PlainText(error);
#endif
}
