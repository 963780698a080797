#pragma once

#include "JpegCodec.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>

// A deterministic picture with what photos have: smooth light, texture,
// hard edges and a little sensor noise. The compressed size then falls with
// the quality the way a photo's does.
[[nodiscard]] inline QImage MakePhotoLike(int width, int height, std::uint32_t seed = 1) {
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t state = seed * 2654435761u + 1;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return int(state >> 28) - 8; // -8..7
    };
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / std::max(1, width - 1);
            const double fy = double(y) / std::max(1, height - 1);
            double r = 60 + 150 * fx + 25 * std::sin(x * 0.21) * std::cos(y * 0.13);
            double g = 40 + 120 * fy + 30 * std::sin((x + y) * 0.07);
            double b = 90 + 80 * (1 - fx) * fy + 20 * std::cos(x * 0.5 + y * 0.3);
            // A few objects with hard edges.
            if ((x / 37 + y / 29) % 5 == 0) {
                r = 230;
                g = 40;
                b = 30;
            }
            const int dx = x - width / 2, dy = y - height / 3;
            if (dx * dx + dy * dy < (width * width) / 30) {
                r *= 0.4;
                g = 200 + 0.2 * g;
                b *= 0.5;
            }
            auto clamp = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
            row[x] = qRgb(clamp(r + noise()), clamp(g + noise()), clamp(b + noise()));
        }
    }
    return image;
}

// Opens a file as the program does: the header, a white bitmap of its size,
// then the decode into it.
[[nodiscard]] inline QImage OpenJpeg(const QByteArray& file, const JpegLimits& limits = {}) {
    const JpegHeader header = JpegReadHeader(file, limits);
    QImage picture = NewWhitePicture(header.Width, header.Height);
    JpegDecodeInto(file, picture, limits);
    return picture;
}

// The file the encoder's last Encode() made.
[[nodiscard]] inline QByteArray EncodedFile(const JpegEncoder& encoder) {
    return QByteArray(reinterpret_cast<const char*>(encoder.Buffer().data()),
                      qsizetype(encoder.Buffer().size()));
}

// The program's encoder's file for the whole of `picture`.
[[nodiscard]] QByteArray EncodeJpeg(const QImage& picture, int quality = 90);

// The file at `path` opened as the program opens it; a null picture when it
// cannot be read or the decoder refuses it.
[[nodiscard]] QImage DecodedFile(const QString& path);

// The largest difference of one colour channel between two pictures; 256
// when their sizes differ.
[[nodiscard]] int MaxDifference(const QImage& a, const QImage& b);

// Peak signal-to-noise ratio over R, G and B in dB: 99 for equal pictures,
// 0 when their sizes differ.
[[nodiscard]] double Psnr(const QImage& a, const QImage& b);
