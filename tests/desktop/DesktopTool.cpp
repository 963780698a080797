// Helper for the desktop tests: makes pictures, compares saved files with
// their source and takes screenshots of the X server the tests run on.
#include "JpegCodec.h"
#include "TestFiles.h"
#include "TestPictures.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// Where the marker sits in the pattern; the test script uses the same numbers.
constexpr int kMarkerX = 500;
constexpr int kMarkerY = 400;

// Smooth but locally unique texture, so a cut-out can be located in its
// source by comparing pixels.
QImage Pattern(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int r = 128 + static_cast<int>(100 * std::sin(x / 9.0));
            const int g = 128 + static_cast<int>(100 * std::sin(y / 13.0));
            const int b = 128 + static_cast<int>(60 * std::sin((x + y) / 17.0));
            row[x] = qRgb(r, g, b);
        }
    }
    // Magenta marker that shows where the picture lies on the screen.
    for (int y = kMarkerY; y < kMarkerY + 16 && y < h; ++y)
        for (int x = kMarkerX; x < kMarkerX + 16 && x < w; ++x)
            img.setPixel(x, y, qRgb(255, 0, 255));
    return img;
}

// One colour with a magenta bottom-right pixel: a large picture whose PNG
// file stays small.
QImage Flat(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    if (img.isNull())
        return img;
    img.fill(qRgb(40, 140, 200));
    img.setPixel(w - 1, h - 1, qRgb(255, 0, 255));
    return img;
}

// Pixels no encoder can shrink: a PNG file of about 3 bytes a pixel, large
// enough that the clipboard's owner sends it in pieces (INCR).
QImage Noise(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    if (img.isNull())
        return img;
    quint32 state = 2463534242u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            img.setPixel(x, y, 0xFF000000u | (state & 0xFFFFFFu));
        }
    return img;
}

// A photograph scaled to cover W x H and cut to it about its middle; with a
// border, a band of marker colour that wide runs round its edge, so that a
// screenshot shows where the whole picture lies whatever the photograph holds.
QImage Photo(const QImage& source, int w, int h, int border) {
    if (source.isNull() || w <= 0 || h <= 0)
        return {};
    const QImage scaled =
        source.convertToFormat(QImage::Format_RGB32)
            .scaled(w, h, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage img = scaled.copy((scaled.width() - w) / 2, (scaled.height() - h) / 2, w, h);
    const QRgb marker = qRgb(255, 0, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x < border || y < border || x >= w - border || y >= h - border)
                img.setPixel(x, y, marker);
    return img;
}

bool WriteJpeg(const QImage& img, const QString& path) {
    return WriteFileBytes(path, EncodeJpeg(img, 95));
}

double MeanDiff(const QImage& cut, const QImage& src, int ox, int oy) {
    if (ox < 0 || oy < 0 || ox + cut.width() > src.width() || oy + cut.height() > src.height())
        return std::numeric_limits<double>::infinity();
    double sum = 0;
    int n = 0;
    for (int y = 0; y < cut.height(); y += 2) {
        for (int x = 0; x < cut.width(); x += 2) {
            const QRgb a = cut.pixel(x, y);
            const QRgb b = src.pixel(ox + x, oy + y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b));
            n += 3;
        }
    }
    return sum / n;
}

