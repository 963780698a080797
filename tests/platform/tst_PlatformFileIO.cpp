// The one file writer: replaced through a copy only where that keeps the
// file what it was, written in place otherwise, and never over a node that is
// not a regular file; and the system's own texts in its messages.

#include "AppError.h"
#include "FileIO.h"
#include "SystemErrorText.h"
#include "TestFiles.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

QString CannotCreate(const QString& path, const QString& reason) {
    return QStringLiteral("ファイル \"%1\". %2 を作成できません")
        .arg(QFileInfo(path).absoluteFilePath(), reason);
}

QString CannotOpen(const QString& path, const QString& reason) {
    return QStringLiteral("ファイル \"%1\". %2 は開けません")
        .arg(QFileInfo(path).absoluteFilePath(), reason);
}

const QString kWriteFailed = QStringLiteral("ストリームへの書き込みエラー");
const QString kNotRegular = QStringLiteral("通常のファイルではありません");

QString ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const AppError& e) {
        return e.Message();
    }
    return {};
}

QString WriteError(const QString& path, const QByteArray& data) {
    return ErrorOf([&] { WriteWholeFile(path, data.constData(), data.size()); });
}

QByteArray Content(int size, int seed) {
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 31 + seed);
    return data;
}

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

struct stat StatOf(const QString& path) {
    struct stat st {};
    if (::stat(Native(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

struct stat LinkStatOf(const QString& path) {
    struct stat st {};
    if (::lstat(Native(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// Every name in the folder, hidden ones included: a temporary file left
// behind shows up here.
QStringList Names(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool Root() {
    return ::geteuid() == 0;
}

// Runs body in a child process and hands back the bytes it returns. The
// child leaves through _exit, so nothing of the test's own state is torn down
// twice. A child that could not start its case returns "SKIP:" and the reason.
QByteArray InChild(const std::function<QByteArray()>& body) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "SKIP:no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "SKIP:no fork";
    if (child == 0) {
        ::close(fds[0]);
        const QByteArray out = body();
        qsizetype done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(fds[1], out.constData() + done, size_t(out.size() - done));
            if (n <= 0)
                ::_exit(1);
            done += n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "FAIL:child ended abnormally";
    return out;
}

// A private mount namespace of its own, so the child can mount small file
// systems that no other process sees. An ordinary user gets one inside a user
// namespace, where it is root.
QString EnterMountNamespace() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("cannot make a mount namespace: %1").arg(std::strerror(errno));
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return QStringLiteral("cannot make a user namespace: %1").arg(std::strerror(errno));
        const auto put = [](const char* file, const QByteArray& text) {
            QFile f(QString::fromLatin1(file));
            return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        };
        if (!put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", QByteArray("0 ") + QByteArray::number(uid) + " 1") ||
            !put("/proc/self/gid_map", QByteArray("0 ") + QByteArray::number(gid) + " 1"))
            return QStringLiteral("cannot map the user into its namespace");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("cannot make the mounts private: %1").arg(std::strerror(errno));
    return {};
}

// Becomes the unprivileged user nobody, for whom access rights hold.
QString BecomeNobody() {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        return QStringLiteral("cannot become nobody: %1").arg(std::strerror(errno));
    return {};
}

// What a case in a child process saw.
struct TOutcome {
    QString Error;
    QByteArray Content;
    QStringList Names;
    bool SameNode = false;
};

QByteArray Pack(const TOutcome& outcome) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << outcome.Error << outcome.Content << outcome.Names << outcome.SameNode;
    return "DONE:" + bytes;
}

TOutcome Unpack(const QByteArray& bytes) {
    TOutcome outcome;
    QDataStream in(bytes.mid(5));
    in >> outcome.Error >> outcome.Content >> outcome.Names >> outcome.SameNode;
    return outcome;
}

bool JapaneseLocaleInstalled() {
    const locale_t japanese = ::newlocale(LC_MESSAGES_MASK, "ja_JP.UTF-8", locale_t(nullptr));
    if (japanese == locale_t(nullptr))
        return false;
    ::freelocale(japanese);
    return true;
}

} // namespace

// Each child case reports back in one of three ways.
#define TAKE_OUTCOME(result, outcome)                                                              \
    do {                                                                                           \
        if ((result).startsWith("SKIP:"))                                                          \
            QSKIP(qPrintable(QString::fromUtf8((result).mid(5))));                                 \
        QVERIFY2((result).startsWith("DONE:"), (result).constData());                              \
        (outcome) = Unpack(result);                                                                \
    } while (false)

class tst_PlatformFileIO : public QObject {
    Q_OBJECT

private slots:
    void init();

    void overwriteKeepsTheFile_data();
    void overwriteKeepsTheFile();
    void refusesNodesThatAreNotFiles_data();
    void refusesNodesThatAreNotFiles();
    void smallFileSystem_data();
    void smallFileSystem();
    void writableFileInReadOnlyFolder();
    void messagesCarryTheSystemText_data();
    void messagesCarryTheSystemText();

    void japaneseSystemTexts_data();
    void japaneseSystemTexts();
    void systemTextFallback_data();
    void systemTextFallback();

private:
    std::unique_ptr<QTemporaryDir> FDir;
    [[nodiscard]] QString Path(const QString& name) const { return FDir->filePath(name); }
};

void tst_PlatformFileIO::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

// --- which way the file is written ---------------------------------------

void tst_PlatformFileIO::overwriteKeepsTheFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("replaced"); // a new node under the name, else the old one rewritten
    QTest::addColumn<bool>("asRoot");   // needs the rights of root to set up
    QTest::newRow("single link: replaced, mode kept") << "plain" << 0640 << true << false;
    QTest::newRow("hard link: both names see it") << "hard link" << 0644 << false << false;
    QTest::newRow("symbolic link: stays a link") << "symlink" << 0600 << true << false;
    QTest::newRow("mode 444 as root") << "plain" << 0444 << true << true;
    QTest::newRow("another user's file as root") << "other owner" << 0640 << true << true;
}

void tst_PlatformFileIO::overwriteKeepsTheFile() {
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(bool, replaced);
    QFETCH(bool, asRoot);
    if (asRoot && !Root())
        QSKIP("only root can overwrite a read-only file or own another user's");

    const QString real = Path("picture.jpg");
    QVERIFY(WriteFileBytes(real, Content(12000, 1)));
    QStringList names = {"picture.jpg"};
    QString written = real;
    if (kind == "hard link") {
        QCOMPARE(::link(Native(real).constData(), Native(Path("copy.jpg")).constData()), 0);
        names << "copy.jpg";
    } else if (kind == "symlink") {
        written = Path("link.jpg");
        QCOMPARE(::symlink("picture.jpg", Native(written).constData()), 0);
        names << "link.jpg";
    } else if (kind == "other owner") {
        QCOMPARE(::chown(Native(real).constData(), kNobody, kNobody), 0);
    }
    QCOMPARE(::chmod(Native(real).constData(), mode_t(mode)), 0);
    const struct stat before = StatOf(real);

    const QByteArray data = Content(9000, 7);
    QCOMPARE(WriteError(written, data), QString());

    for (const QString& name : names)
        QCOMPARE(ReadFileBytes(Path(name)), data);
    const struct stat after = StatOf(real);
    QVERIFY(S_ISREG(after.st_mode));
    QCOMPARE(after.st_mode & 07777, mode_t(mode));
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_nlink, before.st_nlink);
    QCOMPARE(after.st_ino != before.st_ino, replaced);
    if (kind == "symlink")
        QVERIFY(S_ISLNK(LinkStatOf(written).st_mode));
    names.sort();
    QCOMPARE(Names(FDir->path()), names);
}

void tst_PlatformFileIO::refusesNodesThatAreNotFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << "pipe";
    QTest::newRow("socket") << "socket";
    QTest::newRow("device") << "device";
}

void tst_PlatformFileIO::refusesNodesThatAreNotFiles() {
    QFETCH(QString, kind);
    QString node = Path("node.jpg");
    int reader = -1;
    if (kind == "pipe") {
        QCOMPARE(::mkfifo(Native(node).constData(), 0600), 0);
        // A reader, so that a writer that opened the pipe anyway would not
        // block, and what it wrote could be seen.
        reader = ::open(Native(node).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
    } else if (kind == "socket") {
        reader = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(reader >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = Native(node);
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(reader, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    } else if (::mknod(Native(node).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        // No right to make a device here: the system's own null device,
        // which an ordinary user could not replace anyway.
        node = QStringLiteral("/dev/null");
    }
    const struct stat before = LinkStatOf(node);

    const QString error = WriteError(node, Content(5000, 3));
    const struct stat after = LinkStatOf(node);
    if (reader >= 0) {
        char byte = 0;
        const ssize_t got = kind == "pipe" ? ::read(reader, &byte, 1) : 0;
        ::close(reader);
        QVERIFY2(got <= 0, "bytes arrived in the pipe");
    }
    QCOMPARE(error, CannotCreate(node, kNotRegular));
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_rdev, before.st_rdev);
    QCOMPARE(Names(FDir->path()),
             node.startsWith(FDir->path()) ? QStringList{"node.jpg"} : QStringList());
}

void tst_PlatformFileIO::smallFileSystem_data() {
    QTest::addColumn<QString>("options"); // of the tmpfs mounted for the case
    QTest::addColumn<int>("oldSize");     // -1: no file yet
    QTest::addColumn<int>("newSize");
    QTest::addColumn<bool>("bindMounted"); // another file is mounted over the name
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("sameNode");
    // 16 KiB holds the 12000-byte file and one more page, not a second copy.
    QTest::newRow("room for one copy: written in place")
        << "size=16k" << 12000 << 9000 << false << false << true;
    QTest::newRow("room for both copies: replaced")
        << "size=64k" << 12000 << 9000 << false << false << false;
    QTest::newRow("no room even in place: old file kept")
        << "size=16k" << 12000 << 20000 << false << true << true;
    QTest::newRow("no inode for a copy: written in place")
        << "size=64k,nr_inodes=2" << 100 << 200 << false << false << true;
    QTest::newRow("new file that does not fit: none left")
        << "size=16k" << -1 << 20000 << false << true << false;
    QTest::newRow("file mounted over its name: written in place")
        << "size=64k" << 3000 << 2000 << true << false << true;
}

void tst_PlatformFileIO::smallFileSystem() {
    QFETCH(QString, options);
    QFETCH(int, oldSize);
    QFETCH(int, newSize);
    QFETCH(bool, bindMounted);
    QFETCH(bool, fails);
    QFETCH(bool, sameNode);
    const QString mountPoint = Path("card");
    QVERIFY(QDir().mkdir(mountPoint));
    const QString file = mountPoint + "/picture.jpg";
    const QString source = mountPoint + "/source.jpg";
    const QByteArray old = Content(qMax(oldSize, 0), 5);
    const QByteArray data = Content(newSize, 9);

    const QByteArray result = InChild([&]() -> QByteArray {
        const QString refused = EnterMountNamespace();
        if (!refused.isEmpty())
            return "SKIP:" + refused.toUtf8();
        if (::mount("tmpfs", Native(mountPoint).constData(), "tmpfs", 0,
                    options.toLatin1().constData()) != 0)
            return "SKIP:cannot mount a tmpfs: " + QByteArray(std::strerror(errno));
        if (bindMounted) {
            if (!WriteFileBytes(source, old) || !WriteFileBytes(file, {}) ||
                ::mount(Native(source).constData(), Native(file).constData(), nullptr, MS_BIND,
                        nullptr) != 0)
                return "FAIL:cannot mount a file over another";
        } else if (oldSize >= 0 && !WriteFileBytes(file, old)) {
            return "FAIL:cannot write the old file";
        }
        const ino_t before = StatOf(file).st_ino;
        TOutcome outcome;
        outcome.Error = WriteError(file, data);
        outcome.Content = ReadFileBytes(file);
        outcome.Names = Names(mountPoint);
        outcome.SameNode = oldSize >= 0 && StatOf(file).st_ino == before;
        return Pack(outcome);
    });
    TOutcome outcome;
    TAKE_OUTCOME(result, outcome);

    QCOMPARE(outcome.Error, fails ? kWriteFailed : QString());
    QCOMPARE(outcome.Content, fails ? old : data);
    QStringList names;
    if (!fails || oldSize >= 0)
        names << "picture.jpg";
    if (bindMounted)
        names << "source.jpg";
    QCOMPARE(outcome.Names, names);
    QCOMPARE(outcome.SameNode, sameNode);
}

void tst_PlatformFileIO::writableFileInReadOnlyFolder() {
    // A folder the user may not create files in, holding a file he may write.
    const QString folder = Path("box");
    QVERIFY(QDir().mkdir(folder));
    const QString file = folder + "/picture.jpg";
    QVERIFY(WriteFileBytes(file, Content(4000, 2)));
    if (Root()) {
        // The folder stays root's; nobody gets the file and a way to it.
        QCOMPARE(::chmod(Native(FDir->path()).constData(), 0755), 0);
        QCOMPARE(::chown(Native(file).constData(), kNobody, kNobody), 0);
    } else {
        QCOMPARE(::chmod(Native(folder).constData(), 0555), 0);
    }
    const ino_t before = StatOf(file).st_ino;
    const QByteArray data = Content(3000, 4);

    const QByteArray result = InChild([&]() -> QByteArray {
        if (Root()) {
            const QString refused = BecomeNobody();
            if (!refused.isEmpty())
                return "SKIP:" + refused.toUtf8();
        }
        if (::access(Native(folder).constData(), W_OK) == 0)
            return "SKIP:the folder is writable all the same";
        TOutcome outcome;
        outcome.Error = WriteError(file, data);
        return Pack(outcome);
    });
    TOutcome outcome;
    TAKE_OUTCOME(result, outcome);
    QVERIFY(::chmod(Native(folder).constData(), 0755) == 0);

    QCOMPARE(outcome.Error, QString());
    QCOMPARE(ReadFileBytes(file), data);
    QCOMPARE(StatOf(file).st_ino, before);
    QCOMPARE(Names(folder), QStringList{"picture.jpg"});
}

// --- the system's texts --------------------------------------------------

void tst_PlatformFileIO::messagesCarryTheSystemText_data() {
    QTest::addColumn<bool>("write"); // else read
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("error");
    const QString longName = QString(300, QLatin1Char('n'));
    for (const bool write : {true, false}) {
        const char* way = write ? "write" : "read";
        QTest::addRow("%s: missing folder", way) << write << "missing/x.jpg" << ENOENT;
        QTest::addRow("%s: folder is a file", way) << write << "file.jpg/x.jpg" << ENOTDIR;
        QTest::addRow("%s: name of a folder", way) << write << "folder.jpg" << EISDIR;
        QTest::addRow("%s: name too long", way) << write << longName << ENAMETOOLONG;
        QTest::addRow("%s: link to itself", way) << write << "loop.jpg" << ELOOP;
    }
}

void tst_PlatformFileIO::messagesCarryTheSystemText() {
    QFETCH(bool, write);
    QFETCH(QString, name);
    QFETCH(int, error);
    QVERIFY(WriteFileBytes(Path("file.jpg"), "old"));
    QVERIFY(QDir().mkdir(Path("folder.jpg")));
    QCOMPARE(::symlink("loop.jpg", Native(Path("loop.jpg")).constData()), 0);
    const QStringList names = Names(FDir->path());
    const QString path = Path(name);

    const QString text = SystemErrorText(error);
    if (write) {
        QCOMPARE(WriteError(path, Content(100, 1)), CannotCreate(path, text));
    } else {
        QCOMPARE(ErrorOf([&] { (void)ReadWholeFile(path); }), CannotOpen(path, text));
    }
    QCOMPARE(Names(FDir->path()), names);
    QCOMPARE(ReadFileBytes(Path("file.jpg")), QByteArray("old"));
    QVERIFY(QDir(Path("folder.jpg")).isEmpty());
    if (JapaneseLocaleInstalled() && qEnvironmentVariableIsEmpty("LANGUAGE"))
        QVERIFY2(text != SystemErrorText(error, "C"), qPrintable(text));
}

void tst_PlatformFileIO::japaneseSystemTexts_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text"); // glibc 2.36's Japanese translation
    QTest::newRow("ENOENT") << ENOENT << "そのようなファイルやディレクトリはありません";
    QTest::newRow("EACCES") << EACCES << "許可がありません";
    QTest::newRow("EISDIR") << EISDIR << "ディレクトリです";
    QTest::newRow("ENOTDIR") << ENOTDIR << "ディレクトリではありません";
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << "ファイル名が長すぎます";
    QTest::newRow("ELOOP") << ELOOP << "シンボリックリンクの階層が多すぎます";
    QTest::newRow("ENOSPC") << ENOSPC << "デバイスに空き領域がありません";
}

void tst_PlatformFileIO::japaneseSystemTexts() {
    QFETCH(int, error);
    QFETCH(QString, text);
    if (!JapaneseLocaleInstalled())
        QSKIP("the ja_JP.UTF-8 locale is not installed (scripts/setup.sh makes it)");
    if (!qEnvironmentVariableIsEmpty("LANGUAGE") && !qgetenv("LANGUAGE").startsWith("ja"))
        QSKIP("LANGUAGE in the environment chooses another language for system texts");
    const QString got = SystemErrorText(error);
    QCOMPARE(got, text);
    QVERIFY(got != QString::fromLatin1(std::strerror(error)));
}

void tst_PlatformFileIO::systemTextFallback_data() {
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<int>("error");
    QTest::newRow("locale not installed") << QByteArray("xx_XX.UTF-8") << ENOENT;
    QTest::newRow("locale not installed, other error") << QByteArray("xx_XX.UTF-8") << EACCES;
#if defined(EHWPOISON)
    // An error glibc 2.36 has no Japanese text for.
    QTest::newRow("no translation") << QByteArray("ja_JP.UTF-8") << int(EHWPOISON);
#endif
}

void tst_PlatformFileIO::systemTextFallback() {
    QFETCH(QByteArray, locale);
    QFETCH(int, error);
    if (locale.startsWith("ja") && !JapaneseLocaleInstalled())
        QSKIP("the ja_JP.UTF-8 locale is not installed (scripts/setup.sh makes it)");
    const QString plain = QString::fromLocal8Bit(std::strerror(error));
    QVERIFY(!plain.isEmpty());
    QCOMPARE(SystemErrorText(error, locale.constData()), plain);
}

QTEST_GUILESS_MAIN(tst_PlatformFileIO)
#include "tst_PlatformFileIO.moc"
