// The readout's score: the luma SSIM against a reference written here the
// plain way, one window at a time in double precision (a two-dimensional
// Gaussian normalised over the whole window, means first, then the centred
// moments), which shares neither the separable filtering nor the running
// sums of the program's own; and the cases whose value is known outright.

#include "LumaSsim.h"
#include "TestPictures.h"

#include <QTest>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// The mean SSIM over every place where the window lies wholly inside.
double ReferenceSsim(const QImage& first, const QImage& second) {
    const QImage a = first.convertToFormat(QImage::Format_RGB32);
    const QImage b = second.convertToFormat(QImage::Format_RGB32);
    const auto luma = [](const QImage& image, int x, int y) {
        const QRgb p = image.pixel(x, y);
        return double((299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p) + 500) / 1000);
    };
    const int nx = std::min(11, a.width());
    const int ny = std::min(11, a.height());
    std::vector<double> window(std::size_t(nx) * std::size_t(ny));
    double sum = 0;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const double dx = i - (nx - 1) / 2.0;
            const double dy = j - (ny - 1) / 2.0;
            const double w = std::exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5));
            window[std::size_t(j * nx + i)] = w;
            sum += w;
        }
    for (double& w : window)
        w /= sum;
    const double c1 = std::pow(0.01 * 255, 2);
    const double c2 = std::pow(0.03 * 255, 2);
    double total = 0;
    int places = 0;
    for (int top = 0; top + ny <= a.height(); ++top)
        for (int left = 0; left + nx <= a.width(); ++left) {
            double ma = 0, mb = 0;
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    const double w = window[std::size_t(j * nx + i)];
                    ma += w * luma(a, left + i, top + j);
                    mb += w * luma(b, left + i, top + j);
                }
            double va = 0, vb = 0, cov = 0;
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    const double w = window[std::size_t(j * nx + i)];
                    const double da = luma(a, left + i, top + j) - ma;
                    const double db = luma(b, left + i, top + j) - mb;
                    va += w * da * da;
                    vb += w * db * db;
                    cov += w * da * db;
                }
            total +=
                ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++places;
        }
    return total / places;
}

