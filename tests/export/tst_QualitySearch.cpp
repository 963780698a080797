// The bounded quality search against the plain one it replaces: the same
// quality, length and bytes for crops of photographs and photo-like pictures
// at caps all along each crop's size ladder; the size bounds against the
// files libjpeg writes; and the ways back to the plain search.

#include "AppError.h"
#include "JpegBoundKernels.h"
#include "JpegCodec.h"
#include "JpegExport.h"
#include "JpegQualityBound.h"
#include "JpegQualitySearch.h"
#include "RaisedMessage.h"
#include "TestPictures.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QtTest>

#include <array>
#include <atomic>
#include <map>
#include <vector>

Q_DECLARE_METATYPE(TJpegCoding)

namespace {

// Pictures from Debian packages, read where the packages install them
// (scripts/setup.sh installs both for the tests): the rendered wallpapers of
// ukui-wallpapers (CC-BY-SA-3.0) in backgrounds/, and the camera photographs
// of plasma-workspace-wallpapers (LGPL-3) in wallpapers/.
const char* const kPhotoFolder = "/usr/share/";

// A photograph the crops are cut from; null when it is not installed.
const QImage& Photo(const QString& name) {
    static QHash<QString, QImage> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        QImage picture;
        QFile file(QLatin1String(kPhotoFolder) + name);
        if (file.open(QIODevice::ReadOnly))
            picture = OpenJpeg(file.readAll());
        it = cache.insert(name, picture);
    }
    return *it;
}

// Source is a photograph, "synthetic" (a photo-like picture drawn here, X its
// seed) or "flat" (one colour, X its 0xRRGGBB).
struct TCropCase {
    const char* Source;
    int X, Y, Width, Height;
};

// The crops of the proof: the frame sizes the program offers and odd ones
// with partial blocks and MCUs, from busy and from calm parts of photos.
const TCropCase kCrops[] = {
    {"backgrounds/rhythm.jpg", 1700, 900, 240, 320},
    {"backgrounds/string.jpg", 400, 1200, 240, 320},
    {"backgrounds/the-mouse.jpg", 1500, 700, 640, 640},
    {"backgrounds/2004default.jpg", 2900, 100, 640, 640},
    {"backgrounds/rhythm.jpg", 100, 1900, 120, 160},
    {"backgrounds/string.jpg", 2000, 300, 241, 319},
    {"backgrounds/the-mouse.jpg", 2222, 1111, 13, 10},
    {"backgrounds/firstgeneration.jpg", 1300, 300, 1080, 1920},
    // Camera photographs: a forest floor, cups, leaves, a shore.
    {"wallpapers/Path/contents/images/2560x1600.jpg", 1500, 1100, 240, 320},
    {"wallpapers/ColorfulCups/contents/images/2560x1600.jpg", 900, 400, 640, 640},
    {"wallpapers/Autumn/contents/images/2560x1600.jpg", 1201, 601, 241, 319},
    {"wallpapers/BytheWater/contents/images/2560x1600.jpg", 300, 1300, 120, 160},
    {"wallpapers/Path/contents/images/2560x1600.jpg", 777, 1333, 13, 10},
    {"synthetic", 1, 0, 240, 320},
    {"synthetic", 2, 0, 241, 319},
    {"synthetic", 3, 0, 13, 10},
    {"synthetic", 4, 0, 1080, 1920},
    // One colour: every block codes its DC difference and an end of block
    // only, at every quality, so the weak bound is the exact one.
    {"flat", 0x000000, 0, 13, 10},
    {"flat", 0xffffff, 0, 13, 10},
    {"flat", 0x808080, 0, 13, 10},
    {"flat", 0xd02010, 0, 13, 10},
    {"flat", 0x000000, 0, 240, 320},
    {"flat", 0xffffff, 0, 240, 320},
    {"flat", 0x808080, 0, 240, 320},
    {"flat", 0x10a0f0, 0, 240, 320},
};

QString CropName(const TCropCase& c) {
    if (QLatin1String(c.Source) == QLatin1String("flat"))
        return QStringLiteral("flat #%1 %2x%3")
            .arg(c.X, 6, 16, QLatin1Char('0'))
            .arg(c.Width)
            .arg(c.Height);
    return QStringLiteral("%1 %2x%3 at %4,%5")
        .arg(QLatin1String(c.Source))
        .arg(c.Width)
        .arg(c.Height)
        .arg(c.X)
        .arg(c.Y);
}

// The Debian package that installs a photograph, by the folder it is in.
const char* PhotoPackage(const TCropCase& c) {
    return QByteArray(c.Source).startsWith("backgrounds/") ? "ukui-wallpapers"
                                                           : "plasma-workspace-wallpapers";
}

// False, with the row skipped or failed, when the crop's photograph could
// not be read. Under CTest (ZORVANE_REQUIRE_WALLPAPERS=1) a missing
// photograph fails the row, since the tests' set-up installs the packages
// and a proof that silently shrinks proves less; run by hand without them,
// the row is skipped with the same reason.
bool CropAvailable(const QImage& picture, const TCropCase& c) {
    if (!picture.isNull())
        return true;
    const QByteArray why = QStringLiteral("%1%2 cannot be read: install the Debian package %3")
                               .arg(QLatin1String(kPhotoFolder), QLatin1String(c.Source),
                                    QLatin1String(PhotoPackage(c)))
                               .toUtf8();
    if (qEnvironmentVariableIntValue("ZORVANE_REQUIRE_WALLPAPERS") != 0)
        (void)QTest::qFail(why.constData(), __FILE__, __LINE__);
    else
        QTest::qSkip(why.constData(), __FILE__, __LINE__);
    return false;
}

