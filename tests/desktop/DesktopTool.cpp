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

// A landscape for the README's screenshots: sky, sun, hills and a lake.
QImage Scene(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    const double sunX = w * 0.72, sunY = h * 0.22, sunR = h * 0.08;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double t = double(y) / h;
            const double hill1 = h * (0.55 + 0.06 * std::sin(x / 70.0));
            const double hill2 = h * (0.63 + 0.05 * std::sin(x / 45.0 + 1.3));
            QRgb c = qRgb(90 + int(110 * t), 150 + int(80 * t), 235);
            if (std::hypot(x - sunX, y - sunY) < sunR)
                c = qRgb(255, 236, 150);
            if (y > hill1)
                c = qRgb(70, 120 + int(40 * (y - hill1) / h), 60);
            if (y > hill2)
                c = qRgb(50, 100 + int(60 * (y - hill2) / h), 45);
            if (y > h * 0.8)
                c = qRgb(60, 110, 170 + int(40 * (y - h * 0.8) / h));
            row[x] = c;
        }
    }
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
    std::fprintf(stderr,
                 "usage: desktoptool make-jpeg OUT W H | make-scene OUT W H | make-png OUT W H |\n"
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
    if (cmd == "make-scene" && argc == 5)
        return WriteJpeg(Scene(std::atoi(argv[3]), std::atoi(argv[4])), arg) ? 0 : 1;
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
    if (cmd == "find-marker") {
        const QImage img(arg);
        if (img.isNull())
            return 1;
        auto isMarker = [&](int x, int y) {
            const QRgb c = img.pixel(x, y);
            return qRed(c) > 200 && qGreen(c) < 70 && qBlue(c) > 200;
        };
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
