/*
 * Opens and encodes pictures through the program's codec and measures how far two pictures differ.
 * Both measures walk the pixels with ForEachChannelDifference(), which needs equal sizes, so each
 * compares the sizes first and returns its worst value on a mismatch.
 */
#include "TestPictures.h"

#include "AppError.h"
#include "TestFiles.h"

#include <cstdlib>

QByteArray EncodeJpeg(const QImage& picture, int quality) {
    JpegEncoder encoder(picture);
    (void)encoder.Encode(quality);
    return EncodedFile(encoder);
}

QImage DecodedFile(const QString& path) {
    try {
        return OpenJpeg(ReadFileBytes(path));
    } catch (const AppError&) {
        return {};
    }
}

namespace {

// Calls take(d) with every red, green and blue difference of two pictures
// of the same size.
template <typename Take>
void ForEachChannelDifference(const QImage& a, const QImage& b, Take take) {
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                take(d);
        }
    }
}

} // namespace

int MaxDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    ForEachChannelDifference(a, b, [&](int d) { worst = std::max(worst, std::abs(d)); });
    return worst;
}

double Psnr(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return 0;
    double sum = 0;
    ForEachChannelDifference(a, b, [&](int d) { sum += double(d) * d; });
    // The mean runs over three channels per pixel. If each channel is off by 1 the error is 1 and
    // the result about 48.1 dB; equal pictures get 99 because the ratio would divide by zero.
    const double mse = sum / (3.0 * a.width() * a.height());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}