QImage Flat(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class tst_Ssim : public QObject {
    Q_OBJECT

private slots:
    void luma_data() {
        QTest::addColumn<QRgb>("rgb");
        QTest::addColumn<int>("luma");
        QTest::newRow("black") << qRgb(0, 0, 0) << 0;
        QTest::newRow("white") << qRgb(255, 255, 255) << 255;
        QTest::newRow("red") << qRgb(255, 0, 0) << 76;              // 76.245
        QTest::newRow("green") << qRgb(0, 255, 0) << 150;           // 149.685
        QTest::newRow("blue") << qRgb(0, 0, 255) << 29;             // 29.07
        QTest::newRow("a half rounds up") << qRgb(0, 0, 250) << 29; // 28.5
    }
    void luma() {
        QFETCH(QRgb, rgb);
        QFETCH(int, luma);
        QCOMPARE(Bt601Luma(qRed(rgb), qGreen(rgb), qBlue(rgb)), luma);
    }

    void windowWeights_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("taps");
        QTest::newRow("a wide picture") << 500 << 11;
        QTest::newRow("exactly the window") << 11 << 11;
        QTest::newRow("narrower, odd") << 7 << 7;
        QTest::newRow("narrower, even") << 4 << 4;
        QTest::newRow("one pixel") << 1 << 1;
    }
    void windowWeights() {
        QFETCH(int, length);
        QFETCH(int, taps);
        const std::vector<double> w = SsimWindowWeights(length);
        QCOMPARE(int(w.size()), taps);
        double sum = 0;
        for (std::size_t i = 0; i < w.size(); ++i) {
            sum += w[i];
            QCOMPARE(w[i], w[w.size() - 1 - i]); // symmetric about the middle
            if (i > 0 && i <= (w.size() - 1) / 2)
                QVERIFY(w[i] > w[i - 1]); // rising towards it
        }
        QVERIFY(std::abs(sum - 1) < 1e-12);
        if (taps == 11) // the Gaussian of sigma 1.5: the edge tap over the middle one
            QVERIFY(std::abs(w[0] / w[5] - std::exp(-25 / 4.5)) < 1e-12);
    }

    // Against the plain reference. Both are double precision over the same
    // 8-bit lumas and differ only in the order of their sums, which moves the
    // result by far less than 1e-9; a wrong window, constant, luma or set of
    // places moves it by 1e-5 and more.
    void matchesReference_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("quality");
        QTest::newRow("40 x 30 at 10") << QSize(40, 30) << 10;
        QTest::newRow("64 x 48 at 50") << QSize(64, 48) << 50;
        QTest::newRow("33 x 17 at 90") << QSize(33, 17) << 90;
        QTest::newRow("11 x 11: one place") << QSize(11, 11) << 20;
        QTest::newRow("7 x 5: a smaller window") << QSize(7, 5) << 5;
        QTest::newRow("1 x 9: a column") << QSize(1, 9) << 30;
    }
    void matchesReference() {
        QFETCH(QSize, size);
        QFETCH(int, quality);
        const QImage crop = MakePhotoLike(size.width(), size.height(), 5);
        const QImage saved = OpenJpeg(EncodeJpeg(crop, quality));
        QCOMPARE(saved.size(), crop.size());
        const std::optional<double> score = LumaSsim(crop, saved);
        QVERIFY(score.has_value());
        const double reference = ReferenceSsim(crop, saved);
        QVERIFY2(std::abs(*score - reference) < 1e-9, qPrintable(QStringLiteral("%1 against %2")
                                                                     .arg(*score, 0, 'g', 17)
                                                                     .arg(reference, 0, 'g', 17)));
        QVERIFY(*score < 1);
        QVERIFY(*score > -1);
    }

    // Known outright: equal lumas give 1, whatever the colours; flat pictures
    // give the luminance term alone, (2ab + C1) / (a² + b² + C1).
    void knownValues_data() {
        QTest::addColumn<QImage>("first");
        QTest::addColumn<QImage>("second");
        QTest::addColumn<double>("expected");
        const QImage photo = MakePhotoLike(30, 20, 9);
        QTest::newRow("the same picture") << photo << photo << 1.0;
        // Both have luma 76 (76.245 and 75.941): only luma counts.
        QTest::newRow("other colours, the same luma")
            << Flat(20, 20, qRgb(255, 0, 0)) << Flat(20, 20, qRgb(0, 110, 100)) << 1.0;
        const double c1 = 6.5025;
        QTest::newRow("flat 100 against flat 120")
            << Flat(25, 15, qRgb(100, 100, 100)) << Flat(25, 15, qRgb(120, 120, 120))
            << (2 * 100.0 * 120 + c1) / (100.0 * 100 + 120.0 * 120 + c1);
        QTest::newRow("black against white")
            << Flat(12, 12, qRgb(0, 0, 0)) << Flat(12, 12, qRgb(255, 255, 255))
            << c1 / (255.0 * 255 + c1);
    }
    void knownValues() {
        QFETCH(QImage, first);
        QFETCH(QImage, second);
        QFETCH(double, expected);
        const std::optional<double> score = LumaSsim(first, second);
        QVERIFY(score.has_value());
        QVERIFY2(
            std::abs(*score - expected) < 1e-12,
            qPrintable(
                QStringLiteral("%1 against %2").arg(*score, 0, 'g', 17).arg(expected, 0, 'g', 17)));
    }

    void refused_data() {
        QTest::addColumn<QImage>("first");
        QTest::addColumn<QImage>("second");
        QTest::newRow("different sizes") << Flat(10, 10, 0) << Flat(10, 11, 0);
        QTest::newRow("empty") << QImage() << QImage();
    }
    void refused() {
        QFETCH(QImage, first);
        QFETCH(QImage, second);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)LumaSsim(first, second));
    }

    void cancelled() {
        const QImage photo = MakePhotoLike(64, 64, 2);
        const std::atomic<bool> cancel{true};
        QVERIFY(!LumaSsim(photo, photo, &cancel).has_value());
    }
};

QTEST_GUILESS_MAIN(tst_Ssim)
#include "tst_Ssim.moc"
