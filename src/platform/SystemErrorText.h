#pragma once

#include <QString>

// The operating system's own text for an errno value, as the program's
// Japanese messages show it: the system's Japanese translation (glibc's, from
// the ja_JP.UTF-8 locale) where it has one, else the system's plain text.
// A LANGUAGE variable in the environment still chooses the language first, as
// it does for every program that asks the system for its messages.
[[nodiscard]] QString SystemErrorText(int error);

// The same for the named UTF-8 locale: the system's plain text when that
// locale is not installed, and the untranslated text where it has no
// translation.
[[nodiscard]] QString SystemErrorText(int error, const char* localeName);
