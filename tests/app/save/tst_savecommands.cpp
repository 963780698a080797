// The two save commands of the main window, driven as a user drives them: a
// picture pasted, the frame placed, the command triggered, its dialog and the
// boxes answered through ModalHelper; the written files decoded again.

#include "ErrorGuard.h"
#include "FileIO.h"
#include "FileSaveAs.h"
#include "JpegCodec.h"
#include "JpegExport.h"
#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "SaveDialogProbe.h"
#include "SaveNames.h"
#include "SystemErrorText.h"
#include "TaviImgLib.h"
#include "TestFiles.h"
#include "TestPictures.h"
#include "uMain.h"
#include "uSettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTest>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

Q_DECLARE_METATYPE(TRect)

namespace {

const QString kSaved = QStringLiteral("保存完了しました。");
const QString kSavedInFour = QStringLiteral("４分割保存完了しました。");
const QString kNoFit = QStringLiteral("圧縮してもサイズが小さくなりませんので保存できません.");
const QString kBadMode = QStringLiteral("ファイル名オプションが不正.");
constexpr int kLargeCap = 1048576;

// Grey levels with sharp steps between neighbours, so a rectangle shifted by
// one pixel no longer matches, while JPEG at quality 100 keeps them almost
// exactly.
int Texture(int x, int y) {
    return 70 + (x * 37 + y * 91) % 117;
}

QRgb Tinted(int x, int y, const std::array<int, 3>& tint) {
    const int g = Texture(x, y);
    return qRgb(g + tint[0], g + tint[1], g + tint[2]);
}

// Each quarter of the frame at (left, top) gets its own flat tint over the
// texture; the rest of the picture is untinted. A tint added to all three
// channels alike keeps chroma flat inside a quarter, so subsampling does
// not blur it.
const std::array<std::array<int, 3>, 4> kTints = {{
    {60, -50, -50}, // top-left: red
    {-50, 60, -50}, // top-right: green
    {-50, -50, 60}, // bottom-left: blue
    {60, 60, -50},  // bottom-right: yellow
}};

QImage QuarteredPicture(int width, int height, int left, int top) {
    QImage image(width, height, QImage::Format_RGB32);
    const std::array<TRect, 4> quarters = QuarterRects(left, top);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::array<int, 3> tint{0, 0, 0};
            for (std::size_t i = 0; i < quarters.size(); ++i)
                if (quarters[i].Contains(x, y))
                    tint = kTints[i];
            image.setPixel(x, y, Tinted(x, y, tint));
        }
    return image;
}

QImage TexturePicture(int width, int height) {
    return QuarteredPicture(width, height, -1000, 0);
}

// Flat quarters, except `noisy` (0..3), which is filled with random colours
// that no quality brings under a cap the flat ones meet at quality 100.
QImage FlatWithNoisyQuarter(int left, int top, int noisy) {
    QImage image(300, 400, QImage::Format_RGB32);
    image.fill(qRgb(128, 128, 128));
    const std::array<TRect, 4> quarters = QuarterRects(left, top);
    QRandomGenerator random(4711);
    for (std::size_t i = 0; i < quarters.size(); ++i) {
        const TRect& q = quarters[i];
        for (int y = q.Top; y < q.Bottom; ++y)
            for (int x = q.Left; x < q.Right; ++x)
                image.setPixel(x, y,
                               int(i) == noisy ? (random.generate() | 0xff000000u)
                                               : qRgb(128 + kTints[i][0], 128 + kTints[i][1],
                                                      128 + kTints[i][2]));
    }
    return image;
}

// What the rectangle of the picture holds, white outside the picture; built
// here pixel by pixel rather than with the code under test.
QImage Expected(const QImage& picture, const TRect& r) {
    QImage image(r.Width(), r.Height(), QImage::Format_RGB32);
    for (int y = 0; y < r.Height(); ++y)
        for (int x = 0; x < r.Width(); ++x) {
            const int px = r.Left + x;
            const int py = r.Top + y;
            image.setPixel(x, y,
                           picture.rect().contains(px, py) ? picture.pixel(px, py)
                                                           : qRgb(255, 255, 255));
        }
    return image;
}

// JPEG at quality 100 of these pictures stays within this of the source.
constexpr int kTolerance = 8;

