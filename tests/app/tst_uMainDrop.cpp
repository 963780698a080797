// Files and pictures dropped on the main window: a JPEG file must leave the
// window exactly as the Open command leaves it, a file of another picture
// format or picture data as Paste leaves it for the same picture; a drop
// that brings no picture keeps the current one, and a drag whose types show
// that it brings nothing usable is refused.

#include "ErrorGuard.h"
#include "JpegCodec.h"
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
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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
    return {w.windowTitle(),  w.StatusText(0),       w.StatusText(1), w.Loaded(),
            Panel(w)->size(), PaintBox(w)->Bitmap(), modal.Boxes()};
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

QByteArray EncodedAs(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qWarning("cannot write %s", format);
    return bytes;
}

QByteArray PngBytes(const QImage& image) {
    return EncodedAs(image, "PNG");
}

// A PPM file whose header declares width x height over a few bytes of
// data: what a small hand-made file can claim.
QByteArray PpmDeclaring(int width, int height) {
    return QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1() + "rgb";
}

enum class TDragEnd { Accepted, Refused };

// Drags `data` over the middle of the view and drops it there, with the
// events Qt sends: enter, move, drop. Refused drags are not dropped. The
// window owns nothing of `data`, as with a real drag; the caller frees it.
TDragEnd DragAndDrop(TfMain& w, const QMimeData* data,
                     Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction,
                     Qt::DropAction proposed = Qt::MoveAction) {
    QWidget* viewport = Scroll(w)->viewport();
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
    // The window after pasting `image` from the clipboard, from a loaded
    // picture, answering `boxes` boxes.
    void AfterPaste(const QString& before, const QImage& image, int boxes, TWindowState& state) {
        auto w = MakeWindow();
        ModalHelper modal;
        Open(*w, modal, before);
        modal.Clear();
        QGuiApplication::clipboard()->setImage(image);
        QTRY_VERIFY(Part<QAction>(*w, "actEditPaste")->isEnabled());
        for (int i = 0; i < boxes; ++i)
            modal.ExpectBox(QStringLiteral("OK"));
        Part<QAction>(*w, "actEditPaste")->trigger();
        QCOMPARE(modal.Pending(), 0);
        state = StateOf(*w, modal);
        QGuiApplication::clipboard()->clear();
    }
    // The same, reached by dropping `data` instead; `loaded` is the window
    // just before the drop.
    void AfterDrop(const QString& before, const QMimeData* data, int boxes, TWindowState& state,
                   TWindowState* loaded = nullptr) {
        auto w = MakeWindow();
        ModalHelper modal;
        Open(*w, modal, before);
        QVERIFY(w->Loaded());
        modal.Clear();
        if (loaded != nullptr)
            *loaded = StateOf(*w, modal);
        for (int i = 0; i < boxes; ++i)
            modal.ExpectBox(QStringLiteral("OK"));
        QCOMPARE(DragAndDrop(*w, data), TDragEnd::Accepted);
        // The command runs once the drop has ended.
        QCoreApplication::sendPostedEvents(w.get(), QEvent::MetaCall);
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
        QWidget* viewport = Scroll(*w)->viewport();
        const QList<QWidget*> parts = {viewport,
                                       PaintBox(*w),
                                       Scroll(*w),
                                       Part<QToolBar>(*w, "tbrToolBar"),
                                       Part<QStatusBar>(*w, "stsStatus"),
                                       StatusPanel(*w, 1)};
        for (QWidget* part : parts) {
            const QPoint centre = part->mapTo(w.get(), part->rect().center());
            QCOMPARE(DropTargetAt(w.get(), centre), w.get());
        }
    }

    // A JPEG file, by its content, opens exactly as the Open command opens
    // it, whatever happens and whatever its name.
    void dropFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<bool>("several"); // another file dropped after it
        const QByteArray good = EncodeJpeg(Pattern(300, 400));
        const QString jpg = QStringLiteral("dropped.jpg");
        QTest::newRow("jpeg") << jpg << good << 0 << false;
        QTest::newRow("jpeg exactly the frame")
            << jpg << EncodeJpeg(Pattern(240, 320)) << 0 << false;
        QTest::newRow("jpeg named .png") << QStringLiteral("dropped.png") << good << 0 << false;
        QTest::newRow("too small") << jpg << EncodeJpeg(Pattern(239, 320)) << 1 << false;
        QTest::newRow("huge header") << jpg << WithDeclaredSize(good, 65500, 65500) << 1 << false;
        QTest::newRow("damaged header") << jpg << good.left(40) << 1 << false;
        // Of several files the first is opened.
        QTest::newRow("first of several files") << jpg << good << 0 << true;
    }
    void dropFile() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, boxes);
        QFETCH(bool, several);
        const QString before = PictureFile(QStringLiteral("before.jpg"), 480, 640);
        const QString path = Path(name);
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
        QCOMPARE(dropped.Title, boxes == 0 ? QStringLiteral("Zorvane - [%1]").arg(name)
                                           : QStringLiteral("Zorvane"));
    }

    // A file of another picture format is taken as Paste takes the same
    // picture from the clipboard, and named in the caption as Open names a
    // file. The content decides, not the name.
    void dropPictureFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QImage alpha(300, 400, QImage::Format_ARGB32);
        alpha.fill(qRgba(0, 0, 255, 128));
        QTest::newRow("PNG") << "dropped.png" << PngBytes(Pattern(320, 480));
        QTest::newRow("BMP") << "dropped.bmp" << EncodedAs(Pattern(300, 400), "BMP");
        QTest::newRow("PPM") << "dropped.ppm" << EncodedAs(Pattern(240, 320), "PPM");
        // Qt's extra image formats, which the program's packages install.
        QTest::newRow("WebP") << "dropped.webp" << EncodedAs(Pattern(320, 400), "WEBP");
        QTest::newRow("TIFF") << "dropped.tiff" << EncodedAs(Pattern(330, 420), "TIFF");
        QTest::newRow("PNG named .jpg") << "dropped.jpg" << PngBytes(Pattern(320, 480));
        QTest::newRow("transparent PNG") << "dropped.png" << PngBytes(alpha);
        QTest::newRow("PNG too small") << "small.png" << PngBytes(Pattern(240, 319));
    }
    void dropPictureFile() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QImage picture = QImage::fromData(bytes);
        QVERIFY(!picture.isNull());
        const int boxes = picture.width() < 240 || picture.height() < 320 ? 1 : 0;
        const QString before = PictureFile(QStringLiteral("before.jpg"), 480, 640);
        const QString path = Path(name);
        WriteFile(path, bytes);

        TWindowState pasted, dropped;
        AfterPaste(before, picture, boxes, pasted);
        std::unique_ptr<QMimeData> data(FileUrls({path}));
        AfterDrop(before, data.get(), boxes, dropped);
        if (QTest::currentTestFailed())
            return;
        if (boxes == 0) {
            QCOMPARE(pasted.Title, QStringLiteral("Zorvane - [クリップボードより貼り付け]"));
            QCOMPARE(dropped.Title, QStringLiteral("Zorvane - [%1]").arg(name));
            pasted.Title = dropped.Title;
            QVERIFY(dropped.Loaded);
            QCOMPARE(dropped.Bitmap.size(), picture.size());
        }
        CompareStates(dropped, pasted);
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
        QTest::newRow("PNG bytes beside a folder") << Pattern(320, 480) << "png+folder";
        QTest::newRow("too small") << Pattern(240, 319) << "object";
    }
    void dropPicture() {
        QFETCH(QImage, image);
        QFETCH(QString, how);
        const QString before = PictureFile(QStringLiteral("before.jpg"), 480, 640);
        const int boxes = image.width() < 240 || image.height() < 320 ? 1 : 0;

        TWindowState pasted;
        AfterPaste(before, image, boxes, pasted);
        auto data = std::make_unique<QMimeData>();
        if (how == QLatin1String("object")) {
            data->setImageData(image);
        } else {
            data->setData(QStringLiteral("image/png"), PngBytes(image));
            if (how == QLatin1String("png+web"))
                data->setUrls({QUrl(QStringLiteral("https://example.org/picture.png"))});
            else if (how == QLatin1String("png+folder"))
                data->setUrls({QUrl::fromLocalFile(Folder())});
        }
        TWindowState dropped;
        AfterDrop(before, data.get(), boxes, dropped);
        if (QTest::currentTestFailed())
            return;
        CompareStates(dropped, pasted);
        if (boxes == 0)
            QCOMPARE(pasted.Title, QStringLiteral("Zorvane - [クリップボードより貼り付け]"));
    }

    // A drop that turns out to hold no picture the program can take shows
    // why in the application's error box and keeps the current picture: a
    // file gets the message Open gives for it, data Paste's.
    void dropNoPicture_data() {
        QTest::addColumn<bool>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QString unsupported = QStringLiteral("未対応のクリップボード データです");
        const QString tooLarge = JpegTooLargeMessage(30000, 30000);
        const QByteArray png = PngBytes(Pattern(320, 480));
        QTest::newRow("file, no picture")
            << true << QByteArray("BM a bitmap, not a JPEG") << JpegErrorMessage(53);
        QTest::newRow("file, empty") << true << QByteArray() << JpegErrorMessage(42);
        QTest::newRow("file, PNG cut short")
            << true << png.left(png.size() / 2) << JpegErrorMessage(53);
        QTest::newRow("file, PPM declaring 30000 x 30000")
            << true << PpmDeclaring(30000, 30000) << tooLarge;
        QTest::newRow("data, not PNG") << false << QByteArray("\x89PNG not really") << unsupported;
        QTest::newRow("data, no bytes") << false << QByteArray() << unsupported;
        QTest::newRow("data, PPM declaring 30000 x 30000")
            << false << PpmDeclaring(30000, 30000) << tooLarge;
    }
    void dropNoPicture() {
        QFETCH(bool, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const QString before = PictureFile(QStringLiteral("before.jpg"), 480, 640);
        std::unique_ptr<QMimeData> data;
        if (file) {
            const QString path = Path(QStringLiteral("dropped.png"));
            WriteFile(path, bytes);
            data.reset(FileUrls({path}));
        } else {
            data = std::make_unique<QMimeData>();
            data->setData(bytes.startsWith("P6") ? QStringLiteral("image/ppm")
                                                 : QStringLiteral("image/png"),
                          bytes);
        }
        TWindowState loaded, dropped;
        AfterDrop(before, data.get(), 1, dropped, &loaded);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(dropped.Boxes.size(), 1);
        QCOMPARE(dropped.Boxes[0].Caption, QStringLiteral("Zorvane"));
        QCOMPARE(dropped.Boxes[0].Text, ErrorDisplayText(message));
        dropped.Boxes.clear();
        CompareStates(dropped, loaded);
        QCOMPARE(dropped.Title, QStringLiteral("Zorvane - [before.jpg]"));
    }

    // Nothing is decoded while the dragging program waits for the drop's
    // answer: the window is unchanged when the drop returns, the data may go
    // with the drag, and the picture comes once the event loop runs.
    void decodedAfterDrop_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("title");
        QTest::newRow("PNG file") << "file"
                                  << "Zorvane - [dropped.png]";
        QTest::newRow("PNG bytes") << "png"
                                   << "Zorvane - [クリップボードより貼り付け]";
        QTest::newRow("image object") << "object"
                                      << "Zorvane - [クリップボードより貼り付け]";
        QTest::newRow("JPEG file") << "jpeg"
                                   << "Zorvane - [dropped.jpg]";
    }
    void decodedAfterDrop() {
        QFETCH(QString, how);
        QFETCH(QString, title);
        const QImage picture = Pattern(320, 480);
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("before.jpg"), 480, 640);
        const TWindowState loaded = StateOf(*w, modal);
        std::unique_ptr<QMimeData> data;
        if (how == QLatin1String("file") || how == QLatin1String("jpeg")) {
            const bool jpeg = how == QLatin1String("jpeg");
            const QString path =
                Path(jpeg ? QStringLiteral("dropped.jpg") : QStringLiteral("dropped.png"));
            WriteFile(path, jpeg ? EncodeJpeg(picture) : PngBytes(picture));
            data.reset(FileUrls({path}));
        } else {
            data = std::make_unique<QMimeData>();
            if (how == QLatin1String("object"))
                data->setImageData(picture);
            else
                data->setData(QStringLiteral("image/png"), PngBytes(picture));
        }
        QCOMPARE(DragAndDrop(*w, data.get()), TDragEnd::Accepted);
        data.reset(); // the drag is over; its data is gone
        CompareStates(StateOf(*w, modal), loaded);
        QTRY_COMPARE(w->windowTitle(), title);
        QVERIFY(w->Loaded());
        QCOMPARE(PaintBox(*w)->Bitmap().size(), picture.size());
        QCOMPARE(modal.Boxes().size(), 0);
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
        QTest::newRow("missing file") << "missing";
        QTest::newRow("folder") << "folder";
        QTest::newRow("device") << "device";
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("unreadable file") << "unreadable";
        QTest::newRow("image type without a reader") << "unknown image";
    }
    void dropRefused() {
        QFETCH(QString, kind);
        const QString file = PictureFile(QStringLiteral("other.jpg"), 300, 400);
        auto data = std::make_unique<QMimeData>();
        Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        if (kind == QLatin1String("text")) {
            data->setText(QStringLiteral("just text"));
        } else if (kind == QLatin1String("web")) {
            data->setUrls({QUrl(QStringLiteral("https://example.org/a.jpg"))});
        } else if (kind == QLatin1String("web+file")) {
            data->setUrls(
                {QUrl(QStringLiteral("https://example.org/a.jpg")), QUrl::fromLocalFile(file)});
        } else if (kind == QLatin1String("move")) {
            data->setUrls({QUrl::fromLocalFile(file)});
            actions = Qt::MoveAction;
        } else if (kind == QLatin1String("missing")) {
            data->setUrls({QUrl::fromLocalFile(Path(QStringLiteral("gone.jpg")))});
        } else if (kind == QLatin1String("folder")) {
            data->setUrls({QUrl::fromLocalFile(Folder()), QUrl::fromLocalFile(file)});
        } else if (kind == QLatin1String("device")) {
            data->setUrls({QUrl::fromLocalFile(QStringLiteral("/dev/zero"))});
        } else if (kind == QLatin1String("pipe")) {
            const QString pipe = Path(QStringLiteral("pipe.jpg"));
            QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
            data->setUrls({QUrl::fromLocalFile(pipe)});
        } else if (kind == QLatin1String("unreadable")) {
            if (::geteuid() == 0)
                QSKIP("every file is readable for the superuser");
            QVERIFY(QFile::setPermissions(file, QFileDevice::WriteOwner));
            data->setUrls({QUrl::fromLocalFile(file)});
        } else if (kind == QLatin1String("unknown image")) {
            data->setData(QStringLiteral("image/x-no-such-format"), QByteArray("bytes"));
        }
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("before.jpg"), 480, 640);
        const TWindowState loaded = StateOf(*w, modal);
        QCOMPARE(DragAndDrop(*w, data.get(), actions), TDragEnd::Refused);
        // A drop sent all the same changes nothing either.
        const QPoint centre =
            Scroll(*w)->viewport()->mapTo(w.get(), Scroll(*w)->viewport()->rect().center());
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
