// The quality readout over the view: its texts and corner as functions, and
// in the main window, where its numbers must be those Save then writes.

#include "FileSaveAs.h"
#include "JpegCodec.h"
#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "QualityReadout.h"
#include "SaveNames.h"
#include "TaviImgLib.h"
#include "TestFiles.h"
#include "TestPictures.h"
#include "uMain.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QToolTip>

#include <array>
#include <memory>
#include <optional>

using TQualities = std::array<int, 4>;
Q_DECLARE_METATYPE(TQualityChoice)
Q_DECLARE_METATYPE(TReadoutCorner)
Q_DECLARE_METATYPE(TReadoutForm)
Q_DECLARE_METATYPE(TQualities)

namespace {

const QString kNoFit = QStringLiteral("圧縮してもサイズが小さくなりませんので保存できません.");
constexpr int kLargeCap = 1048576;
// Long enough for the slowest search here in the sanitizer build.
constexpr int kWaitMs = 30000;

// The quality and the bytes a readout line shows.
struct TShown {
    int Quality = 0;
    qint64 Bytes = 0;
    qint64 Cap = 0;
};

std::optional<TShown> ParseFrameLine(const QString& text) {
    static const QRegularExpression line(
        QStringLiteral("^品質 (\\d+) ・ ([\\d,]+) / ([\\d,]+) バイト$"));
    const QRegularExpressionMatch m = line.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [](QString digits) { return digits.remove(QLatin1Char(',')).toLongLong(); };
    return TShown{m.captured(1).toInt(), number(m.captured(2)), number(m.captured(3))};
}

// The four qualities of the quarters line; 0 for "×".
std::optional<std::array<int, 4>> ParseQuartersLine(const QString& text) {
    static const QRegularExpression line(
        QStringLiteral("^４分割 (\\d+|×) ・ (\\d+|×) ・ (\\d+|×) ・ (\\d+|×)$"));
    const QRegularExpressionMatch m = line.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    std::array<int, 4> q{};
    for (int i = 0; i < 4; ++i)
        q[std::size_t(i)] =
            m.captured(i + 1) == QStringLiteral("×") ? 0 : m.captured(i + 1).toInt();
    return q;
}

// The file libjpeg writes for the crop at this quality, made here on its own.
QByteArray FileAt(const QImage& picture, const TRect& rect, int quality) {
    JpegEncoder encoder(picture.copy(rect.ToQRect()));
    (void)encoder.Encode(quality);
    return EncodedFile(encoder);
}

// Flat quarters of the frame at (left, top), except `noisy`, which is random
// colour, so that a cap can fit the flat ones and not the noisy one.
QImage FlatWithNoisyQuarter(int width, int height, int left, int top, int noisy) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(128, 128, 128));
    const std::array<TRect, 4> quarters = QuarterRects(left, top);
    QRandomGenerator random(1234);
    for (std::size_t i = 0; i < quarters.size(); ++i)
        for (int y = quarters[i].Top; y < quarters[i].Bottom; ++y)
            for (int x = quarters[i].Left; x < quarters[i].Right; ++x)
                image.setPixel(x, y,
                               int(i) == noisy ? (random.generate() | 0xff000000u)
                                               : qRgb(90 + 30 * int(i), 140, 200 - 30 * int(i)));
    return image;
}

// The window's parts, found as a user's view of them would be.
TQualityReadout* ReadoutOf(const QWidget& w) {
    return w.findChild<TQualityReadout*>();
}
TExPaintBox* PaintOf(const QWidget& w) {
    return w.findChild<TExPaintBox*>();
}
QWidget* ViewportOf(const QWidget& w) {
    return w.findChild<QScrollArea*>(QStringLiteral("scrScroll"))->viewport();
}
const TGRectRange* FrameOf(const QWidget& w) {
    for (const TGObject* object : PaintOf(w)->Objects())
        if (const auto* frame = dynamic_cast<const TGRectRange*>(object))
            return frame;
    return nullptr;
}
// The picture's part in sight, and the frame's outer edge with its handles
// and its inside, on the viewport.
QRect PictureOnViewport(const QWidget& w) {
    const QPoint origin = PaintOf(w)->mapTo(ViewportOf(w), QPoint(0, 0));
    return PaintOf(w)->rect().translated(origin) & ViewportOf(w)->rect();
}
QRect FrameOuterOnViewport(const QWidget& w) {
    const QPoint origin = PaintOf(w)->mapTo(ViewportOf(w), QPoint(0, 0));
    return FrameRectOnScreen(*FrameOf(w)).ToQRect().translated(origin);
}

// A palette of light text on dark grey, as a dark desktop gives.
QPalette DarkPalette() {
    QPalette dark(QColor(60, 60, 60), QColor(40, 40, 40));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    return dark;
}

// The colour of a widget's background where nothing is drawn over it.
QColor BackgroundOf(QWidget& widget) {
    const QImage image = widget.grab().toImage();
    return QColor(image.pixel(2, image.height() / 2));
}

bool Meets(const QWidget& readout, const QRect& frame) {
    return readout.geometry().intersects(frame);
}

} // namespace