// The crop, or a null picture when its photograph is not installed.
QImage Crop(const TCropCase& c) {
    if (QLatin1String(c.Source) == QLatin1String("synthetic"))
        return MakePhotoLike(c.Width, c.Height, std::uint32_t(c.X));
    if (QLatin1String(c.Source) == QLatin1String("flat")) {
        QImage flat(c.Width, c.Height, QImage::Format_RGB32);
        flat.fill(QRgb(0xff000000u | std::uint32_t(c.X)));
        return flat;
    }
    const QImage& photo = Photo(QLatin1String(c.Source));
    if (photo.isNull())
        return {};
    return photo.copy(c.X, c.Y, c.Width, c.Height);
}

// The file length at every quality (index = quality), worked out once per
// crop and kind of tables.
const std::vector<qint64>& Ladder(const QString& name, const QImage& crop, TJpegCoding coding) {
    static std::map<std::pair<QString, TJpegCoding>, std::vector<qint64>> cache;
    auto it = cache.find({name, coding});
    if (it == cache.end()) {
        JpegEncoder encoder(crop, coding);
        std::vector<qint64> sizes(101, 0);
        for (int q = 1; q <= 100; ++q)
            sizes[std::size_t(q)] = encoder.Encode(q);
        it = cache.emplace(std::make_pair(name, coding), std::move(sizes)).first;
    }
    return it->second;
}

// The caps a row of the proof tries on a crop's ladder.
enum class TCaps {
    Sizes,        // the length at each quality: fits exactly
    SizesLess1,   // one byte less: that quality just misses
    NonMonotonic, // around a quality whose file is larger than a higher quality's
    Ends,         // below the smallest file, above the largest, and nothing at all
};

std::vector<qint64> CapsFor(TCaps kind, const std::vector<qint64>& sizes, int step) {
    std::vector<qint64> caps;
    switch (kind) {
    case TCaps::Sizes:
    case TCaps::SizesLess1:
        // With a step, the two kinds take the qualities between each other's.
        for (int q = 100 - (kind == TCaps::SizesLess1 ? step / 2 : 0); q >= 1; q -= step)
            caps.push_back(sizes[std::size_t(q)] - (kind == TCaps::SizesLess1 ? 1 : 0));
        break;
    case TCaps::NonMonotonic:
        for (int q = 1; q < 100; ++q) {
            if (sizes[std::size_t(q)] > sizes[std::size_t(q + 1)]) {
                for (qint64 d = -1; d <= 1; ++d) {
                    caps.push_back(sizes[std::size_t(q)] + d);
                    caps.push_back(sizes[std::size_t(q + 1)] + d);
                }
            }
        }
        break;
    case TCaps::Ends: {
        const qint64 least = *std::min_element(sizes.begin() + 1, sizes.end());
        caps = {least - 1, least, sizes[100], sizes[100] + 1000, 0, 1};
        break;
    }
    }
    return caps;
}

// Tests that need libjpeg's plain C arithmetic (JSIMD_FORCENONE=1, which
// rounds a quantized value lying exactly on a half the other way than the
// SIMD code), or the bounds' own baseline code where the processor has
// AVX2 (ZORVANE_BOUNDS_BASELINE=1), run themselves as a child process
// started that way, since both are picked once per process. Returns true
// in the child, which then runs the test's body; in the parent the child's
// outcome is the test's. The note a process that falls back leaves on
// standard error, which the child must leave once or not at all.
const char* const kFallbackNote = "the JPEG quality search runs the plain, slower way";

bool InChild(const char* function, const char* variable, bool fallsBack) {
    if (qEnvironmentVariable(variable) == QLatin1String("1"))
        return true;
    QString selector = QLatin1String(function);
    if (const char* tag = QTest::currentDataTag())
        selector += QLatin1Char(':') + QLatin1String(tag);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(variable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {selector});
    if (!child.waitForFinished(120'000)) {
        (void)QTest::qFail(qPrintable(child.errorString()), __FILE__, __LINE__);
        return false;
    }
    const QByteArray output = child.readAll();
    const QByteArray passed = "PASS   : tst_QualitySearch::" + QByteArray(function) + "(";
    // Whatever made it fall back, the child says so once.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 ||
        !output.contains(passed) || output.count(kFallbackNote) != (fallsBack ? 1 : 0))
        (void)QTest::qFail(output.constData(), __FILE__, __LINE__);
    return false;
}

bool InChildWithoutSimd(const char* function) {
    return InChild(function, "JSIMD_FORCENONE", true);
}

} // namespace

