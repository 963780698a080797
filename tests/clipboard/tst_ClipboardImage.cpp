#include "ClipboardImage.h"
#include "ClipboardReader.h"

#include "RaisedMessage.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QtEndian>

#include <functional>
#include <map>

namespace {

const QString kUnsupported = QStringLiteral("未対応のクリップボード データです");

// Clipboard data as another program offers it: every question the program
// asks is one request to that owner, which on X11 may cost a five-second
// wait, so each kind of question is counted. Only the types in Types are
// listed; Values holds what the owner answers for a type (nothing for the
// others).
class TOwnerData : public QMimeData {
public:
    TOwnerData(QStringList types, std::map<QString, QByteArray> values)
        : Types(std::move(types)), Values(std::move(values)) {}

    QStringList formats() const override {
        ++FormatsCalls;
        return Types;
    }
    bool hasFormat(const QString& type) const override {
        HasFormatAsked << type;
        return Types.contains(type);
    }

    QStringList Types;
    std::map<QString, QByteArray> Values;
    mutable int FormatsCalls = 0;
    mutable QStringList HasFormatAsked;
    mutable QStringList Fetched;

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        Fetched << type;
        const auto it = Values.find(type);
        return it == Values.end() ? QVariant() : QVariant(it->second);
    }
};

// Smooth colours with a distinct top-left pixel, so a decoded picture can be
// told from any other of its size.
QImage TestPicture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
    image.setPixel(0, 0, qRgb(255, 0, 255));
    return image;
}

QByteArray Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("cannot encode the fixture as %s: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

quint32 Crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray BigEndian32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A PNG file of 1 x 1 pixel whose header declares w x h: what a damaged or
// hostile file looks like to a reader that trusts the header.
QByteArray PngDeclaring(quint32 w, quint32 h) {
    QByteArray png = Encoded(TestPicture(1, 1), "png");
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, 5 bytes, CRC.
    const QByteArray chunk = "IHDR" + BigEndian32(w) + BigEndian32(h) + png.mid(24, 5);
    png.replace(12, chunk.size(), chunk);
    png.replace(12 + chunk.size(), 4, BigEndian32(Crc32(chunk)));
    return png;
}

// Hands data to the application clipboard, which owns it from then on.
QPointer<TOwnerData> OnClipboard(QStringList types, std::map<QString, QByteArray> values = {}) {
    auto* data = new TOwnerData(std::move(types), std::move(values));
    QGuiApplication::clipboard()->setMimeData(data);
    return QPointer<TOwnerData>(data);
}

} // namespace

class tst_ClipboardImage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void offersImage_data();
    void offersImage();
    void offersImageOfNoData();
    void readImage_data();
    void readImage();
    void readImageObject();
    void readsPictureBeyondQtsDefaultLimit();
    void readerTakesAnyDepthWithinLimit_data();
    void readerTakesAnyDepthWithinLimit();
    void readerGivesOnlyNewestRead();
};

namespace {

// The results a reader raised.
struct TReadResults {
    QList<QImage> Pictures;
    QStringList Errors;
    [[nodiscard]] qsizetype Count() const { return Pictures.size() + Errors.size(); }
};

void Collect(TClipboardReader& reader, TReadResults& results) {
    reader.OnPicture = [&results](QObject*, const TClipboardPicture& result) {
        if (result.Error)
            results.Errors << RaisedMessage([&] { std::rethrow_exception(result.Error); });
        else
            results.Pictures << result.Picture;
    };
}

} // namespace

void tst_ClipboardImage::initTestCase() {
    // As the program's main() sets it.
    QImageReader::setAllocationLimit(kPictureReaderLimitMB);
}

void tst_ClipboardImage::cleanup() {
    QGuiApplication::clipboard()->clear();
    QImageReader::setAllocationLimit(kPictureReaderLimitMB);
}

void tst_ClipboardImage::offersImage_data() {
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<bool>("offers");
    QTest::newRow("empty") << QStringList{} << false;
    QTest::newRow("text only") << QStringList{"TARGETS", "text/plain", "text/html"} << false;
    QTest::newRow("PNG") << QStringList{"TARGETS", "image/png"} << true;
    QTest::newRow("JPEG after text") << QStringList{"text/plain", "image/jpeg"} << true;
    QTest::newRow("BMP") << QStringList{"image/bmp"} << true;
    QTest::newRow("image object") << QStringList{"application/x-qt-image"} << true;
    QTest::newRow("image type Qt cannot read")
        << QStringList{"text/plain", "image/x-no-such-format"} << false;
}

