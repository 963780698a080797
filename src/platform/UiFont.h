#pragma once

#include <QFont>

// The interface font: MS PGothic where installed, else a close Japanese gothic.
[[nodiscard]] QFont JapaneseUiFont(int pixelSize = 12, bool bold = false);