class tst_QualitySearch : public QObject {
    Q_OBJECT

private slots:
    void selfTestPassesHere_data();
    void selfTestPassesHere();
    void boundsHoldAtEveryQuality_data();
    void boundsHoldAtEveryQuality();
    void walkDownMatchesExactBound_data();
    void walkDownMatchesExactBound();
    void sameAsLinearSearch_data();
    void sameAsLinearSearch();
    void fitsAtTopIsOneEncode();
    void selfTestMismatchFallsBack();
    void selfTestCatchesOtherRounding();
    void ignoredSelfTestCaughtByWrittenFile_data();
    void ignoredSelfTestCaughtByWrittenFile();
    void boundsOutOfMemoryFallBack_data();
    void boundsOutOfMemoryFallBack();
    void otherCropFallsBack();
    void checkTakesOnlyTheBytesWritten_data();
    void checkTakesOnlyTheBytesWritten();
    void cancelledBeforeAnswer();
    void saveFormRaisesWhenNothingFits();
    void findQualitySequences_data();
    void findQualitySequences();
    void chosenQualityIsHighestThatFits_data();
    void chosenQualityIsHighestThatFits();
    void stuffingCount_data();
    void stuffingCount();
};

void tst_QualitySearch::selfTestPassesHere_data() {
    QTest::addColumn<bool>("baseline");
    QTest::newRow("the processor's own code") << false;
    QTest::newRow("baseline code") << true;
}

void tst_QualitySearch::selfTestPassesHere() {
    // On this machine the bounds must be the encoder's arithmetic, or the
    // program silently runs the slow search: with the kernels the processor
    // picks, and with the baseline ones a processor without AVX2 runs.
    QFETCH(bool, baseline);
    if (baseline && !InChild("selfTestPassesHere", "ZORVANE_BOUNDS_BASELINE", false))
        return;
    if (baseline)
        QVERIFY(!BoundKernelsUseAvx2());
    QVERIFY(DefaultBoundsTrust().Trusted());
}

// The encoder's two kinds of Huffman tables, as the tables' rows name them.
const std::pair<TJpegCoding, const char*> kCodings[] = {
    {TJpegCoding::StandardTables, "standard tables"},
    {TJpegCoding::OptimizedTables, "optimized tables"}};

void tst_QualitySearch::boundsHoldAtEveryQuality_data() {
    QTest::addColumn<int>("crop");
    QTest::addColumn<TJpegCoding>("coding");
    for (const auto& [coding, label] : kCodings) {
        for (int i = 0; i < int(std::size(kCrops)); ++i)
            QTest::addRow("%s, %s", qPrintable(CropName(kCrops[i])), label) << i << coding;
    }
}

void tst_QualitySearch::boundsHoldAtEveryQuality() {
    // At every quality the weak bound is below the exact one and never rises
    // as the quality falls (and comes out the same worked out alone); the
    // file libjpeg writes is the exact bound plus its stuffed zeros, and the
    // exact length (at every few qualities on the larger crops); at some
    // qualities the coefficients are those libjpeg stored.
    QFETCH(int, crop);
    QFETCH(TJpegCoding, coding);
    const TCropCase& c = kCrops[crop];
    const QImage picture = Crop(c);
    if (!CropAvailable(picture, c))
        return;
    const int step = qint64(c.Width) * c.Height > 100'000 ? 3 : 1;
    TJpegSizeBound bound(picture, coding);
    QVERIFY(bound.Valid());
    JpegEncoder encoder(picture, coding);
    qint64 higherWeak = std::numeric_limits<qint64>::max();
    for (int q = 100; q >= 1; --q) {
        const QString where = QStringLiteral("quality %1").arg(q);
        const TJpegBounds b = bound.BoundsAt(q);
        QVERIFY(bound.Valid());
        QVERIFY2(b.Weak <= b.Exact, qPrintable(where));
        QVERIFY2(b.Weak <= higherWeak, qPrintable(where));
        higherWeak = b.Weak;
        if ((100 - q) % step != 0)
            continue;
        QCOMPARE(bound.WeakBound(q).Weak, b.Weak); // the weak bound alone is the same
        const qint64 size = encoder.Encode(q);
        const std::vector<std::uint8_t>& file = encoder.Buffer();
        const TStuffing stuffing = CountStuffing(file.data(), file.size());
        QCOMPARE(stuffing.DataStart + 2, b.Headers);
        QCOMPARE(size, b.Exact + stuffing.Stuffed);
        QCOMPARE(bound.ExactBytes(q), size);
        // Its codes written out are the file's bytes.
        QVERIFY2(bound.WrittenAsKept(q, file.data(), file.size()), qPrintable(where));
        if (q % 33 == 1) {
            const TStoredCoefficients stored = ReadStoredCoefficients(file.data(), file.size());
            QVERIFY(stored.Ok);
            for (int comp = 0; comp < 3; ++comp)
                QVERIFY2(stored.Blocks[std::size_t(comp)] == bound.Coefficients(q, comp),
                         qPrintable(where));
        }
    }
}

void tst_QualitySearch::walkDownMatchesExactBound_data() {
    QTest::addColumn<int>("crop");
    QTest::addColumn<TJpegCoding>("coding");
    QTest::addColumn<std::vector<int>>("qualities");
    // Every quality down; strides, where a step passes many changes at once;
    // and walks that go back up, which start over.
    std::vector<int> everyOne, strides, backUp;
    for (int q = 100; q >= 1; --q)
        everyOne.push_back(q);
    for (int q = 99; q >= 1; q -= 7)
        strides.push_back(q);
    backUp = {60, 59, 40, 90, 89, 88, 20, 20, 1, 100, 3};
    const std::pair<std::vector<int>, const char*> walks[] = {
        {everyOne, "every quality"}, {strides, "strides"}, {backUp, "back up"}};
    for (const auto& [coding, label] : kCodings) {
        for (const int i : {0, 3, 6, 8, 10, 14, 17}) {
            for (const auto& [qualities, walk] : walks)
                QTest::addRow("%s, %s, %s", qPrintable(CropName(kCrops[i])), label, walk)
                    << i << coding << qualities;
        }
    }
}