void tst_ClipboardImage::offersImage() {
    QFETCH(QStringList, types);
    QFETCH(bool, offers);
    const QPointer<TOwnerData> data = OnClipboard(types);
    QCOMPARE(ClipboardOffersImage(), offers);
    QVERIFY(!data.isNull());
    // One question, the list of types; never one per image type.
    QCOMPARE(data->FormatsCalls, 1);
    QCOMPARE(data->HasFormatAsked, QStringList{});
    QCOMPARE(data->Fetched, QStringList{});
}

void tst_ClipboardImage::offersImageOfNoData() {
    QVERIFY(!OffersImage(nullptr));
    QCOMPARE(RaisedMessage([] { (void)ReadImage(nullptr); }), kUnsupported);
}

void tst_ClipboardImage::readImage_data() {
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QString>("answered"); // the type the owner has bytes for
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");      // valid: the picture expected
    QTest::addColumn<QString>("message"); // else: the error expected
    QTest::addColumn<QStringList>("fetched");

    const QImage picture = TestPicture(40, 30);
    const QByteArray png = Encoded(picture, "png");
    const QStringList pngOnly{"image/png"};
    QTest::newRow("PNG") << QStringList{"text/plain", "image/png"} << "image/png" << png
                         << QSize(40, 30) << QString() << pngOnly;
    QTest::newRow("BMP") << QStringList{"image/bmp"} << "image/bmp" << Encoded(picture, "bmp")
                         << QSize(40, 30) << QString() << QStringList{"image/bmp"};
    QTest::newRow("PNG before BMP, JPEG and the image object")
        << QStringList{"image/bmp", "image/jpeg", "image/png", "application/x-qt-image"}
        << "image/png" << png << QSize(40, 30) << QString() << pngOnly;
    // Decoded by its content, as Qt does: owners label their data loosely.
    QTest::newRow("PNG bytes under a BMP label")
        << QStringList{"image/bmp"} << "image/bmp" << png << QSize(40, 30) << QString()
        << QStringList{"image/bmp"};
    // An owner that gives nothing is not asked again for another type.
    QTest::newRow("owner answers nothing")
        << QStringList{"image/png", "image/bmp", "image/jpeg"} << QString() << QByteArray()
        << QSize() << kUnsupported << pngOnly;
    QTest::newRow("damaged PNG") << pngOnly << "image/png" << QByteArray("\x89PNG\r\n\x1a\n junk")
                                 << QSize() << kUnsupported << pngOnly;
    QTest::newRow("text only") << QStringList{"text/plain"} << QString() << QByteArray() << QSize()
                               << kUnsupported << QStringList{};
    // The size comes from the header before anything is decoded. At the
    // limit the header passes, and the missing rows leave no picture.
    QTest::newRow("header one column beyond the pixel limit")
        << pngOnly << "image/png" << PngDeclaring(20001, 20000) << QSize()
        << JpegTooLargeMessage(20001, 20000) << pngOnly;
    QTest::newRow("header far beyond, small file")
        << pngOnly << "image/png" << PngDeclaring(65535, 65535) << QSize()
        << JpegTooLargeMessage(65535, 65535) << pngOnly;
    QTest::newRow("header at the pixel limit, rows missing")
        << pngOnly << "image/png" << PngDeclaring(20000, 20000) << QSize() << kUnsupported
        << pngOnly;
}

void tst_ClipboardImage::readImage() {
    QFETCH(QStringList, types);
    QFETCH(QString, answered);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(QString, message);
    QFETCH(QStringList, fetched);

    std::map<QString, QByteArray> values;
    if (!answered.isEmpty())
        values[answered] = bytes;
    const QPointer<TOwnerData> data = OnClipboard(types, values);
    QImage image;
    QCOMPARE(RaisedMessage([&] { image = ReadClipboardImage(); }), message);
    QVERIFY(!data.isNull());
    QCOMPARE(data->FormatsCalls, 1);
    QCOMPARE(data->HasFormatAsked, QStringList{});
    QCOMPARE(data->Fetched, fetched);
    if (!size.isValid())
        return;
    QCOMPARE(image.size(), size);
    QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 255));
    QCOMPARE(image.pixel(39, 29), TestPicture(40, 30).pixel(39, 29));
}

// A picture this program put on the clipboard is an image object, taken as
// it is.
void tst_ClipboardImage::readImageObject() {
    auto* data = new QMimeData;
    const QImage picture = TestPicture(25, 15);
    data->setImageData(picture);
    QGuiApplication::clipboard()->setMimeData(data);
    QVERIFY(ClipboardOffersImage());
    QCOMPARE(ReadClipboardImage(), picture);
}

