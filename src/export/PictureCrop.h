// The pixels a save takes out of the picture.
#pragma once

#include "TRect.h"

#include <QImage>

// The pixels of `rect` as a new Format_RGB32 image of the rectangle's size:
// a plain copy of what lies inside the picture (alpha is ignored, as in a
// straight pixel copy), white where the rectangle reaches outside it. An
// empty rectangle gives a null image; raises AppError when the memory for the
// crop cannot be had.
[[nodiscard]] QImage CropPicture(const QImage& picture, const TRect& rect);