void tst_QualitySearch::walkDownMatchesExactBound() {
    // The walk, which follows only the coefficients whose category changes,
    // gives at each quality exactly the exact bound worked out in full, and
    // with tables made for the file leaves their codes for the exact length.
    QFETCH(int, crop);
    QFETCH(TJpegCoding, coding);
    QFETCH(std::vector<int>, qualities);
    const TCropCase& c = kCrops[crop];
    const QImage picture = Crop(c);
    if (!CropAvailable(picture, c))
        return;
    TJpegSizeBound walked(picture, coding), full(picture, coding), passing(picture, coding);
    QVERIFY(walked.Valid());
    for (const int q : qualities) {
        const TJpegBounds w = walked.DescendingExact(q);
        const TJpegBounds f = full.ExactBound(q);
        QVERIFY(walked.Valid());
        QCOMPARE(w.Exact, f.Exact);
        QCOMPARE(w.Headers, f.Headers);
        QCOMPARE(w.Weak, qint64(0));
        // Asked only whether it passes a length a little below it: a lower
        // bound above that length may stand in, never more than the exact.
        const qint64 over = f.Exact - f.Exact / 25;
        const TJpegBounds p = passing.DescendingExact(q, over);
        QVERIFY(p.Exact <= f.Exact);
        if (p.Headers == 0)
            QVERIFY(p.Exact > over);
        else
            QCOMPARE(p.Exact, f.Exact);
        if (q % 20 == 0)
            QCOMPARE(walked.ExactBytes(q), full.ExactBytes(q));
    }
}

void tst_QualitySearch::sameAsLinearSearch_data() {
    QTest::addColumn<int>("crop");
    QTest::addColumn<int>("caps");
    QTest::addColumn<TJpegCoding>("coding");
    const std::pair<TCaps, const char*> kinds[] = {{TCaps::Sizes, "each quality's size"},
                                                   {TCaps::SizesLess1, "each size less 1"},
                                                   {TCaps::NonMonotonic, "non-monotonic spots"},
                                                   {TCaps::Ends, "ends"}};
    for (const auto& [coding, codingLabel] : kCodings) {
        for (int i = 0; i < int(std::size(kCrops)); ++i) {
            for (const auto& [kind, label] : kinds) {
                QTest::addRow("%s, %s, %s", qPrintable(CropName(kCrops[i])), label, codingLabel)
                    << i << int(kind) << coding;
            }
        }
    }
}

void tst_QualitySearch::sameAsLinearSearch() {
    QFETCH(int, crop);
    QFETCH(int, caps);
    QFETCH(TJpegCoding, coding);
    const TCropCase& c = kCrops[crop];
    const QImage picture = Crop(c);
    if (!CropAvailable(picture, c))
        return;
    const std::vector<qint64>& sizes = Ladder(CropName(c), picture, coding);
    // The larger crops at every few qualities, to keep the sanitizer build quick.
    const qint64 pixels = qint64(c.Width) * c.Height;
    const bool large = pixels > 500'000;
    const int step = pixels > 500'000 ? 12 : pixels > 100'000 ? 5 : pixels > 30'000 ? 2 : 1;
    JpegEncoder linear(picture, coding), bounded(picture, coding), reference(picture, coding);
    int n = 0;
    for (const qint64 cap : CapsFor(TCaps(caps), sizes, step)) {
        const QString where = QStringLiteral("cap %1").arg(cap);
        // What the linear search answers, read off the ladder; the linear
        // search itself runs for some of the caps (it is the slow part).
        TQualityChoice expected;
        for (int q = 100; q >= 1 && expected.Quality == 0; --q) {
            if (sizes[std::size_t(q)] <= cap)
                expected = {q, sizes[std::size_t(q)]};
        }
        if (n++ % (large ? 8 : 4) == 0)
            QCOMPARE(SearchJpegQualityLinear(linear, cap), expected);

        TQualitySearchStats stats;
        const std::optional<TQualityChoice> got =
            SearchJpegQuality(bounded, picture, cap, nullptr, &stats);
        QVERIFY2(got.has_value(), qPrintable(where));
        QCOMPARE(got->Quality, expected.Quality);
        QCOMPARE(got->Bytes, expected.Bytes);
        if (expected.Quality != 0) {
            (void)reference.Encode(expected.Quality);
            QVERIFY2(bounded.Buffer() == reference.Buffer(), qPrintable(where));
        }
        // The bounds took part whenever 100 did not fit; otherwise this
        // would only prove the plain search equal to itself.
        QCOMPARE(stats.Bounded, expected.Quality != 100);
    }
}

void tst_QualitySearch::fitsAtTopIsOneEncode() {
    const QImage picture = MakePhotoLike(240, 320, 3);
    JpegEncoder encoder(picture);
    TQualitySearchStats stats;
    const auto got = SearchJpegQuality(encoder, picture, 1'000'000, nullptr, &stats);
    QVERIFY(got.has_value());
    QCOMPARE(got->Quality, 100);
    QCOMPARE(stats.Encodes, 1);
    QCOMPARE(stats.Evaluations, 0);
}

