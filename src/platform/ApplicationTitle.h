#pragma once

#include <QString>

// The application title: the whole caption in the empty state, the start of
// it otherwise, and the caption of the default error display.
inline constexpr char16_t kApplicationTitle[] = u"Zorvane";

[[nodiscard]] inline QString ApplicationTitle() {
    return QString::fromUtf16(kApplicationTitle);
}