QStringList FilesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The set-up of every test is TMainWindowFixture's.
class tst_SaveCommands : public QObject, private TMainWindowFixture {
    Q_OBJECT

private:
    static bool IsLoadedWith(const TfMain& w, const QImage& picture, const TRect& frame) {
        return w.Loaded() && PaintBox(w)->Bitmap() == picture && Frame(w)->GetBoundsRect() == frame;
    }

    // Triggers `action`, types `path` into its dialog and answers the box
    // that follows with OK.
    static void Run(TFileSaveAs* action, ModalHelper& modal, const QString& path) {
        modal.ExpectFileDialog(path);
        modal.ExpectBox(QStringLiteral("OK"));
        action->trigger();
    }

    static void VerifyOneBox(const ModalHelper& modal, const QString& caption, int icon,
                             const QString& text) {
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(modal.Boxes().size(), 1);
        const SeenBox& box = modal.Boxes().first();
        QCOMPARE(box.Caption, caption);
        QCOMPARE(box.Icon, icon);
        QCOMPARE(box.Text, text);
        QCOMPARE(box.Buttons, QStringList{QStringLiteral("OK")});
    }
    static void VerifyInformation(const ModalHelper& modal, const QString& text) {
        VerifyOneBox(modal, QStringLiteral("情報"), QMessageBox::Information, text);
    }
    static void VerifyError(const ModalHelper& modal, const QString& text) {
        VerifyOneBox(modal, QStringLiteral("Zorvane"), QMessageBox::Critical, text);
    }

private slots:
    void init() { Init(); }
    void cleanup() { Cleanup(); }

    // --- Save --------------------------------------------------------------