void tst_QualitySearch::selfTestMismatchFallsBack() {
    const QImage picture = MakePhotoLike(240, 320, 4);
    JpegEncoder probe(picture);
    const qint64 cap = probe.Encode(60);
    const TQualityChoice expected = SearchJpegQualityLinear(probe, cap);

    // The self-test with one of the bounds' coefficients altered must fail,
    // and a search given its verdict goes the plain way.
    const TBoundsTrust altered = TBoundsTrust::SelfTested(true);
    QVERIFY(!altered.Trusted());
    JpegEncoder encoder(picture);
    TQualitySearchStats stats;
    const auto got = SearchJpegQuality(encoder, picture, cap, nullptr, &stats, &altered);
    QVERIFY(got.has_value());
    QCOMPARE(*got, expected);
    QVERIFY(!stats.Bounded);
    QCOMPARE(stats.Evaluations, 0);
    QCOMPARE(stats.Encodes, 100 - expected.Quality + 1); // every quality from the top

    const TBoundsTrust checked = TBoundsTrust::SelfTested();
    QVERIFY(checked.Trusted());
    const auto again = SearchJpegQuality(encoder, picture, cap, nullptr, &stats, &checked);
    QVERIFY(again.has_value());
    QCOMPARE(*again, expected);
    QVERIFY(stats.Bounded);
}

void tst_QualitySearch::selfTestCatchesOtherRounding() {
    // The bounds follow the rounding of libjpeg-turbo's SIMD code; its plain
    // C code, which JSIMD_FORCENONE selects, rounds a quantized value that
    // lies exactly on a half the other way. In a process that starts that
    // way, the check at the first search must find the bounds untrusted and
    // the search run the plain way. This test runs itself as that process.
    if (!InChildWithoutSimd("selfTestCatchesOtherRounding"))
        return;

    const QImage picture = MakePhotoLike(240, 320, 4);
    JpegEncoder probe(picture);
    const qint64 cap = probe.Encode(60);
    const TQualityChoice expected = SearchJpegQualityLinear(probe, cap);
    JpegEncoder encoder(picture);
    TQualitySearchStats stats;
    const auto got = SearchJpegQuality(encoder, picture, cap, nullptr, &stats);
    QVERIFY(!DefaultBoundsTrust().Trusted());
    QVERIFY(got.has_value());
    QCOMPARE(*got, expected);
    QVERIFY(!stats.Bounded);
    QCOMPARE(stats.Evaluations, 0);
    QCOMPARE(stats.Encodes, 100 - expected.Quality + 1); // every quality from the top

    // Untrusted is the right answer here: libjpeg's file at 100 really holds
    // other coefficients than the bounds work out.
    (void)encoder.Encode(100);
    const TStoredCoefficients stored =
        ReadStoredCoefficients(encoder.Buffer().data(), encoder.Buffer().size());
    QVERIFY(stored.Ok);
    const TJpegSizeBound bound(picture);
    QVERIFY2(stored.Blocks[0] != bound.Coefficients(100, 0),
             "JSIMD_FORCENONE=1 did not change libjpeg's rounding in this build");
}

void tst_QualitySearch::ignoredSelfTestCaughtByWrittenFile_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<int>("capQuality"); // the cap is the file's length at this quality
    // Caps where every length agrees with the bounds on that arithmetic, so
    // that only the coefficients read back tell.
    QTest::newRow("photo-like 240x320, q63") << "synthetic" << QRect(4, 0, 240, 320) << 63;
    QTest::newRow("photo-like 120x160, q24") << "synthetic" << QRect(7, 0, 120, 160) << 24;
    QTest::newRow("photo-like 640x640, q39") << "synthetic" << QRect(2, 0, 640, 640) << 39;
    QTest::newRow("photograph 240x320, q69")
        << "wallpapers/Path/contents/images/2560x1600.jpg" << QRect(1500, 1100, 240, 320) << 69;
    QTest::newRow("photograph 240x320, q67")
        << "backgrounds/rhythm.jpg" << QRect(1700, 900, 240, 320) << 67;
}

void tst_QualitySearch::ignoredSelfTestCaughtByWrittenFile() {
    // A search whose trust was given without the self-test, on libjpeg's C
    // arithmetic: the bounds round halves the other way, which no length
    // shows at these caps, but the written file's coefficients do. The answer is the
    // plain search's, and the trust is withdrawn for every later search.
    if (!InChildWithoutSimd("ignoredSelfTestCaughtByWrittenFile"))
        return;
    QFETCH(QString, source);
    QFETCH(QRect, rect);
    QFETCH(int, capQuality);
    const QByteArray sourceBytes = source.toLatin1();
    const TCropCase crop{sourceBytes.constData(), rect.x(), rect.y(), rect.width(), rect.height()};
    const QImage picture = Crop(crop);
    if (!CropAvailable(picture, crop))
        return;
    JpegEncoder probe(picture);
    const qint64 cap = probe.Encode(capQuality);
    const TQualityChoice expected = SearchJpegQualityLinear(probe, cap);

    const TBoundsTrust ignoring(true);
    JpegEncoder encoder(picture);
    TQualitySearchStats stats;
    const auto got = SearchJpegQuality(encoder, picture, cap, nullptr, &stats, &ignoring);
    QVERIFY(got.has_value());
    QCOMPARE(*got, expected);
    QVERIFY(stats.Disagreed);
    QVERIFY(!stats.Bounded);
    QVERIFY(!ignoring.Trusted());
    QVERIFY(EncodedFile(encoder) == EncodedFile(probe));

    // Withdrawn: the next search does not try the bounds at all.
    const auto again = SearchJpegQuality(encoder, picture, cap, nullptr, &stats, &ignoring);
    QVERIFY(again.has_value());
    QCOMPARE(*again, expected);
    QCOMPARE(stats.Evaluations, 0);
    QVERIFY(!stats.Disagreed);
}

