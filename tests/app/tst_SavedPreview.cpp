// The saved result's preview (P, Shift+P) and the readout's score, in the
// main window: the pixels inside the frame are those of the files Save then
// writes, decoded with the program's decoder.

#include "LumaSsim.h"
#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "PictureCrop.h"
#include "QualityReadout.h"
#include "SaveNames.h"
#include "SavedPreview.h"
#include "TaviImgLib.h"
#include "TestPictures.h"
#include "uMain.h"

#include <QAction>
#include <QTest>

#include <array>
#include <memory>

namespace {

// Long enough for the slowest search here in the sanitizer build.
constexpr int kWaitMs = 30000;

bool WaitShown(const TfMain& w) {
    return QTest::qWaitFor([&w] { return !Readout(w)->Pending(); }, kWaitMs);
}

// The window at the front with its readout's first result in.
bool Ready(TfMain& w) {
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w) && WaitShown(w);
}

// What the paint box shows, painted as on screen.
QImage Shown(TExPaintBox& paint) {
    QImage shot(paint.size(), QImage::Format_RGB32);
    shot.fill(Qt::white);
    paint.render(&shot);
    return shot;
}

// The pixels of `part` (picture = widget pixels at 1:1) that differ from
// `expected` placed at part's corner, leaving out the frame's outline and
// its handles.
int Differing(const QImage& shot, const QImage& expected, const TRect& part, const TfMain& w) {
    const TGRectRange* frame = Frame(w);
    const TRect outline = frame->GetBoundsRect();
    int differing = 0;
    for (int y = part.Top; y < part.Bottom; ++y)
        for (int x = part.Left; x < part.Right; ++x) {
            if (x == outline.Left || x == outline.Right - 1 || y == outline.Top ||
                y == outline.Bottom - 1)
                continue;
            bool onHandle = false;
            for (int i = 0; i < 4; ++i)
                onHandle = onHandle ||
                           PaintBox(w)->WidgetRectOf(frame->Handle(i)).ToQRect().contains(x, y);
            if (!onHandle && shot.pixel(x, y) != expected.pixel(x - part.Left, y - part.Top))
                ++differing;
        }
    return differing;
}

// The key as the user presses it: at the window, which has come back to
// the front after a dialog.
void Press(TfMain& w, bool shift) {
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_P, shift ? Qt::ShiftModifier : Qt::NoModifier);
}

} // namespace

class tst_SavedPreview : public QObject, private TMainWindowFixture {
    Q_OBJECT

private:
    // Saves through `action` as "wall.jpg" in the folder, answering its
    // dialog and its box; false when one was left unanswered.
    bool SaveThrough(TfMain& w, const char* action) {
        ModalHelper modal;
        modal.ExpectFileDialog(Path(QStringLiteral("wall.jpg")));
        modal.ExpectBox(QStringLiteral("OK"));
        w.findChild<QAction*>(QLatin1String(action))->trigger();
        return modal.Pending() == 0;
    }

private slots:
    void init() { Init(); }
    void cleanup() { Cleanup(); }

    // P shows the single file Save writes, pixel for pixel at 1:1; the
    // readout says so and scores it as LumaSsim scores the written file.
    void frameIsTheSavedFile_data() {
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<int>("cap");
        QTest::newRow("100 x 80, fits at 100")
            << QSize(300, 200) << QRect(37, 21, 100, 80) << 1048576;
        QTest::newRow("240 x 320, the default cap")
            << QSize(400, 420) << QRect(61, 47, 240, 320) << 5783;
        QTest::newRow("201 x 151, a tight cap")
            << QSize(400, 300) << QRect(150, 90, 201, 151) << 3000;
    }
    void frameIsTheSavedFile() {
        QFETCH(QSize, pictureSize);
        QFETCH(QRect, frame);
        QFETCH(int, cap);
        const QImage picture = MakePhotoLike(pictureSize.width(), pictureSize.height(), 13);
        auto w = LoadedWindow(picture,
                              TRect{frame.left(), frame.top(), frame.left() + frame.width(),
                                    frame.top() + frame.height()},
                              cap, 0);
        QVERIFY(Ready(*w));
        // Off at start: the frame shows the picture.
        QVERIFY(PaintBox(*w)->Overlays().empty());
        QCOMPARE(Readout(*w)->PreviewText(), QString());

        Press(*w, false);
        QCOMPARE(Readout(*w)->PreviewText(), PreviewShownText());
        const TRect rect = Frame(*w)->GetBoundsRect();
        const QImage shot = Shown(*PaintBox(*w));

        QVERIFY(SaveThrough(*w, "actFileSave"));
        const QImage saved = DecodedFile(Path(QStringLiteral("wall.jpg")));
        QCOMPARE(saved.size(), QSize(rect.Width(), rect.Height()));
        QCOMPARE(Differing(shot, saved, rect, *w), 0);
        // Not the original: the preview shows what the file holds.
        QVERIFY(Differing(shot, picture.copy(rect.ToQRect()), rect, *w) > 0);

        const std::optional<double> score = LumaSsim(CropPicture(picture, rect), saved);
        QVERIFY(score.has_value());
        QCOMPARE(Readout(*w)->ScoreText(), ReadoutScoreText(*score));

        // P again: the picture itself.
        Press(*w, false);
        QVERIFY(PaintBox(*w)->Overlays().empty());
        QCOMPARE(Readout(*w)->PreviewText(), QString());
        QCOMPARE(Differing(Shown(*PaintBox(*w)), picture.copy(rect.ToQRect()), rect, *w), 0);
    }