    void saveFrame() {
        const QImage picture = TexturePicture(200, 150);
        const TRect frame{5, 7, 105, 87};
        auto w = LoadedWindow(picture, frame, kLargeCap, 0);
        QVERIFY(IsLoadedWith(*w, picture, frame));
        QVERIFY(Part<TFileSaveAs>(*w, "actFileSave")->isEnabled());

        ModalHelper modal;
        Run(Part<TFileSaveAs>(*w, "actFileSave"), modal, Path(QStringLiteral("wall.jpg")));
        VerifyInformation(modal, kSaved);
        QCOMPARE(FilesIn(Folder()), QStringList{QStringLiteral("wall.jpg")});
        const QImage saved = DecodedFile(Path(QStringLiteral("wall.jpg")));
        QCOMPARE(saved.size(), QSize(100, 80));
        QVERIFY2(MaxDifference(saved, Expected(picture, frame)) <= kTolerance,
                 qPrintable(QString::number(MaxDifference(saved, Expected(picture, frame)))));
        // The rectangle one pixel off in any direction does not match.
        const std::array<std::pair<int, int>, 4> shifts{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
        for (const auto& [dx, dy] : shifts)
            QVERIFY(MaxDifference(saved, Expected(picture, frame.Offset(dx, dy))) > 3 * kTolerance);

        // The command changes nothing in the window.
        QVERIFY(IsLoadedWith(*w, picture, frame));
        QCOMPARE(w->MaxFileSize(), kLargeCap);
    }

    // The bytes written are exactly those of the highest quality that fits.
    void savedBytesAreTheFittingAttempt_data() {
        QTest::addColumn<int>("capFrom100"); // cap relative to the quality-100 size
        QTest::addColumn<int>("expectedQuality");
        QTest::newRow("cap above quality 100") << 1000 << 100;
        QTest::newRow("cap equal to quality 100") << 0 << 100;
        QTest::newRow("one byte below quality 100") << -1 << -1;
        QTest::newRow("half of quality 100") << -50 << -1;
    }
    void savedBytesAreTheFittingAttempt() {
        QFETCH(int, capFrom100);
        QFETCH(int, expectedQuality);
        const QImage picture = TexturePicture(160, 120);
        const TRect frame{20, 10, 120, 90};
        const QImage crop = picture.copy(frame.ToQRect());
        JpegEncoder reference(crop);
        const qint64 size100 = reference.Encode(100);
        const qint64 cap = capFrom100 == -50 ? size100 / 2 : size100 + capFrom100;

        // The highest quality whose encoding fits, found here on its own.
        int quality = 100;
        while (reference.Encode(quality) > cap)
            --quality;
        QVERIFY(quality >= 1);
        if (expectedQuality > 0)
            QCOMPARE(quality, expectedQuality);
        else
            QVERIFY(quality < 100);
        const QByteArray want = EncodedFile(reference);

        auto w = LoadedWindow(picture, frame, qint32(cap), 0);
        QVERIFY(IsLoadedWith(*w, picture, frame));
        ModalHelper modal;
        Run(Part<TFileSaveAs>(*w, "actFileSave"), modal, Path(QStringLiteral("cap.jpg")));
        VerifyInformation(modal, kSaved);
        const QByteArray saved = ReadFileBytes(Path(QStringLiteral("cap.jpg")));
        QVERIFY(saved.size() <= cap);
        QCOMPARE(saved.size(), want.size());
        QVERIFY(saved == want);
    }

    // Rectangles at the picture's edges, and one reaching past them, which the
    // frame itself never does (it stays inside the picture), so the window's
    // picture and cap go to the save step with it directly.
    void saveRectangles_data() {
        QTest::addColumn<TRect>("rect");
        QTest::addColumn<bool>("throughCommand");
        // The picture is 200 x 150.
        QTest::newRow("touching right and bottom") << TRect{100, 70, 200, 150} << true;
        QTest::newRow("touching left and top") << TRect{0, 0, 100, 80} << true;
        QTest::newRow("whole picture") << TRect{0, 0, 200, 150} << true;
        QTest::newRow("past right and bottom") << TRect{150, 110, 250, 190} << false;
        QTest::newRow("past left and top") << TRect{-30, -20, 70, 60} << false;
        QTest::newRow("wholly outside") << TRect{300, 300, 340, 330} << false;
    }
    void saveRectangles() {
        QFETCH(TRect, rect);
        QFETCH(bool, throughCommand);
        const QImage picture = TexturePicture(200, 150);
        const TRect frame = throughCommand ? rect : TRect{0, 0, 100, 80};
        auto w = LoadedWindow(picture, frame, kLargeCap, 0);
        QVERIFY(IsLoadedWith(*w, picture, frame));
        const QString path = Path(QStringLiteral("edge.jpg"));
        if (throughCommand) {
            ModalHelper modal;
            Run(Part<TFileSaveAs>(*w, "actFileSave"), modal, path);
            VerifyInformation(modal, kSaved);
        } else {
            const std::vector<std::uint8_t> bytes =
                JpegToSave(PaintBox(*w)->Bitmap(), rect, w->MaxFileSize());
            WriteWholeFile(path, reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        }
        const QImage saved = DecodedFile(path);
        QCOMPARE(saved.size(), QSize(rect.Width(), rect.Height()));
        const int difference = MaxDifference(saved, Expected(picture, rect));
        QVERIFY2(difference <= kTolerance, qPrintable(QString::number(difference)));
        QVERIFY(PaintBox(*w)->Bitmap() == picture);
    }

    // A file of the chosen name is replaced without a question.
    void saveOverwrites() {
        const QImage picture = TexturePicture(200, 150);
        const TRect frame{0, 0, 100, 80};
        const QString path = Path(QStringLiteral("old.jpg"));
        QVERIFY(WriteFileBytes(path, QByteArray(100000, 'x')));
        auto w = LoadedWindow(picture, frame, kLargeCap, 0);
        ModalHelper modal;
        Run(Part<TFileSaveAs>(*w, "actFileSave"), modal, path); // the watchdog reports any question
        VerifyInformation(modal, kSaved);
        QVERIFY(ReadFileBytes(path).startsWith("\xFF\xD8"));
        QVERIFY(ReadFileBytes(path).size() < 100000);
        QVERIFY(MaxDifference(DecodedFile(path), Expected(picture, frame)) <= kTolerance);
        QCOMPARE(FilesIn(Folder()), QStringList{QStringLiteral("old.jpg")});
    }

    // No quality fits: nothing written, an existing file keeps its content.
    void saveNothingFits_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("existing file") << true;
    }
    void saveNothingFits() {
        QFETCH(bool, existing);
        const QString path = Path(QStringLiteral("small.jpg"));
        if (existing)
            QVERIFY(WriteFileBytes(path, "old content"));
        auto w = LoadedWindow(TexturePicture(200, 150), TRect{0, 0, 100, 80}, 10, 0);
        ModalHelper modal;
        Run(Part<TFileSaveAs>(*w, "actFileSave"), modal, path);
        VerifyError(modal, kNoFit);
        QCOMPARE(QFile::exists(path), existing);
        if (existing)
            QCOMPARE(ReadFileBytes(path), QByteArray("old content"));
        QCOMPARE(FilesIn(Folder()).size(), existing ? 1 : 0);
        QVERIFY(w->Loaded());
    }

    // Files that cannot be created: the system's reason in the error box,
    // nothing left behind, an existing file unchanged.
    void saveCannotCreate_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder that is a file") << "under a file";
        QTest::newRow("missing folder") << "missing folder";
        QTest::newRow("read-only folder") << "read-only folder";
        QTest::newRow("read-only existing file") << "read-only file";
    }
    void saveCannotCreate() {
        QFETCH(QString, kind);
        QString path;
        QString folder = Folder();
        if (kind == QLatin1String("under a file")) {
            // Fails for every user, root included: a file is no folder.
            QVERIFY(WriteFileBytes(Path(QStringLiteral("notes.txt")), "a file"));
            path = Path(QStringLiteral("notes.txt/wall.jpg"));
        } else if (kind == QLatin1String("missing folder")) {
            path = Path(QStringLiteral("nowhere/wall.jpg"));
        } else if (kind == QLatin1String("read-only folder")) {
            folder = Path(QStringLiteral("locked"));
            QVERIFY(QDir(Folder()).mkdir(QStringLiteral("locked")));
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            path = Path(QStringLiteral("locked/wall.jpg"));
            if (QFileInfo(folder).isWritable()) {
                QFile::setPermissions(folder,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("permission bits do not stop this user (root) from writing");
            }
        } else {
            path = Path(QStringLiteral("kept.jpg"));
            QVERIFY(WriteFileBytes(path, "old content"));
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
            if (QFileInfo(path).isWritable()) {
                QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
                QSKIP("permission bits do not stop this user (root) from writing");
            }
        }
        const QStringList before = FilesIn(folder);

        auto w = LoadedWindow(TexturePicture(200, 150), TRect{0, 0, 100, 80}, kLargeCap, 0);
        ModalHelper modal;
        Run(Part<TFileSaveAs>(*w, "actFileSave"), modal, path);
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(modal.Boxes().size(), 1);
        const SeenBox& box = modal.Boxes().first();
        QCOMPARE(box.Caption, QStringLiteral("Zorvane"));
        QCOMPARE(box.Icon, int(QMessageBox::Critical));
        const QString start =
            QStringLiteral("ファイル \"%1\". ").arg(QDir::toNativeSeparators(path));
        const QString end = QStringLiteral(" を作成できません.");
        QVERIFY2(box.Text.startsWith(start) && box.Text.endsWith(end), qPrintable(box.Text));
        // Between the two stands the system's own reason.
        QVERIFY(box.Text.size() > start.size() + end.size());

        QCOMPARE(FilesIn(folder), before);
        if (kind == QLatin1String("read-only file")) {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            QCOMPARE(ReadFileBytes(path), QByteArray("old content"));
        }
        if (kind == QLatin1String("read-only folder"))
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A name longer than the folder allows, typed into either command's
    // dialog and confirmed with Return: the dialog closes, and the error
    // names the first file that could not be created and the system's reason.
    void saveNameTooLong_data() {
        QTest::addColumn<bool>("inFour");
        QTest::newRow("save") << false;
        QTest::newRow("save in four") << true;
    }
    void saveNameTooLong() {
        QFETCH(bool, inFour);
        const QString name = QString(252, QLatin1Char('s')) + QStringLiteral(".jpg");
        QCOMPARE(QFile::encodeName(name).size(), 256);
        // The four-way save's first file carries its quarter's suffix too.
        const QString first =
            inFour ? DividedFileNames(QDir::toNativeSeparators(Path(name)), 0)[0] : Path(name);
        auto w = LoadedWindow(TexturePicture(300, 400), TRect{0, 0, 240, 320}, kLargeCap, 0);
        TFileSaveAs* action = inFour ? Part<TFileSaveAs>(*w, "actFileSaveAsDivide")
                                     : Part<TFileSaveAs>(*w, "actFileSave");
        QVERIFY(action->isEnabled());
        ModalHelper modal;
        bool closedByReturn = false;
        modal.ExpectModal(TypeNameAndReturn(name, closedByReturn));
        modal.ExpectBox(QStringLiteral("OK"));
        action->trigger();
        QVERIFY(closedByReturn);
        VerifyError(modal,
                    QStringLiteral("ファイル \"%1\". %2 を作成できません.")
                        .arg(QDir::toNativeSeparators(first), SystemErrorText(ENAMETOOLONG)));
        QVERIFY(FilesIn(Folder()).isEmpty());
        QVERIFY(w->Loaded());
    }

    // --- the dialogs of the two commands -----------------------------------

    void dialogsAndRememberedNames() {
        auto w = LoadedWindow(TexturePicture(300, 400), TRect{0, 0, 240, 320}, kLargeCap, 1);
        QVERIFY(Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->isEnabled());
        QVERIFY(Part<TFileSaveAs>(*w, "actFileSave")->Dialog() !=
                Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->Dialog());

        ModalHelper modal;
        TDialogSeen save1;
        TDialogSeen divide1;
        modal.ExpectModal(SeeAndCancel(save1));
        Part<TFileSaveAs>(*w, "actFileSave")->trigger();
        modal.ExpectModal(SeeAndCancel(divide1));
        Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(save1.title, QStringLiteral("保存"));
        QCOMPARE(divide1.title,
                 QStringLiteral("４分割して保存（先頭ファイル名を入力してください）"));
        for (const TDialogSeen* s : {&save1, &divide1}) {
            QCOMPARE(s->filters, QStringList{QStringLiteral("JPEGファイル(*.jpg)")});
            QVERIFY2(s->name.isEmpty(), qPrintable(s->name));
        }
        // Cancelling wrote nothing and showed nothing.
        QVERIFY(modal.Boxes().isEmpty());
        QVERIFY(FilesIn(Folder()).isEmpty());

        Run(Part<TFileSaveAs>(*w, "actFileSave"), modal, Path(QStringLiteral("one.jpg")));
        Run(Part<TFileSaveAs>(*w, "actFileSaveAsDivide"), modal, Path(QStringLiteral("four.jpg")));
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(modal.Boxes().size(), 2);
        QCOMPARE(modal.Boxes()[0].Text, kSaved);
        QCOMPARE(modal.Boxes()[1].Text, kSavedInFour);

        TDialogSeen save2;
        TDialogSeen divide2;
        modal.ExpectModal(SeeAndCancel(save2));
        Part<TFileSaveAs>(*w, "actFileSave")->trigger();
        modal.ExpectModal(SeeAndCancel(divide2));
        Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(save2.name, QStringLiteral("one.jpg"));
        QCOMPARE(divide2.name, QStringLiteral("four.jpg"));
        QCOMPARE(Part<TFileSaveAs>(*w, "actFileSave")->FileName(), Path(QStringLiteral("one.jpg")));
        QCOMPARE(Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->FileName(),
                 Path(QStringLiteral("four.jpg")));
    }

    // --- Save divided in four ----------------------------------------------

    void saveInFour_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("typed");
        // Files for the top-left, top-right, bottom-left, bottom-right quarters.
        QTest::addColumn<QStringList>("names");

        QTest::newRow("mode 0") << 0 << "wall.jpg"
                                << QStringList{"wall_1-1-04.jpg", "wall_2-1-04.jpg",
                                               "wall_1-2-04.jpg", "wall_2-2-04.jpg"};
        QTest::newRow("mode 1") << 1 << "wall.jpg"
                                << QStringList{"wall_1.jpg", "wall_2.jpg", "wall_3.jpg",
                                               "wall_4.jpg"};
        QTest::newRow("mode 2") << 2 << "wall.jpg"
                                << QStringList{"wall_1.jpg", "wall_3.jpg", "wall_2.jpg",
                                               "wall_4.jpg"};
        QTest::newRow("typed extension kept")
            << 0 << "wall.big.jpeg"
            << QStringList{"wall.big_1-1-04.jpeg", "wall.big_2-1-04.jpeg", "wall.big_1-2-04.jpeg",
                           "wall.big_2-2-04.jpeg"};
        QTest::newRow("default extension added")
            << 1 << "wall" << QStringList{"wall_1.jpg", "wall_2.jpg", "wall_3.jpg", "wall_4.jpg"};
        QTest::newRow("Japanese name")
            << 2 << "壁紙.jpg"
            << QStringList{"壁紙_1.jpg", "壁紙_3.jpg", "壁紙_2.jpg", "壁紙_4.jpg"};
    }
    void saveInFour() {
        QFETCH(int, mode);
        QFETCH(QString, typed);
        QFETCH(QStringList, names);
        const QImage picture = QuarteredPicture(300, 400, 10, 20);
        const TRect frame{10, 20, 250, 340};
        auto w = LoadedWindow(picture, frame, kLargeCap, mode);
        QVERIFY(IsLoadedWith(*w, picture, frame));
        QVERIFY(Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->isEnabled());

        ModalHelper modal;
        Run(Part<TFileSaveAs>(*w, "actFileSaveAsDivide"), modal, Path(typed));
        VerifyInformation(modal, kSavedInFour);

        // Exactly the four files; the confirmed name itself is not written.
        QStringList sorted = names;
        sorted.sort();
        QCOMPARE(FilesIn(Folder()), sorted);
        const std::array<TRect, 4> quarters = {TRect{10, 20, 130, 180}, TRect{130, 20, 250, 180},
                                               TRect{10, 180, 130, 340}, TRect{130, 180, 250, 340}};
        for (int i = 0; i < 4; ++i) {
            const QImage saved = DecodedFile(Path(names[i]));
            QCOMPARE(saved.size(), QSize(120, 160));
            for (int j = 0; j < 4; ++j) {
                const int difference = MaxDifference(saved, Expected(picture, quarters[j]));
                if (i == j)
                    QVERIFY2(difference <= kTolerance, qPrintable(names[i] + QStringLiteral(": ") +
                                                                  QString::number(difference)));
                else
                    QVERIFY2(difference > 3 * kTolerance, qPrintable(names[i]));
            }
            // Not shifted by a pixel either.
            QVERIFY(MaxDifference(saved, Expected(picture, quarters[i].Offset(1, 0))) >
                    3 * kTolerance);
            QVERIFY(MaxDifference(saved, Expected(picture, quarters[i].Offset(0, 1))) >
                    3 * kTolerance);
        }
        QVERIFY(IsLoadedWith(*w, picture, frame));
    }

    // Existing files of the derived names are overwritten without a question;
    // the file of the confirmed name is left as it is.
    void saveInFourOverwrites() {
        const QStringList names{"wall_1-1-04.jpg", "wall_2-1-04.jpg", "wall_1-2-04.jpg",
                                "wall_2-2-04.jpg"};
        QVERIFY(WriteFileBytes(Path(QStringLiteral("wall.jpg")), "chosen"));
        QVERIFY(WriteFileBytes(Path(names[1]), "old top-right"));
        QVERIFY(WriteFileBytes(Path(names[2]), "old bottom-left"));
        const QImage picture = QuarteredPicture(300, 400, 0, 0);
        auto w = LoadedWindow(picture, TRect{0, 0, 240, 320}, kLargeCap, 0);
        ModalHelper modal;
        Run(Part<TFileSaveAs>(*w, "actFileSaveAsDivide"), modal, Path(QStringLiteral("wall.jpg")));
        VerifyInformation(modal, kSavedInFour);
        QCOMPARE(ReadFileBytes(Path(QStringLiteral("wall.jpg"))), QByteArray("chosen"));
        const std::array<TRect, 4> quarters = QuarterRects(0, 0);
        for (int i = 0; i < 4; ++i)
            QVERIFY2(MaxDifference(DecodedFile(Path(names[i])), Expected(picture, quarters[i])) <=
                         kTolerance,
                     qPrintable(names[i]));
    }

    // A quarter that no quality fits ends the command there: the quarters
    // before it are written, it and those after it are not, and files that
    // already had their names keep their content. Moving the failing quarter
    // round shows the order of writing, which is the same in every mode.
    void saveInFourFailingQuarter_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("noisy"); // quarter that does not fit
        QTest::addColumn<bool>("existing");
        for (int mode = 0; mode < 3; ++mode)
            for (int noisy = 0; noisy < 4; ++noisy)
                for (const bool existing : {false, true})
                    QTest::addRow("mode %d, quarter %d%s", mode, noisy,
                                  existing ? ", files exist" : "")
                        << mode << noisy << existing;
    }
    void saveInFourFailingQuarter() {
        QFETCH(int, mode);
        QFETCH(int, noisy);
        QFETCH(bool, existing);
        const std::array<QString, 4> names = DividedFileNames(Path(QStringLiteral("w.jpg")), mode);
        if (existing)
            for (const QString& name : names)
                QVERIFY(WriteFileBytes(name, "old"));
        const QImage picture = FlatWithNoisyQuarter(30, 40, noisy);
        const std::array<TRect, 4> quarters = QuarterRects(30, 40);
        // A cap the flat quarters meet at quality 100 and the noisy one at no
        // quality (checked here, so that the test proves what it says).
        constexpr qint64 cap = 1200;
        for (int i = 0; i < 4; ++i) {
            JpegEncoder encoder(picture.copy(quarters[i].ToQRect()));
            if (i == noisy)
                QVERIFY(encoder.Encode(1) > cap);
            else
                QVERIFY(encoder.Encode(100) <= cap);
        }

        auto w = LoadedWindow(picture, TRect{30, 40, 270, 360}, cap, mode);
        ModalHelper modal;
        Run(Part<TFileSaveAs>(*w, "actFileSaveAsDivide"), modal, Path(QStringLiteral("w.jpg")));
        VerifyError(modal, kNoFit);
        for (int i = 0; i < 4; ++i) {
            const QString& name = names[i];
            if (i < noisy) {
                QVERIFY2(MaxDifference(DecodedFile(name), Expected(picture, quarters[i])) <=
                             kTolerance,
                         qPrintable(name));
                QVERIFY(QFileInfo(name).size() <= cap);
            } else if (existing) {
                QCOMPARE(ReadFileBytes(name), QByteArray("old"));
            } else {
                QVERIFY2(!QFile::exists(name), qPrintable(name));
            }
        }
        QCOMPARE(FilesIn(Folder()).size(), existing ? 4 : noisy);
        QVERIFY(w->Loaded());
    }