class tst_QualityReadout : public QObject, private TMainWindowFixture {
    Q_OBJECT

private:
    // A window whose only definition is width x height under cap, holding
    // `picture` pasted from the clipboard; the frame stands at (0, 0).
    std::unique_ptr<TfMain> Window(const QImage& picture, int width, int height, qint64 cap) {
        WriteSettings(QStringLiteral("[Setting]\r\nSelectedSize=T\r\n[SizeList]\r\nT=%1,%2,%3\r\n")
                          .arg(width)
                          .arg(height)
                          .arg(cap)
                          .toLatin1());
        auto w = MakeWindow();
        QGuiApplication::clipboard()->setImage(picture);
        Paste(*w);
        return w;
    }

    static bool WaitShown(const TfMain& w) {
        return QTest::qWaitFor([&w] { return !Readout(w)->Pending(); }, kWaitMs);
    }

    // The frame's rectangle on the viewport, its handles included.
    static QRect FrameOnViewport(const TfMain& w) {
        const QPoint origin = PaintBox(w)->mapTo(Scroll(w)->viewport(), QPoint(0, 0));
        return PaintBox(w)->WidgetRectOf(Frame(w)).ToQRect().translated(origin).adjusted(-3, -3, 3,
                                                                                         3);
    }

    // Drags the frame by (dx, dy) with the mouse, from a point inside it.
    static void DragFrameBy(const TfMain& w, int dx, int dy) {
        const QPoint from(Frame(w)->Left() + 20, Frame(w)->Top() + 20);
        Drag(w, from, from + QPoint(dx, dy));
    }

    // What the frame's line says right after a move: the last result while a
    // frame searched at every move waits for its new one, else "計算中…".
    static QString LineWhileMoving(const TfMain& w, const QString& before) {
        const TRect frame = Frame(w)->GetBoundsRect();
        return ReadoutFollowsLive(frame.Width(), frame.Height()) ? before : ReadoutPendingText();
    }

    // Whether `generation`'s search begins within `ms` while only posted
    // events are handed out: no timer fires meanwhile, so a search that
    // waits for the quiet time cannot begin.
    static bool StartsWithoutTimers(const QSignalSpy& started, quint64 generation, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (true) {
            QCoreApplication::sendPostedEvents();
            for (const QList<QVariant>& args : started)
                if (args.first().value<quint64>() == generation)
                    return true;
            if (clock.elapsed() > ms)
                return false;
            QThread::msleep(2);
        }
    }

    // Saves the frame and checks the file against the readout's line: its
    // size and libjpeg's own file at the quality shown.
    void ExpectSaveMatches(const TfMain& w, const QImage& picture, qint64 cap) {
        const std::optional<TShown> shown = ParseFrameLine(Readout(w)->FrameText());
        QVERIFY2(shown.has_value(), qPrintable(Readout(w)->FrameText()));
        QCOMPARE(shown->Cap, cap);
        const TRect frame = Frame(w)->GetBoundsRect();
        ModalHelper modal;
        modal.ExpectFileDialog(Path(QStringLiteral("wall.jpg")));
        modal.ExpectBox(QStringLiteral("OK"));
        Part<TFileSaveAs>(w, "actFileSave")->trigger();
        QCOMPARE(modal.Pending(), 0);
        const QByteArray saved = ReadFileBytes(Path(QStringLiteral("wall.jpg")));
        QCOMPARE(qint64(saved.size()), shown->Bytes);
        QVERIFY(saved == FileAt(picture, frame, shown->Quality));
    }

private slots:
    void init() { Init(); }
    void cleanup() { Cleanup(); }

    // --- texts and corners ------------------------------------------------