void tst_QualitySearch::boundsOutOfMemoryFallBack_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qint64>("limit"); // the bounds' memory, in bytes
    QTest::addColumn<bool>("bounded");
    QTest::newRow("240x320, no memory at all") << QSize(240, 320) << qint64(1) << false;
    QTest::newRow("240x320, a block short") << QSize(240, 320) << qint64(120 * 4 * 64 * 4) << false;
    QTest::newRow("240x320, room enough") << QSize(240, 320) << qint64(8'000'000) << true;
    QTest::newRow("1080x1920, half its need")
        << QSize(1080, 1920) << qint64(1080 * 1920 * 3) << false;
}

void tst_QualitySearch::boundsOutOfMemoryFallBack() {
    // The bounds' memory fails to allocate: the plain search answers, with
    // the same file, and the trust stays (the machine is short of memory,
    // the arithmetic is fine).
    QFETCH(QSize, size);
    QFETCH(qint64, limit);
    QFETCH(bool, bounded);
    const QImage picture = MakePhotoLike(size.width(), size.height(), 13);
    JpegEncoder probe(picture);
    const qint64 cap = probe.Encode(55);
    const TQualityChoice expected = SearchJpegQualityLinear(probe, cap);

    TBoundsTrust trust(true);
    trust.SetBoundsMemoryLimit(std::size_t(limit));
    JpegEncoder encoder(picture);
    TQualitySearchStats stats;
    const auto got = SearchJpegQuality(encoder, picture, cap, nullptr, &stats, &trust);
    QVERIFY(got.has_value());
    QCOMPARE(*got, expected);
    QCOMPARE(stats.Bounded, bounded);
    QVERIFY(!stats.Disagreed);
    QVERIFY(trust.Trusted());
    QVERIFY(EncodedFile(encoder) == EncodedFile(probe));
    if (!bounded)
        QCOMPARE(stats.Encodes, 100 - expected.Quality + 1); // every quality from the top
}

void tst_QualitySearch::otherCropFallsBack() {
    // A crop that is not the encoder's picture cannot rule anything out: the
    // first file written disagrees with its bounds, and the search is the
    // plain one from there (one encode more than the plain search alone).
    // The disagreement withdraws the trust it was given.
    const QImage picture = MakePhotoLike(240, 320, 5);
    const QImage other = MakePhotoLike(240, 320, 6).mirrored(true, false);
    JpegEncoder encoder(picture);
    const qint64 cap = encoder.Encode(70);
    const TQualityChoice expected = SearchJpegQualityLinear(encoder, cap);
    TQualitySearchStats stats;
    const TBoundsTrust first(true);
    const auto got = SearchJpegQuality(encoder, other, cap, nullptr, &stats, &first);
    QVERIFY(got.has_value());
    QCOMPARE(*got, expected);
    QVERIFY(!stats.Bounded);
    QVERIFY(stats.Disagreed);
    QVERIFY(!first.Trusted());
    QCOMPARE(stats.Encodes, 100 - expected.Quality + 2);
    QCOMPARE(EncodedFile(encoder).size(), expected.Bytes);

    // Nothing written below 100: the file at 100 is the check.
    const TBoundsTrust second(true);
    const auto none = SearchJpegQuality(encoder, other, 700, nullptr, &stats, &second);
    QVERIFY(none.has_value());
    QCOMPARE(none->Quality, 0);
    QVERIFY(!stats.Bounded);
    QVERIFY(stats.Disagreed);
    QVERIFY(!second.Trusted());
    QCOMPARE(stats.Encodes, 100);
    QVERIFY(DefaultBoundsTrust().Trusted());
}

void tst_QualitySearch::checkTakesOnlyTheBytesWritten_data() {
    QTest::addColumn<TJpegCoding>("coding");
    QTest::addColumn<int>("quality");
    for (const auto& [coding, label] : kCodings)
        for (const int quality : {95, 40})
            QTest::addRow("%s, q%d", label, quality) << coding << quality;
}

