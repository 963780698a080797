// Files and pictures dropped on the main window: each drop must leave the
// window exactly as the Open or Paste command leaves it for the same file or
// picture, and a drag carrying neither is refused.

#include "JpegFixtures.h"
#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "TaviImgLib.h"
#include "TestPictures.h"
#include "uMain.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include <memory>

namespace {

// What the user sees of the window, and what a save would cut from.
struct TWindowState {
    QString Title;
    QString Image; // status panel 0
    QString Selection;
    bool Loaded = false;
    QSize Panel;
    QImage Bitmap;
    QList<SeenBox> Boxes;
};

TWindowState StateOf(const TfMain& w, const ModalHelper& modal) {
    return {w.windowTitle(),    w.StatusText(0),      w.StatusText(1), w.FLoaded,
            w.pnlPanel->size(), w.pntPaint->Bitmap(), modal.Boxes()};
}

void CompareStates(const TWindowState& got, const TWindowState& want) {
    QCOMPARE(got.Title, want.Title);
    QCOMPARE(got.Image, want.Image);
    QCOMPARE(got.Selection, want.Selection);
    QCOMPARE(got.Loaded, want.Loaded);
    QCOMPARE(got.Panel, want.Panel);
    QCOMPARE(got.Bitmap.size(), want.Bitmap.size());
    QCOMPARE(got.Bitmap.format(), want.Bitmap.format());
    QVERIFY(got.Bitmap == want.Bitmap);
    QCOMPARE(got.Boxes.size(), want.Boxes.size());
    for (qsizetype i = 0; i < got.Boxes.size(); ++i) {
        QCOMPARE(got.Boxes[i].Caption, want.Boxes[i].Caption);
        QCOMPARE(got.Boxes[i].Text, want.Boxes[i].Text);
        QCOMPARE(got.Boxes[i].Icon, want.Boxes[i].Icon);
        QCOMPARE(got.Boxes[i].Buttons, want.Boxes[i].Buttons);
    }
}

// The widget Qt hands a drag at `pos` of `widget` to: the one under the
// point, or the nearest of its parents that takes drops.
QWidget* DropTargetAt(QWidget* widget, QPoint pos) {
    QWidget* target = widget->childAt(pos);
    if (target == nullptr)
        target = widget;
    while (target != nullptr && !target->acceptDrops())
        target = target->parentWidget();
    return target;
}

QMimeData* FileUrls(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

QByteArray PngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

enum class TDragEnd { Accepted, Refused };

// Drags `data` over the middle of the view and drops it there, with the
// events Qt sends: enter, move, drop. Refused drags are not dropped. The
// window owns nothing of `data`, as with a real drag; the caller frees it.
TDragEnd DragAndDrop(TfMain& w, const QMimeData* data,
                     Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction,
                     Qt::DropAction proposed = Qt::MoveAction) {
    QWidget* viewport = w.scrScroll->viewport();
    const QPoint inWindow = viewport->mapTo(&w, viewport->rect().center());
    QWidget* target = DropTargetAt(&w, inWindow);
    if (target != &w) {
        qWarning("the drop would go to %s", target ? qPrintable(target->objectName()) : "nobody");
        return TDragEnd::Refused;
    }
    QDragEnterEvent enter(inWindow, actions, data, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(proposed);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return TDragEnd::Refused;
    QDragMoveEvent move(inWindow, actions, data, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(proposed);
    QApplication::sendEvent(target, &move);
    if (!move.isAccepted())
        return TDragEnd::Refused;
    // Never a move: the source would delete what it dropped.
    if (move.dropAction() != Qt::CopyAction) {
        qWarning("drop action %d", int(move.dropAction()));
        return TDragEnd::Refused;
    }
    QDropEvent drop(QPointF(inWindow), actions, data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(proposed);
    QApplication::sendEvent(target, &drop);
    if (!drop.isAccepted() || drop.dropAction() != Qt::CopyAction)
        return TDragEnd::Refused;
    return TDragEnd::Accepted;
}

} // namespace

class tst_uMainDrop : public QObject, private TMainWindowFixture {
    Q_OBJECT

private:
    // The window after opening `path` with the Open command, from a loaded
    // picture, answering `boxes` boxes.
    void AfterOpen(const QString& before, const QString& path, int boxes, TWindowState& state) {
        auto w = MakeWindow();
        ModalHelper modal;
        Open(*w, modal, before);
        modal.Clear();
        Open(*w, modal, path, boxes);
        QCOMPARE(modal.Pending(), 0);
        state = StateOf(*w, modal);
    }
    // The same, reached by dropping `data` instead.
    void AfterDrop(const QString& before, const QMimeData* data, int boxes, TWindowState& state) {
        auto w = MakeWindow();
        ModalHelper modal;
        Open(*w, modal, before);
        QVERIFY(w->FLoaded);
        modal.Clear();
        for (int i = 0; i < boxes; ++i)
            modal.ExpectBox(QStringLiteral("OK"));
        QCOMPARE(DragAndDrop(*w, data), TDragEnd::Accepted);
        // The command runs once the drop has ended; it starts by leaving the
        // earlier picture.
        QTRY_VERIFY(w->windowTitle() != QStringLiteral("Zorvane - [before.jpg]"));
        QTRY_COMPARE(modal.Pending(), 0);
        state = StateOf(*w, modal);
    }

private slots:
    void init() { Init(); }
    void cleanup() { Cleanup(); }

    // Every part of the window leaves drops to the window itself.
    void windowTakesDrops() {
        auto w = MakeWindow();
        QVERIFY(w->acceptDrops());
        QWidget* viewport = w->scrScroll->viewport();
        const QList<QWidget*> parts = {viewport,      w->pntPaint,  w->scrScroll,
                                       w->tbrToolBar, w->stsStatus, w->stsPanels[1]};
        for (QWidget* part : parts) {
            const QPoint centre = part->mapTo(w.get(), part->rect().center());
            QCOMPARE(DropTargetAt(w.get(), centre), w.get());
        }
    }

    // A file opens exactly as the Open command opens it, whatever happens.
    void dropFile_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file at all
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<bool>("several"); // another file dropped after it
        const QByteArray good = EncodeJpeg(Pattern(300, 400));
        QTest::newRow("jpeg") << good << true << 0 << false;
        QTest::newRow("jpeg exactly the frame")
            << EncodeJpeg(Pattern(240, 320)) << true << 0 << false;
        QTest::newRow("too small") << EncodeJpeg(Pattern(239, 320)) << true << 1 << false;
        QTest::newRow("not a jpeg") << QByteArray("BM a bitmap, not a JPEG") << true << 1 << false;
        QTest::newRow("empty file") << QByteArray() << true << 1 << false;
        QTest::newRow("huge header") << WithDeclaredSize(good, 65500, 65500) << true << 1 << false;
        QTest::newRow("missing file") << QByteArray() << false << 1 << false;
        // Of several files the first is opened.
        QTest::newRow("first of several files") << good << true << 0 << true;
    }
    void dropFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, exists);
        QFETCH(int, boxes);
        QFETCH(bool, several);
        const QString before = PictureFile(QStringLiteral("before.jpg"), 480, 640);
        const QString path = Path(QStringLiteral("dropped.jpg"));
        if (exists)
            WriteFile(path, bytes);
        QStringList paths{path};
        if (several)
            paths << PictureFile(QStringLiteral("second.jpg"), 500, 500);
        TWindowState opened, dropped;
        AfterOpen(before, path, boxes, opened);
        std::unique_ptr<QMimeData> data(FileUrls(paths));
        AfterDrop(before, data.get(), boxes, dropped);
        if (QTest::currentTestFailed())
            return;
        CompareStates(dropped, opened);
        if (boxes == 0)
            QCOMPARE(dropped.Title, QStringLiteral("Zorvane - [dropped.jpg]"));
    }

    // Picture data without a file is taken as Paste takes the clipboard's.
    void dropPicture_data() {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QString>("how");
        QImage alpha(300, 400, QImage::Format_ARGB32);
        alpha.fill(qRgba(0, 0, 255, 128));
        QTest::newRow("image object") << Pattern(300, 400) << "object";
        QTest::newRow("transparent image object") << alpha << "object";
        QTest::newRow("PNG bytes") << Pattern(320, 480) << "png";
        QTest::newRow("PNG bytes beside a web address") << Pattern(320, 480) << "png+web";
        QTest::newRow("too small") << Pattern(240, 319) << "object";
    }
    void dropPicture() {
        QFETCH(QImage, image);
        QFETCH(QString, how);
        const QString before = PictureFile(QStringLiteral("before.jpg"), 480, 640);
        const int boxes = image.width() < 240 || image.height() < 320 ? 1 : 0;

        TWindowState pasted;
        {
            auto w = MakeWindow();
            ModalHelper modal;
            Open(*w, modal, before);
            modal.Clear();
            QGuiApplication::clipboard()->setImage(image);
            QTRY_VERIFY(w->actEditPaste->isEnabled());
            for (int i = 0; i < boxes; ++i)
                modal.ExpectBox(QStringLiteral("OK"));
            w->actEditPaste->trigger();
            QCOMPARE(modal.Pending(), 0);
            pasted = StateOf(*w, modal);
            QGuiApplication::clipboard()->clear();
        }
        auto data = std::make_unique<QMimeData>();
        if (how == QLatin1String("object")) {
            data->setImageData(image);
        } else {
            data->setData(QStringLiteral("image/png"), PngBytes(image));
            if (how == QLatin1String("png+web"))
                data->setUrls({QUrl(QStringLiteral("https://example.org/picture.png"))});
        }
        TWindowState dropped;
        AfterDrop(before, data.get(), boxes, dropped);
        if (QTest::currentTestFailed())
            return;
        CompareStates(dropped, pasted);
        if (boxes == 0)
            QCOMPARE(pasted.Title, QStringLiteral("Zorvane - [クリップボードより貼り付け]"));
    }

    // Picture data that cannot be read: Paste's message, from the empty state.
    void dropUnreadablePicture() {
        const QString before = PictureFile(QStringLiteral("before.jpg"), 480, 640);
        auto data = std::make_unique<QMimeData>();
        data->setData(QStringLiteral("image/png"), QByteArray("\x89PNG not really"));
        TWindowState dropped;
        AfterDrop(before, data.get(), 1, dropped);
        QCOMPARE(dropped.Boxes.size(), 1);
        QCOMPARE(dropped.Boxes[0].Caption, QStringLiteral("Zorvane"));
        QCOMPARE(dropped.Boxes[0].Text, QStringLiteral("未対応のクリップボード データです."));
        QVERIFY(!dropped.Loaded);
        QCOMPARE(dropped.Title, QStringLiteral("Zorvane"));
        QCOMPARE(dropped.Panel, QSize(480, 640));
    }

    // A drag with nothing to open, or one that may only move its data, is
    // refused while it is over the window, and the picture stays.
    void dropRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("text") << "text";
        QTest::newRow("web address") << "web";
        QTest::newRow("web address first, then a file") << "web+file";
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("file, move only") << "move";
    }
    void dropRefused() {
        QFETCH(QString, kind);
        const QString file = PictureFile(QStringLiteral("other.jpg"), 300, 400);
        auto data = std::make_unique<QMimeData>();
        Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        if (kind == QLatin1String("text"))
            data->setText(QStringLiteral("just text"));
        else if (kind == QLatin1String("web"))
            data->setUrls({QUrl(QStringLiteral("https://example.org/a.jpg"))});
        else if (kind == QLatin1String("web+file"))
            data->setUrls(
                {QUrl(QStringLiteral("https://example.org/a.jpg")), QUrl::fromLocalFile(file)});
        else if (kind == QLatin1String("move")) {
            data->setUrls({QUrl::fromLocalFile(file)});
            actions = Qt::MoveAction;
        }
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("before.jpg"), 480, 640);
        const TWindowState loaded = StateOf(*w, modal);
        QCOMPARE(DragAndDrop(*w, data.get(), actions), TDragEnd::Refused);
        // A drop sent all the same changes nothing either.
        const QPoint centre =
            w->scrScroll->viewport()->mapTo(w.get(), w->scrScroll->viewport()->rect().center());
        QDropEvent drop(QPointF(centre), actions, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &drop);
        QVERIFY(!drop.isAccepted());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        CompareStates(StateOf(*w, modal), loaded);
        QCOMPARE(loaded.Title, QStringLiteral("Zorvane - [before.jpg]"));
    }
};

QTEST_MAIN(tst_uMainDrop)
#include "tst_uMainDrop.moc"