    void groupedNumber_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0";
        QTest::newRow("three digits") << qint64(999) << "999";
        QTest::newRow("four digits") << qint64(1000) << "1,000";
        QTest::newRow("the default cap") << qint64(5783) << "5,783";
        QTest::newRow("seven digits") << qint64(1048576) << "1,048,576";
        QTest::newRow("twelve digits") << qint64(123456789012) << "123,456,789,012";
    }
    void groupedNumber() {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(GroupedNumber(value), text);
    }

    void lineTexts_data() {
        QTest::addColumn<TQualityChoice>("choice");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<QString>("text");
        QTest::newRow("fits") << TQualityChoice{88, 5697} << qint64(5783)
                              << "品質 88 ・ 5,697 / 5,783 バイト";
        QTest::newRow("fits at 100") << TQualityChoice{100, 1000} << qint64(1048576)
                                     << "品質 100 ・ 1,000 / 1,048,576 バイト";
        QTest::newRow("fits at 1")
            << TQualityChoice{1, 10} << qint64(10) << "品質 1 ・ 10 / 10 バイト";
        QTest::newRow("nothing fits")
            << TQualityChoice{} << qint64(5783) << "どの品質でも 5,783 バイトに収まりません";
    }
    void lineTexts() {
        QFETCH(TQualityChoice, choice);
        QFETCH(qint64, cap);
        QFETCH(QString, text);
        QCOMPARE(ReadoutFrameText(choice, cap), text);
    }

    void quartersText_data() {
        QTest::addColumn<TQualities>("qualities");
        QTest::addColumn<QString>("text");
        QTest::newRow("all fit") << TQualities{88, 90, 85, 92} << "４分割 88 ・ 90 ・ 85 ・ 92";
        QTest::newRow("two fit at no quality")
            << TQualities{100, 0, 7, 0} << "４分割 100 ・ × ・ 7 ・ ×";
    }
    void quartersText() {
        QFETCH(TQualities, qualities);
        QFETCH(QString, text);
        std::array<TQualityChoice, 4> quarters{};
        for (std::size_t i = 0; i < quarters.size(); ++i)
            quarters[i] = {qualities[i], qualities[i] == 0 ? 0 : 1000};
        QCOMPARE(ReadoutQuartersText(quarters), text);
    }

    // A 400 x 300 view, a box of 100 x 40 (20 high as its first line only),
    // 4 pixels from the area's edges: the full corner boxes over the whole
    // view are TR (296,4), BR (296,256), BL (4,256) and TL (4,4).
    void placement_data() {
        QTest::addColumn<QRect>("view");
        QTest::addColumn<QRect>("picture");
        QTest::addColumn<QRect>("frame"); // with its handles; its inside is 8 pixels in
        QTest::addColumn<QRect>("zoomBox");
        QTest::addColumn<TReadoutCorner>("current");
        QTest::addColumn<TReadoutForm>("form");
        QTest::addColumn<TReadoutCorner>("corner");
        const QRect view(0, 0, 400, 300);
        const QRect none;
        using C = TReadoutCorner;
        using F = TReadoutForm;
        QTest::newRow("frame in the middle") << view << view << QRect(150, 100, 50, 50) << none
                                             << C::TopRight << F::Full << C::TopRight;
        // A frame under the box: to the nearest free corner, which in a wide
        // view is the one above or below, not the opposite one.
        QTest::newRow("frame under the top right") << view << view << QRect(280, 0, 120, 60) << none
                                                   << C::TopRight << F::Full << C::BottomRight;
        QTest::newRow("frame under the bottom right")
            << view << view << QRect(280, 240, 120, 60) << none << C::BottomRight << F::Full
            << C::TopRight;
        QTest::newRow("frame under the bottom left")
            << view << view << QRect(0, 240, 120, 60) << none << C::BottomLeft << F::Full
            << C::TopLeft;
        QTest::newRow("frame under the top left") << view << view << QRect(0, 0, 120, 60) << none
                                                  << C::TopLeft << F::Full << C::BottomLeft;
        QTest::newRow("a free corner is kept") << view << view << QRect(280, 0, 120, 60) << none
                                               << C::BottomLeft << F::Full << C::BottomLeft;
        QTest::newRow("frame across both right corners, to the top left")
            << view << view << QRect(280, 0, 120, 300) << none << C::TopRight << F::Full
            << C::TopLeft;
        // A narrow view with the zoom box at its top and the frame along its
        // bottom: the middle of an edge.
        QTest::newRow("no corner free: the middle of the right edge")
            << QRect(0, 0, 260, 300) << QRect(0, 0, 260, 300) << QRect(0, 200, 260, 100)
            << QRect(105, 6, 50, 20) << C::TopRight << F::Full << C::Right;
        // A 500 x 480 frame in a view a little larger: one line above it.
        QTest::newRow("no place for the box: its first line")
            << view << view << QRect(40, 30, 320, 240) << none << C::TopRight << F::Compact
            << C::TopRight;
        QTest::newRow("no room at all: hidden") << view << view << QRect(10, 10, 380, 280) << none
                                                << C::TopRight << F::Hidden << C::TopRight;
        QTest::newRow("frame larger than the view: inside it")
            << view << view << QRect(-100, -100, 1000, 1000) << none << C::TopRight << F::Full
            << C::TopRight;
        QTest::newRow("frame larger than the view, its left edge in sight")
            << view << view << QRect(30, -100, 1000, 1000) << none << C::TopLeft << F::Full
            << C::TopRight;
        // A narrow view: the box at the top right would meet the zoom box.
        QTest::newRow("zoom box at the top")
            << QRect(0, 0, 260, 300) << QRect(0, 0, 260, 300) << none << QRect(105, 6, 50, 20)
            << C::TopRight << F::Full << C::BottomRight;
        // At a fit: over the photo, not the background beside it.
        QTest::newRow("fit, picture as wide as the view")
            << view << QRect(0, 75, 400, 150) << QRect(20, 90, 60, 80) << none << C::TopRight
            << F::Full << C::TopRight;
        QTest::newRow("fit, picture as high as the view")
            << view << QRect(120, 0, 160, 300) << QRect(120, 0, 60, 80) << none << C::TopRight
            << F::Full << C::BottomRight;
        QTest::newRow("small picture at 1:1 in the top left")
            << view << QRect(0, 0, 150, 120) << QRect(0, 0, 40, 50) << none << C::TopRight
            << F::Full << C::TopRight;
        QTest::newRow("picture narrower than the box")
            << view << QRect(170, 100, 60, 100) << none << none << C::TopRight << F::Full
            << C::TopRight;
    }
    void placement() {
        QFETCH(QRect, view);
        QFETCH(QRect, picture);
        QFETCH(QRect, frame);
        QFETCH(QRect, zoomBox);
        QFETCH(TReadoutCorner, current);
        QFETCH(TReadoutForm, form);
        QFETCH(TReadoutCorner, corner);
        TReadoutPlaceInput in;
        in.View = view;
        in.Picture = picture;
        in.Frame = frame;
        in.Inside = frame.adjusted(8, 8, -8, -8);
        in.Avoid = zoomBox;
        in.Full = QSize(100, 40);
        in.Compact = QSize(100, 20);
        in.Current = current;
        in.Margin = 4;
        const TReadoutPlace place = ChooseReadoutPlace(in);
        QCOMPARE(place.Form, form);
        QCOMPARE(place.Corner, corner);
        if (form == TReadoutForm::Hidden)
            return;
        const QSize box = form == TReadoutForm::Full ? in.Full : in.Compact;
        QCOMPARE(place.Rect.size(), box);
        QVERIFY(in.View.contains(place.Rect));
        // Never on the outline or a handle: outside the frame or in its inside.
        QVERIFY(frame.isEmpty() || !place.Rect.intersects(frame) || in.Inside.contains(place.Rect));
        QVERIFY(zoomBox.isEmpty() || !place.Rect.intersects(zoomBox.adjusted(-4, -4, 4, 4)));
        // Over the picture: on it where it holds the box, else across it.
        const bool roomy =
            picture.width() >= box.width() + 8 && picture.height() >= box.height() + 8;
        QVERIFY(roomy ? picture.contains(place.Rect) : picture.intersects(place.Rect));
        QCOMPARE(place.Rect, ReadoutRectAt(corner, ReadoutArea(in.View, picture, box, 4), box, 4));
    }

    // --- in the window ------------------------------------------------------

    // Shown exactly while a picture is loaded, over the view and letting the
    // mouse through to it.
    void shownWhileLoaded() {
        auto w = MakeWindow();
        auto* readout = w->findChild<TQualityReadout*>();
        QVERIFY(readout != nullptr);
        QCOMPARE(readout, Readout(*w));
        QCOMPARE(readout->parentWidget(), Scroll(*w)->viewport());
        QVERIFY(!readout->isVisible());

        QGuiApplication::clipboard()->setImage(MakePhotoLike(1000, 800));
        Paste(*w);
        QVERIFY(w->Loaded());
        QVERIFY(readout->isVisible());
        QVERIFY(WaitShown(*w));
        QVERIFY(readout->findChild<QLabel*>(QStringLiteral("lblReadout"))->isVisible());
        QVERIFY(readout->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(Scroll(*w)->viewport()->childAt(readout->geometry().center()), PaintBox(*w));

        // A failed open drops the picture: the readout goes with it.
        const QString bad = Path(QStringLiteral("bad.jpg"));
        WriteFile(bad, "not a picture");
        ModalHelper modal;
        Open(*w, modal, bad, 1);
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(!w->Loaded());
        QVERIFY(!readout->isVisible());
    }

    // Move the frame, read the readout, save: the file is the one it named.
    void readoutMatchesSave_data() {
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<QSize>("frameSize");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<QPoint>("move");
        QTest::newRow("100 x 80, fits at 100")
            << QSize(300, 200) << QSize(100, 80) << qint64(kLargeCap) << QPoint(37, 21);
        QTest::newRow("240 x 320, the default cap")
            << QSize(500, 500) << QSize(240, 320) << qint64(5783) << QPoint(101, 57);
        QTest::newRow("200 x 150, a tight cap")
            << QSize(400, 300) << QSize(200, 150) << qint64(4000) << QPoint(150, 90);
        QTest::newRow("641 x 480 over a large picture")
            << QSize(900, 700) << QSize(641, 480) << qint64(60000) << QPoint(211, 133);
    }
    void readoutMatchesSave() {
        QFETCH(QSize, pictureSize);
        QFETCH(QSize, frameSize);
        QFETCH(qint64, cap);
        QFETCH(QPoint, move);
        const QImage picture = MakePhotoLike(pictureSize.width(), pictureSize.height(), 7);
        auto w = Window(picture, frameSize.width(), frameSize.height(), cap);
        QVERIFY(w->Loaded());
        QVERIFY(WaitShown(*w));
        const QString before = Readout(*w)->FrameText();

        DragFrameBy(*w, move.x(), move.y());
        const TRect frame = Frame(*w)->GetBoundsRect();
        QCOMPARE(QPoint(frame.Left, frame.Top), move);
        // Pending at once; a large frame's old numbers go at once, a small
        // one's stand until the new ones are in.
        QVERIFY(Readout(*w)->Pending());
        QCOMPARE(Readout(*w)->FrameText(), LineWhileMoving(*w, before));
        QVERIFY(WaitShown(*w));
        ExpectSaveMatches(*w, picture, cap);
    }

    // Nothing fits: the warning, in its colour, and Save's own message.
    void nothingFits() {
        const QImage picture = MakePhotoLike(300, 200, 3);
        auto w = Window(picture, 100, 80, 10);
        QVERIFY(WaitShown(*w));
        QCOMPARE(Readout(*w)->FrameText(), QStringLiteral("どの品質でも 10 バイトに収まりません"));
        auto* line = Readout(*w)->findChild<QLabel*>(QStringLiteral("lblReadout"));
        const QColor warning = line->palette().color(QPalette::WindowText);

        ModalHelper modal;
        modal.ExpectFileDialog(Path(QStringLiteral("small.jpg")));
        modal.ExpectBox(QStringLiteral("OK"));
        Part<TFileSaveAs>(*w, "actFileSave")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(modal.Boxes().size(), 1);
        QCOMPARE(modal.Boxes().first().Text, kNoFit);
        QVERIFY(!QFile::exists(Path(QStringLiteral("small.jpg"))));

        // A definition that fits changes the text and its colour.
        WriteSettings("[Setting]\r\nSelectedSize=T\r\n[SizeList]\r\nT=100,80,1048576\r\n");
        auto fits = MakeWindow();
        QGuiApplication::clipboard()->setImage(picture);
        Paste(*fits);
        QVERIFY(WaitShown(*fits));
        QVERIFY(ParseFrameLine(Readout(*fits)->FrameText()).has_value());
        auto* fitLine = Readout(*fits)->findChild<QLabel*>(QStringLiteral("lblReadout"));
        QVERIFY(fitLine->palette().color(QPalette::WindowText) != warning);
    }

    // A 240 x 320 frame: the quarters' qualities are those of the four-way
    // save's files; a quarter that fits nowhere is "×", and the save stops there.
    void quartersMatchFourWaySave_data() {
        QTest::addColumn<int>("noisy"); // -1: a photo, every quarter fits
        QTest::newRow("every quarter fits") << -1;
        QTest::newRow("bottom-left fits at no quality") << 2;
    }
    void quartersMatchFourWaySave() {
        QFETCH(int, noisy);
        const QPoint at(30, 40);
        const QImage picture = noisy < 0 ? MakePhotoLike(400, 450, 11)
                                         : FlatWithNoisyQuarter(400, 450, at.x(), at.y(), noisy);
        const std::array<TRect, 4> quarters = QuarterRects(at.x(), at.y());
        qint64 cap = 5783;
        if (noisy >= 0) {
            // Above every flat quarter at 100, below the noisy one at 1.
            JpegEncoder flat(picture.copy(quarters[0].ToQRect()));
            JpegEncoder rough(picture.copy(quarters[std::size_t(noisy)].ToQRect()));
            const qint64 flat100 = flat.Encode(100);
            const qint64 rough1 = rough.Encode(1);
            QVERIFY2(flat100 < rough1,
                     qPrintable(QStringLiteral("%1 %2").arg(flat100).arg(rough1)));
            cap = (flat100 + rough1) / 2;
        }
        auto w = Window(picture, 240, 320, cap);
        QVERIFY(Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->isEnabled());
        QVERIFY(WaitShown(*w));
        const QString before = Readout(*w)->QuartersText();
        DragFrameBy(*w, at.x(), at.y());
        // Searched at every move: the last qualities stand until the new ones.
        QVERIFY(Readout(*w)->Pending());
        QCOMPARE(Readout(*w)->QuartersText(), before);
        QVERIFY(WaitShown(*w));
        const std::optional<std::array<int, 4>> shown =
            ParseQuartersLine(Readout(*w)->QuartersText());
        QVERIFY2(shown.has_value(), qPrintable(Readout(*w)->QuartersText()));

        ModalHelper modal;
        modal.ExpectFileDialog(Path(QStringLiteral("wall.jpg")));
        modal.ExpectBox(QStringLiteral("OK"));
        Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(modal.Boxes().size(), 1);
        QCOMPARE(modal.Boxes().first().Caption,
                 noisy < 0 ? QStringLiteral("情報") : QStringLiteral("Zorvane"));

        const std::array<QString, 4> names = DividedFileNames(Path(QStringLiteral("wall.jpg")), 0);
        bool stopped = false;
        for (std::size_t i = 0; i < quarters.size(); ++i) {
            const int quality = (*shown)[i];
            QCOMPARE(quality == 0, int(i) == noisy);
            stopped = stopped || quality == 0;
            QCOMPARE(QFile::exists(names[i]), !stopped);
            if (!stopped)
                QVERIFY2(ReadFileBytes(names[i]) == FileAt(picture, quarters[i], quality),
                         qPrintable(names[i]));
        }
    }

    // The frame's moves are followed: a drag marks it pending at once and
    // only the result for the last place is shown; a result for an older
    // generation is dropped.
    void onlyTheLastPlaceIsShown_data() {
        QTest::addColumn<QSize>("frameSize");
        QTest::newRow("200 x 150, searched at every move") << QSize(200, 150);
        QTest::newRow("641 x 320, after the quiet time") << QSize(641, 320);
    }
    void onlyTheLastPlaceIsShown() {
        QFETCH(QSize, frameSize);
        const QImage picture = MakePhotoLike(900, 500, 5);
        auto w = Window(picture, frameSize.width(), frameSize.height(), 6000);
        QVERIFY(WaitShown(*w));
        const QString beforeText = Readout(*w)->FrameText();
        QSignalSpy started(Readout(*w), &TQualityReadout::Started);
        QSignalSpy shown(Readout(*w), &TQualityReadout::Shown);
        const quint64 before = Readout(*w)->Generation();

        // Two moves, the second before the quiet time of the first is over.
        DragFrameBy(*w, 50, 40);
        const quint64 first = Readout(*w)->Generation();
        DragFrameBy(*w, 60, 30);
        const quint64 last = Readout(*w)->Generation();
        QVERIFY(before < first && first < last);
        QVERIFY(Readout(*w)->Pending());

        // A result for the first move's place, as if its search had ended late.
        TReadoutResult late;
        late.Generation = first;
        late.Cap = 6000;
        late.Frame = {42, 4242};
        Readout(*w)->ShowResult(late);
        QVERIFY(Readout(*w)->Pending());
        QCOMPARE(Readout(*w)->FrameText(), LineWhileMoving(*w, beforeText));

        QVERIFY(WaitShown(*w));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().first().value<quint64>(), last);
        // The first move's search never began for the readout: a large
        // frame's second move came in its quiet time, a small frame's
        // cancelled it before it could tell.
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().first().value<quint64>(), last);
        const std::optional<TShown> text = ParseFrameLine(Readout(*w)->FrameText());
        QVERIFY(text.has_value());
        const TRect frame = Frame(*w)->GetBoundsRect();
        QCOMPARE(frame, (TRect{110, 70, 110 + frameSize.width(), 70 + frameSize.height()}));
        QVERIFY(FileAt(picture, frame, text->Quality).size() == text->Bytes);
    }

    // A frame up to 640 x 640 is searched at each move of a drag, the search
    // before cancelled; a larger one only once the quiet time is over. No
    // result is shown for a place the frame has left, and the last one is
    // what Save writes.
    void followsTheDrag_data() {
        QTest::addColumn<QSize>("frameSize");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<bool>("live");
        QTest::newRow("240 x 320") << QSize(240, 320) << qint64(5783) << true;
        QTest::newRow("640 x 640") << QSize(640, 640) << qint64(40000) << true;
        QTest::newRow("641 x 320") << QSize(641, 320) << qint64(40000) << false;
        QTest::newRow("320 x 641") << QSize(320, 641) << qint64(40000) << false;
    }
    void followsTheDrag() {
        QFETCH(QSize, frameSize);
        QFETCH(qint64, cap);
        QFETCH(bool, live);
        const QImage picture = MakePhotoLike(frameSize.width() + 60, frameSize.height() + 50, 13);
        auto w = Window(picture, frameSize.width(), frameSize.height(), cap);
        QVERIFY(WaitShown(*w));
        TQualityReadout* readout = Readout(*w);
        QSignalSpy started(readout, &TQualityReadout::Started);
        // Every result shown is for the place the frame is at then.
        bool onlyCurrent = true;
        QList<quint64> shown;
        connect(readout, &TQualityReadout::Shown, this, [&](quint64 generation) {
            onlyCurrent = onlyCurrent && generation == readout->Generation();
            shown << generation;
        });

        // Gripped in the middle of the frame's part in sight, so the drag
        // stays far from the edges where the view would scroll by itself.
        TExPaintBox* paint = PaintOf(*w);
        const QRect visible = paint->visibleRegion().boundingRect();
        const QPoint grip = (Frame(*w)->GetBoundsRect().ToQRect() & visible).center();
        QVERIFY(visible.adjusted(40, 40, -40, -40).contains(grip));
        QTest::mousePress(paint, Qt::LeftButton, {}, grip);
        for (int step = 1; step <= 4; ++step) {
            const QString before = readout->FrameText();
            QTest::mouseMove(paint, grip + QPoint(7 * step, 5 * step));
            QCOMPARE(Frame(*w)->Left(), 7 * step);
            const quint64 generation = readout->Generation();
            QVERIFY(readout->Pending());
            QCOMPARE(readout->FrameText(), live ? before : ReadoutPendingText());
            if (live) {
                QVERIFY2(StartsWithoutTimers(started, generation, kWaitMs),
                         qPrintable(QString::number(step)));
            } else {
                // The quiet time: nothing begins while its timer cannot fire,
                // and the search begins once it can.
                QVERIFY(!StartsWithoutTimers(started, generation, 3 * kReadoutDelayMs));
                QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty() &&
                                             started.last().first().value<quint64>() == generation,
                                         kWaitMs);
            }
        }
        QTest::mouseRelease(paint, Qt::LeftButton, {}, grip + QPoint(28, 20));
        const quint64 last = readout->Generation();
        QVERIFY(WaitShown(*w));
        QVERIFY(onlyCurrent);
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.last(), last);
        QCOMPARE(QPoint(Frame(*w)->Left(), Frame(*w)->Top()), QPoint(28, 20));
        ExpectSaveMatches(*w, picture, cap);
    }

    // A new definition is searched at once, even when the frame stays where it is.
    void newDefinitionIsSearched() {
        WriteSettings("[Setting]\r\nSelectedSize=Loose\r\n[SizeList]\r\n"
                      "Loose=100,80,1048576\r\nTight=100,80,10\r\n");
        auto w = MakeWindow();
        QGuiApplication::clipboard()->setImage(MakePhotoLike(300, 200));
        Paste(*w);
        QVERIFY(WaitShown(*w));
        QVERIFY(ParseFrameLine(Readout(*w)->FrameText()).has_value());

        ModalHelper modal;
        modal.ExpectModal([](QWidget* dialog) {
            auto* grid = dialog->findChild<QTableWidget*>(QStringLiteral("grdTeigi"));
            QVERIFY(grid != nullptr);
            const QRect cell = grid->visualItemRect(grid->item(1, 0));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
            QCOMPARE(grid->currentRow(), 1);
            dialog->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
            if (dialog->isVisible())
                qobject_cast<QDialog*>(dialog)->reject();
        });
        Part<QAction>(*w, "actOptSettings")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(w->MaxFileSize(), 10);
        QVERIFY(Readout(*w)->Pending());
        QVERIFY(WaitShown(*w));
        QCOMPARE(Readout(*w)->FrameText(), QStringLiteral("どの品質でも 10 バイトに収まりません"));
    }

    // The box stays clear of the frame as the frame moves, the view scrolls
    // and the window is resized.
    void staysClearOfTheFrame() {
        auto w = Window(MakePhotoLike(1200, 900), 200, 150, kLargeCap);
        QVERIFY(WaitShown(*w));
        TQualityReadout* readout = Readout(*w);
        QWidget* viewport = Scroll(*w)->viewport();
        QCOMPARE(readout->Corner(), TReadoutCorner::TopRight);
        QVERIFY(!Meets(*readout, FrameOnViewport(*w)));
        QCOMPARE(readout->geometry().right(), viewport->width() - 1 - 4);

        // Under the top-right box. The drag passes the middle, where the frame
        // lies under both top corners: to the nearest free corner then, the
        // bottom right, which it keeps while it stays free.
        const int under = viewport->width() - 200;
        DragFrameBy(*w, under, 0);
        QCOMPARE(Frame(*w)->Left(), under);
        QCOMPARE(readout->Corner(), TReadoutCorner::BottomRight);
        QVERIFY(!Meets(*readout, FrameOnViewport(*w)));
        QVERIFY(WaitShown(*w)); // the result's text keeps it clear too
        QVERIFY(!Meets(*readout, FrameOnViewport(*w)));

        // Down under it: to the nearest free corner, the bottom left (the view
        // is higher than the box leaves free beside it), not the opposite one.
        QVERIFY(viewport->height() - readout->height() > viewport->width() - readout->width());
        DragFrameBy(*w, 0, viewport->height() - 150);
        QCOMPARE(Frame(*w)->Top(), viewport->height() - 150);
        QCOMPARE(readout->Corner(), TReadoutCorner::BottomLeft);
        QVERIFY(!Meets(*readout, FrameOnViewport(*w)));

        // Scrolled to the right, the frame comes under the bottom left.
        Scroll(*w)->horizontalScrollBar()->setValue(300);
        QCOMPARE(readout->Corner(), TReadoutCorner::BottomRight);
        QVERIFY(!Meets(*readout, FrameOnViewport(*w)));

        // A wider window: the box keeps to the viewport's right edge.
        w->resize(w->width() + 150, w->height() + 50);
        QTRY_COMPARE(readout->geometry().right(), viewport->width() - 1 - 4);
        QVERIFY(!Meets(*readout, FrameOnViewport(*w)));
    }

    // The box keeps its size from "計算中…" to the result and back, so it
    // does not jump as the frame stops and goes.
    void sizeStaysWhileComputing_data() {
        QTest::addColumn<QSize>("frameSize");
        QTest::addColumn<qint64>("cap");
        QTest::newRow("one line") << QSize(100, 80) << qint64(kLargeCap);
        QTest::newRow("with the four-way line") << QSize(240, 320) << qint64(5783);
        QTest::newRow("nothing fits") << QSize(100, 80) << qint64(10);
    }
    void sizeStaysWhileComputing() {
        QFETCH(QSize, frameSize);
        QFETCH(qint64, cap);
        auto w = Window(MakePhotoLike(900, 700, 4), frameSize.width(), frameSize.height(), cap);
        TQualityReadout* readout = ReadoutOf(*w);
        QVERIFY(readout->Pending());
        const QSize size = readout->size();
        QVERIFY(WaitShown(*w));
        QCOMPARE(readout->size(), size);
        for (int step = 0; step < 2; ++step) {
            const QRect shown = readout->geometry();
            DragFrameBy(*w, 9, 7);
            QVERIFY(readout->Pending());
            QCOMPARE(readout->geometry(), shown);
            QVERIFY(WaitShown(*w));
            QCOMPARE(readout->geometry(), shown);
        }
    }

    // Where the box stands in the window: over the picture, never on the
    // frame's outline or handles.
    void placeInWindow_data() {
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<QSize>("frameSize");
        QTest::addColumn<bool>("fit");
        // The forms it may take: a box of one line has the compact form's size.
        QTest::addColumn<QList<TReadoutForm>>("forms");
        using F = TReadoutForm;
        using Forms = QList<TReadoutForm>;
        QTest::newRow("small picture at 1:1")
            << QSize(300, 200) << QSize(100, 80) << false << Forms{F::Full};
        QTest::newRow("wide picture fitted")
            << QSize(2400, 600) << QSize(100, 80) << true << Forms{F::Full};
        QTest::newRow("tall picture fitted")
            << QSize(700, 2100) << QSize(100, 80) << true << Forms{F::Full};
        QTest::newRow("500 x 480 frame, no room beside it")
            << QSize(520, 500) << QSize(500, 480) << false << Forms{F::Hidden};
        QTest::newRow("500 x 470 frame, a line below it")
            << QSize(520, 500) << QSize(500, 470) << false << Forms{F::Compact, F::Full};
        QTest::newRow("frame larger than the view")
            << QSize(1100, 1000) << QSize(1080, 960) << false << Forms{F::Full};
    }
    void placeInWindow() {
        QFETCH(QSize, pictureSize);
        QFETCH(QSize, frameSize);
        QFETCH(bool, fit);
        QFETCH(QList<TReadoutForm>, forms);
        auto w = Window(MakePhotoLike(pictureSize.width(), pictureSize.height(), 2),
                        frameSize.width(), frameSize.height(), kLargeCap);
        QCOMPARE(PaintOf(*w)->Bitmap().size(), pictureSize);
        if (fit)
            QTest::keyClick(w.get(), Qt::Key_9, Qt::ControlModifier);
        TQualityReadout* readout = ReadoutOf(*w);
        QTRY_VERIFY(forms.contains(readout->Form()));
        QCOMPARE(readout->isVisible(), readout->Form() != TReadoutForm::Hidden);
        if (readout->Form() == TReadoutForm::Hidden)
            return;
        // Compact, the box shows its first line only.
        if (readout->Form() == TReadoutForm::Compact)
            for (const QLabel* line : readout->findChildren<QLabel*>())
                QCOMPARE(line->isVisible(), line->objectName() == QStringLiteral("lblReadout"));
        const QRect box = readout->geometry();
        const QRect picture = PictureOnViewport(*w);
        // On the picture where it holds the box, else across it.
        const bool roomy =
            picture.width() >= box.width() + 8 && picture.height() >= box.height() + 8;
        QVERIFY2(roomy ? picture.contains(box) : picture.intersects(box),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(box.x())
                                .arg(box.y())
                                .arg(box.width())
                                .arg(box.height())));
        QVERIFY(ViewportOf(*w)->rect().contains(box));
        const QRect frame = FrameOuterOnViewport(*w);
        // Outside the frame, or within its inside, clear of the outline.
        QVERIFY(!box.intersects(frame) || frame.adjusted(8, 8, -8, -8).contains(box));
        QCOMPARE(readout->findChild<QLabel*>(QStringLiteral("lblReadoutDivide"))->isVisible(),
                 false);
        if (auto* zoom = ViewportOf(*w)->findChild<QLabel*>(QStringLiteral("lblZoom"));
            zoom->isVisible())
            QVERIFY(!box.intersects(zoom->geometry()));
    }

    // Over a line of the box, the view shows what that line means.
    void toolTips_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("the frame's quality and bytes")
            << "lblReadout" << QStringList{"品質", "バイト数", "上限"};
        QTest::newRow("the four-way save's four qualities")
            << "lblReadoutDivide" << QStringList{"４分割", "４つ", "品質", "左上", "右下", "×"};
    }
    void toolTips() {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        auto w = Window(MakePhotoLike(900, 700, 6), 240, 320, 5783);
        QVERIFY(WaitShown(*w));
        auto cleanTips = qScopeGuard([] {
            QToolTip::hideText();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        const auto* label = ReadoutOf(*w)->findChild<QLabel*>(line);
        QVERIFY(label->isVisible());
        for (const QString& word : words)
            QVERIFY2(label->toolTip().contains(word), qPrintable(word));

        // The help event goes to the paint box below the box.
        TExPaintBox* paint = PaintOf(*w);
        const QPoint global = label->mapToGlobal(label->rect().center());
        QHelpEvent help(QEvent::ToolTip, paint->mapFromGlobal(global), global);
        QApplication::sendEvent(paint, &help);
        QVERIFY(help.isAccepted());
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), label->toolTip());

        // Away from the box the view has no tool tip of its own.
        const QPoint away = ReadoutOf(*w)->geometry().bottomLeft() + QPoint(-30, 60);
        const QPoint awayGlobal = ViewportOf(*w)->mapToGlobal(away);
        QHelpEvent elsewhere(QEvent::ToolTip, paint->mapFromGlobal(awayGlobal), awayGlobal);
        QApplication::sendEvent(paint, &elsewhere);
        QVERIFY(!elsewhere.isAccepted());
    }

    // On a dark desktop the readout and the zoom box are dark with light
    // text, the readout's warning a light red; also when the palette changes
    // while the window is open.
    void darkPalette_data() {
        QTest::addColumn<bool>("fromStart");
        QTest::addColumn<qint64>("cap");
        QTest::newRow("dark from the start") << true << qint64(kLargeCap);
        QTest::newRow("dark from the start, nothing fits") << true << qint64(10);
        QTest::newRow("turned dark while open, nothing fits") << false << qint64(10);
    }
    void darkPalette() {
        QFETCH(bool, fromStart);
        QFETCH(qint64, cap);
        const QPalette before = QApplication::palette();
        auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
        if (fromStart)
            QApplication::setPalette(DarkPalette());
        auto w = Window(MakePhotoLike(900, 700, 8), 100, 80, cap);
        QVERIFY(WaitShown(*w));
        if (!fromStart)
            QApplication::setPalette(DarkPalette());
        TQualityReadout* readout = ReadoutOf(*w);
        QTRY_VERIFY(BackgroundOf(*readout).lightness() < 80);
        const auto* line = readout->findChild<QLabel*>(QStringLiteral("lblReadout"));
        const QColor text = line->palette().color(QPalette::WindowText);
        QVERIFY(text.lightness() > 150);
        if (cap == 10)
            QVERIFY(text.red() > text.green() + 60);
        else
            QCOMPARE(text, QColor(230, 230, 230));

        QTest::keyClick(w.get(), Qt::Key_Minus, Qt::ControlModifier);
        auto* zoom = ViewportOf(*w)->findChild<QLabel*>(QStringLiteral("lblZoom"));
        QTRY_VERIFY(zoom->isVisible());
        QVERIFY(BackgroundOf(*zoom).lightness() < 80);
        QVERIFY(zoom->palette().color(zoom->foregroundRole()).lightness() > 150);
    }

    // Closing the window in the middle of a long search (a 1080 x 1920
    // frame that fits at no quality) cancels it and ends without a result.
    void closeDuringSlowSearch() {
        auto w = Window(MakePhotoLike(1100, 1940, 9), 1080, 1920, 10);
        QVERIFY(w->Loaded());
        QSignalSpy shown(Readout(*w), &TQualityReadout::Shown);
        QSignalSpy started(Readout(*w), &TQualityReadout::Started);
        QVERIFY(started.wait(kWaitMs));
        if (!Readout(*w)->Pending())
            QSKIP("the search ended before the window could be closed");
        w->close();
        QVERIFY(!w->isVisible());
        w.reset(); // cancels and joins the worker
        QCOMPARE(shown.size(), 0);
    }
};

QTEST_MAIN(tst_QualityReadout)
#include "tst_QualityReadout.moc"