void tst_QualitySearch::checkTakesOnlyTheBytesWritten() {
    // Right after ExactBytes the check compares the file with the bytes it
    // wrote instead of reading it back: the file libjpeg writes passes, and
    // neither a coded bit nor a table changed in it does.
    QFETCH(TJpegCoding, coding);
    QFETCH(int, quality);
    const QImage picture = MakePhotoLike(240, 320, 11);
    TJpegSizeBound bound(picture, coding);
    JpegEncoder encoder(picture, coding);
    const qint64 size = encoder.Encode(quality);
    const std::vector<std::uint8_t> file = encoder.Buffer();
    QCOMPARE(bound.ExactBytes(quality), size);
    QVERIFY(bound.WrittenAsKept(quality, file.data(), file.size()));
    QCOMPARE(bound.CheckFile(quality, file.data(), file.size()), TCoefficientCheck::Same);
    // Another quality's bytes were not written.
    QCOMPARE(bound.CheckFile(quality - 1, file.data(), file.size()), TCoefficientCheck::Differs);

    const TStuffing stuffing = CountStuffing(file.data(), file.size());
    QVERIFY(stuffing.DataStart > 0);
    // One bit flipped amid the coded data, away from a stuffed byte.
    std::vector<std::uint8_t> flipped = file;
    std::size_t at =
        std::size_t(stuffing.DataStart) + (file.size() - std::size_t(stuffing.DataStart)) / 2;
    while (flipped[at] >= 0xFE || flipped[at - 1] == 0xFF)
        ++at;
    flipped[at] ^= 0x10;
    QVERIFY(!bound.WrittenAsKept(quality, flipped.data(), flipped.size()));
    QVERIFY(bound.CheckFile(quality, flipped.data(), flipped.size()) != TCoefficientCheck::Same);

    // Two AC symbols of one code length swap places in the luma table: the
    // same coded bytes stand for other coefficients.
    std::vector<std::uint8_t> swapped = file;
    bool done = false;
    for (std::size_t pos = 2; !done && pos + 4 < swapped.size() && swapped[pos + 1] != 0xDA;) {
        const std::size_t length = std::size_t(swapped[pos + 2]) << 8 | swapped[pos + 3];
        for (std::size_t t = pos + 4; swapped[pos + 1] == 0xC4 && t < pos + 2 + length;) {
            const std::uint8_t* counts = &swapped[t + 1];
            int total = 0;
            for (int i = 0; i < 16; ++i)
                total += counts[i];
            std::uint8_t* values = &swapped[t + 17];
            if (swapped[t] == 0x10) { // AC, luma
                for (int i = 0, first = 0; i < 16 && !done; first += counts[i], ++i) {
                    if (counts[i] >= 2) {
                        std::swap(values[first], values[first + 1]);
                        done = true;
                    }
                }
            }
            t += 17 + std::size_t(total);
        }
        pos += 2 + length;
    }
    QVERIFY(done);
    QVERIFY(!bound.WrittenAsKept(quality, swapped.data(), swapped.size()));
    QVERIFY(bound.CheckFile(quality, swapped.data(), swapped.size()) != TCoefficientCheck::Same);
    // The untouched file still passes after both.
    QCOMPARE(bound.CheckFile(quality, file.data(), file.size()), TCoefficientCheck::Same);
}

void tst_QualitySearch::cancelledBeforeAnswer() {
    const QImage picture = MakePhotoLike(240, 320, 8);
    JpegEncoder encoder(picture);
    const std::atomic<bool> cancel{true};
    TQualitySearchStats stats;
    QVERIFY(!SearchJpegQuality(encoder, picture, 2000, &cancel, &stats).has_value());
    QCOMPARE(stats.Encodes, 0);
    QVERIFY(!PlainQualitySearch(
                 2000, [&](int q) { return encoder.Encode(q); }, 100, &cancel)
                 .has_value());
    QVERIFY(!ExportCrop(picture, 2000, &cancel).has_value());
}

void tst_QualitySearch::saveFormRaisesWhenNothingFits() {
    // What Save writes: the file of the plain search's quality, or its error.
    const QImage picture = MakePhotoLike(240, 320, 9);
    const TRect whole{0, 0, 240, 320};
    QCOMPARE(RaisedMessage([&] { (void)JpegToSave(picture, whole, 100); }),
             QStringLiteral("圧縮してもサイズが小さくなりませんので保存できません"));
    const qint64 cap = JpegEncoder(picture).Encode(42);
    JpegEncoder linear(picture);
    const TQualityChoice expected = SearchJpegQualityLinear(linear, cap);
    QVERIFY(JpegToSave(picture, whole, cap) == linear.Buffer());
    const std::optional<TJpegExport> exported = ExportCrop(picture, cap);
    QVERIFY(exported.has_value());
    QCOMPARE(exported->Choice, expected);
    QVERIFY(exported->File == linear.Buffer());
}

void tst_QualitySearch::findQualitySequences_data() {
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QList<qint64>>("sizes"); // sizes[i] is the size at quality 100 - i
    QTest::addColumn<int>("expected");        // 0: nothing fits

    auto falling = [](qint64 top, qint64 step) {
        QList<qint64> s;
        for (int i = 0; i < 100; ++i)
            s.append(top - step * i);
        return s;
    };
    QTest::newRow("quality 100 fits") << qint64(5000) << falling(4000, 10) << 100;
    QTest::newRow("quality 100 equals the cap") << qint64(4000) << falling(4000, 10) << 100;
    QTest::newRow("one byte over at 100") << qint64(3999) << falling(4000, 10) << 99;
    QTest::newRow("equal in the middle") << qint64(3500) << falling(4000, 10) << 50;
    QTest::newRow("only quality 1") << qint64(3010) << falling(4000, 10) << 1;
    QTest::newRow("nothing fits") << qint64(3009) << falling(4000, 10) << 0;
    QTest::newRow("cap of zero, nothing fits") << qint64(0) << falling(4000, 10) << 0;

    QList<qint64> bump = falling(4000, 10); // 60 fits, 59 and 58 are larger again
    bump[41] = 3600;
    bump[42] = 3700;
    QTest::newRow("larger below the first fit") << qint64(3600) << bump << 60;
    QList<qint64> dip = falling(4000, 10); // 80 dips under the cap, 79 is over again
    dip[20] = 3000;
    QTest::newRow("a dip ends the search") << qint64(3300) << dip << 80;
    QList<qint64> rising; // sizes grow as the quality falls
    for (int i = 0; i < 100; ++i)
        rising.append(1000 + i);
    QTest::newRow("rising sizes") << qint64(1000) << rising << 100;
    QTest::newRow("rising sizes, none fits") << qint64(999) << rising << 0;
    QList<qint64> saw;
    for (int i = 0; i < 100; ++i)
        saw.append(i % 2 == 0 ? 900 : 100);
    QTest::newRow("alternating") << qint64(500) << saw << 99;
    QTest::newRow("cap beyond 32 bits") << (qint64(1) << 40) << falling(qint64(1) << 41, 1) << 0;
    QTest::newRow("size beyond 32 bits fits")
        << (qint64(1) << 33) << falling((qint64(1) << 33) + 5, 1) << 95;
}