// Qt's own reader limit (128 MB) refuses a 6000 x 6000 picture, far inside
// the program's pixel limit.
void tst_ClipboardImage::readsPictureBeyondQtsDefaultLimit() {
    QImage large(6000, 6000, QImage::Format_RGB32);
    QVERIFY(!large.isNull());
    large.fill(qRgb(20, 120, 220));
    large.setPixel(5999, 5999, qRgb(255, 0, 255));
    const QPointer<TOwnerData> data =
        OnClipboard({"image/png"}, {{QStringLiteral("image/png"), Encoded(large, "png")}});
    large = QImage();
    const QImage image = ReadClipboardImage();
    QCOMPARE(image.size(), QSize(6000, 6000));
    QCOMPARE(image.pixel(0, 0), qRgb(20, 120, 220));
    QCOMPARE(image.pixel(5999, 5999), qRgb(255, 0, 255));
}

// Qt counts a pixel at the depth of the bitmap its reader fills: 8 bytes for
// a 16-bit PNG. Every picture within the program's pixel limit is taken all
// the same, and one beyond it gets the program's own message, never the false
// "unsupported". A limit of 1 MP stands in for the program's 400 MP, with Qt's
// reader limit worked out from it as the program works out its own.
void tst_ClipboardImage::readerTakesAnyDepthWithinLimit_data() {
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("message"); // empty: the picture is taken

    const QSize atLimit(1024, 1024);
    QTest::newRow("16-bit at the limit") << QImage::Format_RGBX64 << atLimit << QString();
    QTest::newRow("16-bit with alpha at the limit")
        << QImage::Format_RGBA64 << atLimit << QString();
    QTest::newRow("8-bit at the limit") << QImage::Format_RGB32 << atLimit << QString();
    QTest::newRow("16-bit one row beyond")
        << QImage::Format_RGBX64 << QSize(1024, 1025) << JpegTooLargeMessage(1024, 1025);
}

void tst_ClipboardImage::readerTakesAnyDepthWithinLimit() {
    QFETCH(QImage::Format, format);
    QFETCH(QSize, size);
    QFETCH(QString, message);
    constexpr qint64 kLimit = 1024 * 1024;
    QImageReader::setAllocationLimit(PictureReaderLimitMB(kLimit));

    QImage picture = TestPicture(size.width(), size.height()).convertToFormat(format);
    const QByteArray png = Encoded(picture, "png");
    // The file is as deep as the row says: Qt's reader fills a bitmap of it.
    QByteArray copy = png;
    QBuffer buffer(&copy);
    QCOMPARE(QImageReader(&buffer).imageFormat(), format);
    OnClipboard({"image/png"}, {{QStringLiteral("image/png"), png}});

    TClipboardReader reader;
    reader.MaxPixels = kLimit;
    TReadResults results;
    Collect(reader, results);
    reader.ReadPicture();
    // Encoded bytes are decoded off the GUI thread: the result comes later.
    QTRY_COMPARE(results.Count(), 1);
    QVERIFY(!reader.Reading());
    if (!message.isEmpty()) {
        QCOMPARE(results.Errors, QStringList{message});
        return;
    }
    QCOMPARE(results.Errors, QStringList{});
    const QImage& got = results.Pictures.constFirst();
    QCOMPARE(got.size(), size);
    QCOMPARE(got.format(), QImage::Format_RGB32);
    QCOMPARE(got.pixel(0, 0), qRgb(255, 0, 255));
    QCOMPARE(got.pixel(1023, 1023), TestPicture(size.width(), size.height()).pixel(1023, 1023));
}

// A newer read supersedes one under way, and a cancelled read raises nothing.
void tst_ClipboardImage::readerGivesOnlyNewestRead() {
    TClipboardReader reader;
    TReadResults results;
    Collect(reader, results);
    OnClipboard({"image/png"},
                {{QStringLiteral("image/png"), Encoded(TestPicture(40, 30), "png")}});
    reader.ReadPicture();
    QVERIFY(reader.ReadingCurrent());
    OnClipboard({"image/png"},
                {{QStringLiteral("image/png"), Encoded(TestPicture(50, 20), "png")}});
    // The clipboard changed: the read under way is of the older content.
    QVERIFY(reader.Reading());
    QVERIFY(!reader.ReadingCurrent());
    reader.ReadPicture();
    QTRY_VERIFY(!reader.Reading());
    // Anything the first read could still post has arrived by now.
    QTest::qWait(100);
    QCOMPARE(results.Errors, QStringList{});
    QCOMPARE(results.Pictures.size(), 1);
    QCOMPARE(results.Pictures.constFirst().size(), QSize(50, 20));

    reader.ReadPicture();
    QVERIFY(reader.Reading());
    reader.CancelRead();
    QVERIFY(!reader.Reading());
    QTest::qWait(100);
    QCOMPARE(results.Count(), 1);
}

QTEST_MAIN(tst_ClipboardImage)
#include "tst_ClipboardImage.moc"