int Usage() {
    std::fprintf(stderr, "usage: desktoptool make-jpeg OUT W H | make-png OUT W H |\n"
                         "       make-photo OUT PHOTO W H BORDER | marker-box PNG |\n"
                         "       make-flat-png OUT W H | make-noise-png OUT W H |\n"
                         "       size JPEG |\n"
                         "       locate CUT SOURCE X Y RADIUS | screenshot OUT [X Y W H] |\n"
                         "       find-marker PNG | encoded-at FILE SOURCE X Y W H QUALITY\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3)
        return Usage();
    const QByteArray cmd = argv[1];
    const QString arg = QString::fromLocal8Bit(argv[2]);

    if (cmd == "make-jpeg" && argc == 5)
        return WriteJpeg(Pattern(std::atoi(argv[3]), std::atoi(argv[4])), arg) ? 0 : 1;
    if (cmd == "make-photo" && argc == 7) {
        const QImage img = Photo(DecodedFile(QString::fromLocal8Bit(argv[3])), std::atoi(argv[4]),
                                 std::atoi(argv[5]), std::atoi(argv[6]));
        return !img.isNull() && WriteJpeg(img, arg) ? 0 : 1;
    }
    if (cmd == "make-png" && argc == 5)
        return Pattern(std::atoi(argv[3]), std::atoi(argv[4])).save(arg, "PNG") ? 0 : 1;
    if ((cmd == "make-flat-png" || cmd == "make-noise-png") && argc == 5) {
        const int w = std::atoi(argv[3]);
        const int h = std::atoi(argv[4]);
        const QImage img = cmd == "make-flat-png" ? Flat(w, h) : Noise(w, h);
        return !img.isNull() && img.save(arg, "PNG") ? 0 : 1;
    }
    if (cmd == "size") {
        const QImage img = DecodedFile(arg);
        std::printf("%d %d\n", img.width(), img.height());
        return img.isNull() ? 1 : 0;
    }
    if (cmd == "locate" && argc == 7) {
        // Finds where CUT lies in SOURCE, searching around (X, Y).
        const QImage cut = DecodedFile(arg);
        const QImage src = DecodedFile(QString::fromLocal8Bit(argv[3]));
        if (cut.isNull() || src.isNull())
            return 1;
        const int ex = std::atoi(argv[4]), ey = std::atoi(argv[5]), r = std::atoi(argv[6]);
        double best = std::numeric_limits<double>::infinity();
        int bx = -1, by = -1;
        for (int oy = ey - r; oy <= ey + r; ++oy)
            for (int ox = ex - r; ox <= ex + r; ++ox) {
                const double d = MeanDiff(cut, src, ox, oy);
                if (d < best) {
                    best = d;
                    bx = ox;
                    by = oy;
                }
            }
        std::printf("%d %d %.2f\n", bx, by, best);
        return 0;
    }
    if (cmd == "encoded-at" && argc == 9) {
        // Whether FILE holds exactly libjpeg's file of SOURCE's rectangle at
        // QUALITY, SOURCE decoded as the program opens it.
        const QImage src = DecodedFile(QString::fromLocal8Bit(argv[3]));
        if (src.isNull())
            return 1;
        JpegEncoder encoder(src.copy(std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                                     std::atoi(argv[7])));
        (void)encoder.Encode(std::atoi(argv[8]));
        const QByteArray file = ReadFileBytes(arg);
        const std::vector<std::uint8_t>& want = encoder.Buffer();
        const bool same = std::size_t(file.size()) == want.size() &&
                          std::equal(want.begin(), want.end(), file.begin(),
                                     [](std::uint8_t a, char b) { return a == std::uint8_t(b); });
        std::printf("%s %lld %zu\n", same ? "same" : "differs", qint64(file.size()), want.size());
        return same ? 0 : 1;
    }
    if (cmd == "find-marker" || cmd == "marker-box") {
        const QImage img(arg);
        if (img.isNull())
            return 1;
        auto isMarker = [&](int x, int y) {
            const QRgb c = img.pixel(x, y);
            return qRed(c) > 200 && qGreen(c) < 70 && qBlue(c) > 200;
        };
        if (cmd == "marker-box") {
            // The smallest rectangle holding every marker pixel: X Y W H.
            int left = img.width(), top = img.height(), right = -1, bottom = -1;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (isMarker(x, y)) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            if (right < 0)
                return 1;
            std::printf("%d %d %d %d\n", left, top, right - left + 1, bottom - top + 1);
            return 0;
        }
        // Top-left of the first 6 x 6 block of marker colour, row by row.
        for (int y = 0; y + 6 < img.height(); ++y)
            for (int x = 0; x + 6 < img.width(); ++x) {
                bool all = true;
                for (int dy = 0; dy < 6 && all; ++dy)
                    for (int dx = 0; dx < 6 && all; ++dx)
                        all = isMarker(x + dx, y + dy);
                if (all) {
                    std::printf("%d %d\n", x, y);
                    return 0;
                }
            }
        return 1;
    }
    if (cmd == "screenshot") {
        QGuiApplication app(argc, argv);
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr)
            return 1;
        // Optional geometry X Y W H crops the shot to one window.
        const bool crop = argc == 7;
        const QPixmap shot = crop ? screen->grabWindow(0, std::atoi(argv[3]), std::atoi(argv[4]),
                                                       std::atoi(argv[5]), std::atoi(argv[6]))
                                  : screen->grabWindow(0);
        return shot.save(arg, "PNG") ? 0 : 1;
    }
    return Usage();
}