void tst_QualitySearch::findQualitySequences() {
    QFETCH(qint64, cap);
    QFETCH(QList<qint64>, sizes);
    QFETCH(int, expected);
    QList<int> calls;
    int result = 0;
    const QString error = RaisedMessage([&] {
        result = FittingQuality(*PlainQualitySearch(cap, [&](int q) {
            calls.append(q);
            return sizes.value(100 - q, -1);
        }));
    });
    // Each call one step below the last, from 100 down to the result.
    QList<int> expectedCalls;
    for (int q = 100; q >= std::max(expected, 1); --q)
        expectedCalls.append(q);
    QCOMPARE(calls, expectedCalls);
    if (expected == 0) {
        QCOMPARE(calls.size(), 100);
        QCOMPARE(error, QStringLiteral("圧縮してもサイズが小さくなりませんので保存できません"));
    } else {
        QCOMPARE(error, QString());
        QCOMPARE(result, expected);
    }
}

void tst_QualitySearch::chosenQualityIsHighestThatFits_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("capQuality"); // cap = size at this quality, plus slack
    QTest::addColumn<qint64>("slack");
    QTest::newRow("240x320, cap = size at 50") << QSize(240, 320) << 50 << qint64(0);
    QTest::newRow("240x320, cap between 80 and 79") << QSize(240, 320) << 80 << qint64(1);
    QTest::newRow("240x320, cap = size at 100") << QSize(240, 320) << 100 << qint64(0);
    QTest::newRow("120x160, cap = 5783") << QSize(120, 160) << 0 << qint64(5783);
    QTest::newRow("640x640, cap = size at 30") << QSize(640, 640) << 30 << qint64(0);
}

void tst_QualitySearch::chosenQualityIsHighestThatFits() {
    QFETCH(QSize, size);
    QFETCH(int, capQuality);
    QFETCH(qint64, slack);
    const QImage photo = MakePhotoLike(size.width(), size.height(), 12);
    JpegEncoder encoder(photo);
    const qint64 cap = (capQuality > 0 ? encoder.Encode(capQuality) : 0) + slack;
    int calls = 0;
    qint64 last = -1;
    const int q = FittingQuality(*PlainQualitySearch(cap, [&](int quality) {
        ++calls;
        return last = encoder.Encode(quality);
    }));
    QCOMPARE(calls, 101 - q);
    // The buffer holds the fitting attempt, the file that would be written.
    QCOMPARE(qint64(encoder.Buffer().size()), last);
    QVERIFY(last <= cap);
    if (capQuality > 0)
        QVERIFY(q >= capQuality);
    JpegEncoder check(photo);
    for (int higher = q + 1; higher <= 100; ++higher)
        QVERIFY2(check.Encode(higher) > cap, qPrintable(QString("quality %1 fits").arg(higher)));
}

void tst_QualitySearch::stuffingCount_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("dataStart");
    QTest::addColumn<qint64>("stuffed");
    const QByteArray head = QByteArray::fromHex("ffd8ffda000c03010002110311003f00");
    QTest::newRow("no 0xFF in the data")
        << head + QByteArray::fromHex("1234ffd9") << qint64(16) << qint64(0);
    QTest::newRow("two stuffed") << head + QByteArray::fromHex("ff0012ff00ffd9") << qint64(16)
                                 << qint64(2);
    QTest::newRow("a restart marker")
        << head + QByteArray::fromHex("12ffd034ffd9") << qint64(-1) << qint64(-1);
    QTest::newRow("no EOI") << head + QByteArray::fromHex("1234") << qint64(-1) << qint64(-1);
    QTest::newRow("no SOS") << QByteArray::fromHex("ffd8ffe000021234ffd9") << qint64(-1)
                            << qint64(-1);
}

void tst_QualitySearch::stuffingCount() {
    QFETCH(QByteArray, file);
    QFETCH(qint64, dataStart);
    QFETCH(qint64, stuffed);
    const TStuffing s = CountStuffing(reinterpret_cast<const std::uint8_t*>(file.constData()),
                                      std::size_t(file.size()));
    QCOMPARE(s.DataStart, dataStart);
    QCOMPARE(s.Stuffed, stuffed);
}

QTEST_MAIN(tst_QualitySearch)
#include "tst_QualitySearch.moc"