    void saveInFourBadMode_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("3") << 3;
        QTest::newRow("-1") << -1;
    }
    // No settings file gives the window such a mode (it reads as 0), so the
    // four-way save's plan gets it with the window's frame, under the error
    // guard the command runs its step in.
    void saveInFourBadMode() {
        QFETCH(int, mode);
        auto w =
            LoadedWindow(QuarteredPicture(300, 400, 0, 0), TRect{0, 0, 240, 320}, kLargeCap, 0);
        ModalHelper modal;
        modal.ExpectBox(QStringLiteral("OK"));
        Guard([&] {
            (void)DividedSavePlan(Frame(*w)->GetBoundsRect(), mode,
                                  QDir::toNativeSeparators(Path(QStringLiteral("wall.jpg"))));
        });
        VerifyError(modal, kBadMode);
        QVERIFY(FilesIn(Folder()).isEmpty());
    }

    // A folder where the first quarter cannot be created: the error names that
    // file, and nothing is written.
    void saveInFourCannotCreate() {
        QVERIFY(WriteFileBytes(Path(QStringLiteral("notes.txt")), "a file"));
        auto w =
            LoadedWindow(QuarteredPicture(300, 400, 0, 0), TRect{0, 0, 240, 320}, kLargeCap, 0);
        ModalHelper modal;
        Run(Part<TFileSaveAs>(*w, "actFileSaveAsDivide"), modal,
            Path(QStringLiteral("notes.txt/wall.jpg")));
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(modal.Boxes().size(), 1);
        const QString first =
            QDir::toNativeSeparators(Path(QStringLiteral("notes.txt/wall_1-1-04.jpg")));
        QVERIFY2(modal.Boxes().first().Text.startsWith(QStringLiteral("ファイル \"") + first),
                 qPrintable(modal.Boxes().first().Text));
        QCOMPARE(FilesIn(Folder()), QStringList{QStringLiteral("notes.txt")});
    }
};

QTEST_MAIN(tst_SaveCommands)
#include "tst_savecommands.moc"