    // Shift+P on a 240 x 320 frame: each quarter is its own file of the
    // four-way save.
    void quartersAreTheirFiles() {
        const QImage picture = MakePhotoLike(420, 400, 17);
        auto w = LoadedWindow(picture, TRect{33, 29, 273, 349}, 5783, 0);
        QVERIFY(Ready(*w));
        Press(*w, true);
        QCOMPARE(Readout(*w)->PreviewText(), PreviewQuartersShownText());
        QCOMPARE(int(PaintBox(*w)->Overlays().size()), 4);
        const QImage shot = Shown(*PaintBox(*w));

        QVERIFY(SaveThrough(*w, "actFileSaveAsDivide"));
        const std::array<QString, 4> names = DividedFileNames(Path(QStringLiteral("wall.jpg")), 0);
        const std::array<TRect, 4> quarters = QuarterRects(33, 29);
        for (std::size_t i = 0; i < quarters.size(); ++i) {
            const QImage saved = DecodedFile(names[i]);
            QCOMPARE(saved.size(), QSize(kQuarterWidth, kQuarterHeight));
            QVERIFY2(Differing(shot, saved, quarters[i], *w) == 0, qPrintable(names[i]));
        }
        // P switches to the frame's single file; Shift+P twice ends with it off.
        Press(*w, false);
        QCOMPARE(Readout(*w)->PreviewText(), PreviewShownText());
        QCOMPARE(int(PaintBox(*w)->Overlays().size()), 1);
        Press(*w, true);
        Press(*w, true);
        QVERIFY(PaintBox(*w)->Overlays().empty());
    }

    // A move shows the original at once, and the new place's file once its
    // result is there; no fitting quality leaves the original, and says so.
    void followsTheFrame() {
        const QImage picture = MakePhotoLike(400, 300, 19);
        auto w = LoadedWindow(picture, TRect{10, 10, 130, 110}, 1048576, 0);
        QVERIFY(Ready(*w));
        Press(*w, false);
        QCOMPARE(int(PaintBox(*w)->Overlays().size()), 1);

        QTest::keyClick(w.get(), Qt::Key_Right, Qt::ShiftModifier);
        const TRect moved = Frame(*w)->GetBoundsRect();
        QCOMPARE(moved.Left, 20);
        QVERIFY(Readout(*w)->Pending());
        QVERIFY(PaintBox(*w)->Overlays().empty());
        QCOMPARE(Readout(*w)->PreviewText(), PreviewPendingText());
        QCOMPARE(Differing(Shown(*PaintBox(*w)), picture.copy(moved.ToQRect()), moved, *w), 0);
        QVERIFY(WaitShown(*w));
        QCOMPARE(int(PaintBox(*w)->Overlays().size()), 1);
        QCOMPARE(PaintBox(*w)->Overlays().front().At, QPoint(20, 10));
        QCOMPARE(Readout(*w)->PreviewText(), PreviewShownText());

        auto tight = LoadedWindow(picture, TRect{10, 10, 130, 110}, 10, 0);
        QVERIFY(Ready(*tight));
        Press(*tight, false);
        QVERIFY(PaintBox(*tight)->Overlays().empty());
        QCOMPARE(Readout(*tight)->PreviewText(), PreviewNoneText());
        QCOMPARE(Readout(*tight)->ScoreText(), ReadoutScoreNoneText());
    }
};

QTEST_MAIN(tst_SavedPreview)
#include "tst_SavedPreview.moc"
