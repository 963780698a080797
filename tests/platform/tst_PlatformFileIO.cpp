// Whole-file reading and the one file writer: replaced through a copy only
// where that keeps the file what it was, written in place otherwise, and
// never over a node that is not a regular file; and the system's own texts in
// its messages.

#include "FileIO.h"
#include "FileWriteCalls.h"
#include "RaisedMessage.h"
#include "SystemErrorText.h"
#include "TestFiles.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Used both as user id and as group id: the owner given to files, the identity a child process
// takes on, and the user named in the ACL entries. It has to be an id without root's rights, or
// the permission cases would prove nothing.
constexpr uid_t kNobody = 65534;

// Both expected-message helpers turn the path into an absolute one, because the messages show the
// full path even for a relative name. The two-argument arg() fills both places in one pass, so a
// path that itself contains "%2" is not expanded a second time.
QString CannotCreate(const QString& path, const QString& reason) {
    return QStringLiteral("ファイル \"%1\". %2 を作成できません")
        .arg(QFileInfo(path).absoluteFilePath(), reason);
}

QString CannotOpen(const QString& path, const QString& reason) {
    return QStringLiteral("ファイル \"%1\". %2 は開けません")
        .arg(QFileInfo(path).absoluteFilePath(), reason);
}

// Unlike the two messages above, this one names neither path nor reason, so a failed write looks
// the same whether the disk was full or a flush failed.
const QString kWriteFailed = QStringLiteral("ストリームへの書き込みエラー");
const QString kNotRegular = QStringLiteral("通常のファイルではありません");

// Gives an empty string when the write raised nothing, which is why the cases compare with
// QString() to assert success.
QString WriteError(const QString& path, const QByteArray& data) {
    return RaisedMessage([&] { WriteWholeFile(path, data.constData(), data.size()); });
}

// The bytes repeat after 256 positions, since 31 is odd. Seed 1 gives 1, 32, 63 and so on. Two
// seeds that differ by less than 256 give different bytes at every position, so even one old byte
// left among new ones makes a comparison fail. A negative size is not allowed; callers clamp it
// first.
QByteArray Content(int size, int seed) {
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 31 + seed);
    return data;
}

// The system calls need the name in the encoding Qt itself uses for files, so that both reach the
// same node. The result is a temporary at most call sites, and constData() on it is valid only
// until the end of that full expression.
QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

// Follows symbolic links. A failed call sets the mode to 0, which matches no file type, so S_ISREG
// on the result is false for a file that does not exist. Only the mode tells failure; the other
// fields mean nothing then.
struct stat StatOf(const QString& path) {
    struct stat st {};
    if (::stat(Native(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// Looks at the link itself instead of its target. The cases need this to show that a symbolic link
// is still a link after the write, which StatOf could not tell them.
struct stat LinkStatOf(const QString& path) {
    struct stat st {};
    if (::lstat(Native(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// Every name in the folder, hidden ones included: a temporary file left
// behind shows up here.
QStringList Names(const QString& folder) {
    // QDir::System matters here: without it Qt leaves out pipes, sockets, devices and links whose
    // target does not exist. The list comes back sorted by name, so a case must sort its own
    // expected names before comparing.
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
    // The child writes to fds[1] and the parent reads from fds[0]. What the body does to its own
    // process, such as changing user or mounting, ends with the child and leaves the test process
    // as it was.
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
        // A pipe may take fewer bytes than offered, so the loop goes on from where the last write
        // stopped. A failed write leaves with status 1, and the parent then drops whatever part
        // had already arrived.
        while (done < out.size()) {
            const ssize_t n = ::write(fds[1], out.constData() + done, size_t(out.size() - done));
            if (n <= 0)
                ::_exit(1);
            done += n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now; otherwise read would never see the end of
    // the data. Reading comes before waitpid on purpose: a child with more output than the pipe
    // holds would block in write while the parent waited for it to exit.
    QByteArray out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    // Only a normal exit with status 0 makes the bytes count. A child killed by a signal or
    // leaving with another status gives a "FAIL:" text, which TAKE_OUTCOME reports as a test
    // failure and not as a skip.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "FAIL:child ended abnormally";
    return out;
}

// A private mount namespace of its own, so the child can mount small file
// systems that no other process sees. An ordinary user gets one inside a user
// namespace, where it is root.
QString EnterMountNamespace() {
    // Both ids are read before unshare. Inside a new user namespace without a mapping the process
    // no longer sees its own ids, and the map lines below need the outside ones.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("cannot make a mount namespace: %1").arg(std::strerror(errno));
    } else {
        // An ordinary user may not make a mount namespace alone. Asking for the user namespace in
        // the same call gives the process the rights for the mount namespace that comes with it.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return QStringLiteral("cannot make a user namespace: %1").arg(std::strerror(errno));
        const auto put = [](const char* file, const QByteArray& text) {
            QFile f(QString::fromLatin1(file));
            return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        };
        // The order is the kernel's: an unprivileged process must deny setgroups before it may
        // write gid_map. A map line reads inside id, outside id, count, so "0 1000 1" makes user
        // 1000 appear as root and maps nobody else.
        if (!put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", QByteArray("0 ") + QByteArray::number(uid) + " 1") ||
            !put("/proc/self/gid_map", QByteArray("0 ") + QByteArray::number(gid) + " 1"))
            return QStringLiteral("cannot map the user into its namespace");
    }
    // A new mount namespace starts as a copy whose mounts may still be shared with the original.
    // Without this step a tmpfs mounted by the child could spread back to the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("cannot make the mounts private: %1").arg(std::strerror(errno));
    // An empty string means success here and in BecomeNobody; any other text is the reason the
    // caller passes on after "SKIP:".
    return {};
}

// Becomes the unprivileged user nobody, for whom access rights hold.
QString BecomeNobody() {
    // The user id goes last. Once setuid has given up root, the process may no longer change its
    // groups, and it would keep root's group rights.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        return QStringLiteral("cannot become nobody: %1").arg(std::strerror(errno));
    return {};
}

// What a case in a child process saw.
struct TOutcome {
    // Error is what WriteError returned, empty for success. The fields travel from child to parent
    // through Pack and Unpack, so a new field has to be added to both, in the same position.
    QString Error;
    QByteArray Content;
    QStringList Names;
    // True when the name still leads to the inode it had before the write, that is, the file was
    // rewritten in place. It stays false when there was no old file to compare with.
    bool SameNode = false;
};

// The "DONE:" prefix sets a finished case apart from "SKIP:" and "FAIL:" texts on the same pipe.
// The rest is binary QDataStream output and may contain zero bytes.
QByteArray Pack(const TOutcome& outcome) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << outcome.Error << outcome.Content << outcome.Names << outcome.SameNode;
    return "DONE:" + bytes;
}

TOutcome Unpack(const QByteArray& bytes) {
    TOutcome outcome;
    // Skips the five characters of "DONE:". The caller must have checked the prefix already, as
    // TAKE_OUTCOME does.
    QDataStream in(bytes.mid(5));
    in >> outcome.Error >> outcome.Content >> outcome.Names >> outcome.SameNode;
    return outcome;
}

// Asks the C library to load the locale and frees it at once. The process's own locale is not
// switched, so calling this between other checks does not change their texts.
bool JapaneseLocaleInstalled() {
    const locale_t japanese = ::newlocale(LC_MESSAGES_MASK, "ja_JP.UTF-8", locale_t(nullptr));
    if (japanese == locale_t(nullptr))
        return false;
    ::freelocale(japanese);
    return true;
}

// --- a disk that fails on purpose ------------------------------------------

// What the writer's system calls meet, set by a row of the fault table.
struct TFaultyDisk {
    // Bytes at offset Limit and beyond are refused with ENOSPC, as a quota or
    // a full disk refuses them; a write across it is cut short first. -1: no
    // limit.
    qint64 Limit = -1;
    // The limit spares the old file's own node: it holds the room its old
    // bytes take, only a second copy finds the disk full.
    bool SparesOldFile = false;
    // Inode of the target before the write, set by the test. FaultyPwrite compares it with the
    // node behind each descriptor to tell the old file from a copy.
    ino_t OldNode = 0;
    // This many flushes fail with EIO first; a device reports a lost write
    // once, the next flush succeeds.
    int FsyncFailures = 0;
    // Unlike FsyncFailures this is not used up: every truncation fails while it is set, including
    // the one that would put the old length back.
    bool TruncateFails = false;
    // Makes each attempt to set an extended attribute fail with EPERM, as for a copy that may not
    // carry what the old file has.
    bool AttributesFail = false;
    // Bytes went into a file other than the old one: the copy was tried.
    bool WroteCopy = false;
};

// Global because the replaced calls are plain functions with no room for a context argument. It
// keeps its state after TFaultyCalls is gone, so a test can still read WroteCopy once the real
// calls are back.
TFaultyDisk gDisk;

ino_t NodeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Takes the place of pwrite. With Limit 5000, a write of 9000 bytes at offset 0 is cut to 5000 and
// reported as such; the next one, at offset 5000, fails with ENOSPC. The writer therefore meets
// both a short write and an error, in that order.
ssize_t FaultyPwrite(int fd, const void* data, size_t size, off_t offset) {
    const bool oldFile = NodeOf(fd) == gDisk.OldNode;
    // Recorded before the limit is checked, so a copy whose very first write is refused still
    // counts as tried. The row with limit 0 relies on this.
    gDisk.WroteCopy = gDisk.WroteCopy || !oldFile;
    if (gDisk.Limit >= 0 && !(gDisk.SparesOldFile && oldFile)) {
        if (offset >= gDisk.Limit) {
            errno = ENOSPC;
            return -1;
        }
        // The offset is below Limit here, so the difference is positive and the cast to an
        // unsigned size cannot wrap.
        size = std::min(size, size_t(gDisk.Limit - offset));
    }
    return ::pwrite(fd, data, size, offset);
}

int FaultyFsync(int fd) {
    // Counts down and then lets real flushes through. With one failure the flush after the new
    // content fails, while a later flush, such as the one after putting old bytes back, can
    // succeed.
    if (gDisk.FsyncFailures > 0) {
        --gDisk.FsyncFailures;
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

int FaultyFtruncate(int fd, off_t length) {
    if (gDisk.TruncateFails) {
        errno = EIO;
        return -1;
    }
    return ::ftruncate(fd, length);
}

int FaultyFsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (gDisk.AttributesFail) {
        errno = EPERM;
        return -1;
    }
    return ::fsetxattr(fd, name, value, size, flags);
}

// The writer meets the faulty disk while this lives.
class TFaultyCalls {
public:
    // The old table is saved by the initializer, before the body replaces it. Assigning the whole
    // of gDisk also clears what an earlier row left, such as WroteCopy and the used-up flush
    // counter.
    explicit TFaultyCalls(const TFaultyDisk& disk) : FSaved(FileWriteCalls()) {
        gDisk = disk;
        // The braces fill the table by position, so the order must follow the members of
        // TFileWriteCalls.
        FileWriteCalls() = {&FaultyPwrite, &FaultyFsync, &FaultyFtruncate, &FaultyFsetxattr};
    }
    // A copy would put the saved table back a second time, perhaps while another faulty disk is in
    // use, so copying is ruled out.
    TFaultyCalls(const TFaultyCalls&) = delete;
    TFaultyCalls& operator=(const TFaultyCalls&) = delete;
    ~TFaultyCalls() { FileWriteCalls() = FSaved; }

private:
    TFileWriteCalls FSaved;
};

// What a fault may leave behind: KeepsOld is an error with the old content intact, WritesNew is
// success despite the fault, and Damaged is an error with a file that is neither the old nor the
// new content.
enum class TOutcomeKind { KeepsOld, WritesNew, Damaged };

QString Damaged(const QString& path) {
    return QStringLiteral("ファイル \"%1\" への書き込みに失敗し、元の内容に戻せませんでした。"
                          "ファイルは壊れています")
        .arg(QFileInfo(path).absoluteFilePath());
}

// --- extended attributes and ACLs ------------------------------------------

// A POSIX ACL as the kernel stores it in system.posix_acl_access or
// system.posix_acl_default: version 2, then (tag, permissions, id) entries
// in little-endian order, sorted by tag.
struct TAclEntry {
    // One entry takes eight bytes in the stored form: two for the tag, two for the permissions,
    // four for the id. Permissions use the usual bits, so 6 is read and write.
    quint16 Tag;
    quint16 Perm;
    quint32 Id;
};

constexpr quint16 kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
// Entries for the owner, the owning group, the mask and others name nobody in particular and carry
// this id. Only kUser entries here have a real one.
constexpr quint32 kNoId = 0xffffffff;

// Five entries give 4 + 5 * 8 = 44 bytes. Writing field by field keeps compiler padding out, and
// the byte order must be set because QDataStream writes big-endian by default. The function does
// not sort, so callers list the entries in tag order themselves.
QByteArray AclValue(std::initializer_list<TAclEntry> entries) {
    QByteArray value;
    QDataStream out(&value, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(2);
    for (const TAclEntry& e : entries)
        out << e.Tag << e.Perm << e.Id;
    return value;
}

// Read and write for the owner and for nobody, read for the group, and a
// mask that would let the group write: the group bits of the mode show the
// mask, so a copy that lost the ACL would let the whole group write.
QByteArray NobodyMayWrite() {
    return AclValue({{kUserObj, 6, kNoId},
                     {kUser, 6, kNobody},
                     {kGroupObj, 4, kNoId},
                     {kMask, 6, kNoId},
                     {kOther, 0, kNoId}});
}

// Every extended attribute of a file by name, values included; those the
// test process may read.
QMap<QByteArray, QByteArray> Attributes(const QString& path) {
    const QByteArray name = Native(path);
    QMap<QByteArray, QByteArray> attributes;
    // 64 KiB is the largest name list and the largest single value Linux hands out, so one call
    // with a buffer of this size is enough for either.
    QByteArray list(65536, '\0');
    const ssize_t n = ::listxattr(name.constData(), list.data(), size_t(list.size()));
    // An error and a file without attributes both give an empty map, so a case that expects
    // attributes has to check that one is really there first.
    if (n <= 0)
        return attributes;
    list.truncate(n);
    // The kernel ends every name with a zero byte, so "a\0b\0" splits into "a", "b" and an empty
    // piece, which the loop skips.
    for (const QByteArray& key : list.split('\0')) {
        if (key.isEmpty())
            continue;
        QByteArray value(65536, '\0');
        const ssize_t got =
            ::getxattr(name.constData(), key.constData(), value.data(), size_t(value.size()));
        // An attribute that is listed but cannot be read still gets an entry. Comparing two maps
        // then shows whether its name was lost, though not whether its value changed.
        attributes.insert(key, got >= 0 ? value.left(got) : QByteArray("<unreadable>"));
    }
    return attributes;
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

// Qt Test calls the private slots in turn. A slot ending in _data fills the rows for the slot of
// the same name, and init gives each row a fresh folder, so no row sees another's files. Most
// cases set up a node, write through WriteError, then compare message, content, inode and folder
// listing: the inode tells a replaced file from a rewritten one, the listing shows a forgotten
// temporary file. Cases that need another user or their own mounts run the write in a child
// process.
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

    void readWholeFile();
    void readWholeFileFailures_data();
    void readWholeFileFailures();
    void readWholeFileOddFiles();
    void writeWholeFile_data();
    void writeWholeFile();
    void writeFailuresKeepOldFile_data();
    void writeFailuresKeepOldFile();
    void writeFailsOnFullDisk();
    void permissionsAsUser_data();
    void permissionsAsUser();

    void writeFaults_data();
    void writeFaults();
    void copyKeepsAttributes_data();
    void copyKeepsAttributes();
    void linkToMissingFile_data();
    void linkToMissingFile();

private:
    std::unique_ptr<QTemporaryDir> FDir;
    [[nodiscard]] QString Path(const QString& name) const { return FDir->filePath(name); }
    [[nodiscard]] QStringList Leftovers(const QString& keep) const;
};

void tst_PlatformFileIO::init() {
    // Assigning the new folder destroys the old QTemporaryDir, which deletes its folder with
    // everything in it. A case that takes rights away from a subfolder has to give them back, or
    // that deletion may fail.
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

// Lists files only, not folders, so cases that make subfolders can use it where Names would report
// them too. What remains after removing the expected name is something the writer left behind.
QStringList tst_PlatformFileIO::Leftovers(const QString& keep) const {
    QStringList names = QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeAll(keep);
    return names;
}

// --- which way the file is written ---------------------------------------

void tst_PlatformFileIO::overwriteKeepsTheFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("replaced"); // a new node under the name, else the old one rewritten
    QTest::addColumn<bool>("asRoot");   // needs the rights of root to set up
    QTest::newRow("single link: replaced, mode kept") << "plain" << 0640 << true << false;
    // Renaming a copy over one name would leave the second name with the old content, so a file
    // with two links has to be rewritten in place.
    QTest::newRow("hard link: both names see it") << "hard link" << 0644 << false << false;
    // The new node belongs to the target; the link must neither be replaced by a file nor change
    // where it points.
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
        // The target is relative, so it is resolved from the folder that holds the link and not
        // from the current folder of the test.
        QCOMPARE(::symlink("picture.jpg", Native(written).constData()), 0);
        names << "link.jpg";
    } else if (kind == "other owner") {
        QCOMPARE(::chown(Native(real).constData(), kNobody, kNobody), 0);
    }
    // The mode is set last because mode 0444 would otherwise be in force while the file is still
    // being prepared.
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
    // The count stays 2 for the hard link row and 1 for the others. A copy renamed over one of two
    // names would show up here as 1.
    QCOMPARE(after.st_nlink, before.st_nlink);
    // A copy exists beside the old file until it takes over the name, so the two cannot share an
    // inode number. Different numbers prove a replacement, equal ones a rewrite in place.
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
        // The strict comparison leaves at least one byte of the zeroed address after the name, so
        // the path stays zero-terminated.
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        // Binding is what creates the socket node in the folder. Nobody listens on it; the case
        // only needs the node to exist.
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
        // With nothing written, the read returns 0 or fails at once, as the descriptor does not
        // block. One byte is enough to show that the writer opened the pipe. It has to be read
        // before the close, which would discard it.
        const ssize_t got = kind == "pipe" ? ::read(reader, &byte, 1) : 0;
        ::close(reader);
        QVERIFY2(got <= 0, "bytes arrived in the pipe");
    }
    QCOMPARE(error, CannotCreate(node, kNotRegular));
    // Mode, inode and device number together show that the node was neither replaced by a regular
    // file nor recreated as a similar one.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_rdev, before.st_rdev);
    // When the system's null device stood in for a made one, the test folder was never used and
    // must be empty.
    QCOMPARE(Names(FDir->path()),
             node.startsWith(FDir->path()) ? QStringList{"node.jpg"} : QStringList());
}

// tmpfs hands out whole pages. With 4 KiB pages, size=16k is four: the 12000-byte file takes
// three, a 9000-byte copy needs three more and finds one, while 9000 bytes in place fit. 20000
// bytes need five pages and fit neither way.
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
    // The root folder of the tmpfs uses one inode and the old file the other, so creating a copy
    // fails although there is plenty of room for its bytes.
    QTest::newRow("no inode for a copy: written in place")
        << "size=64k,nr_inodes=2" << 100 << 200 << false << false << true;
    QTest::newRow("new file that does not fit: none left")
        << "size=16k" << -1 << 20000 << false << true << false;
    // A name that is a mount point cannot be renamed over, so replacement is refused even with
    // space to spare.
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

    // The tmpfs exists only in the child's mount namespace and goes away with it. Everything about
    // the result must therefore be read inside the child and sent back; from outside, the folder
    // looks empty. The QtTest checks are left to the parent, since a failure noted in the child
    // would be lost.
    const QByteArray result = InChild([&]() -> QByteArray {
        const QString refused = EnterMountNamespace();
        if (!refused.isEmpty())
            return "SKIP:" + refused.toUtf8();
        if (::mount("tmpfs", Native(mountPoint).constData(), "tmpfs", 0,
                    options.toLatin1().constData()) != 0)
            return "SKIP:cannot mount a tmpfs: " + QByteArray(std::strerror(errno));
        if (bindMounted) {
            // A bind mount needs an existing target, so an empty file is made under the name
            // first. The mount then hides it, and the name shows the content of source.jpg.
            if (!WriteFileBytes(source, old) || !WriteFileBytes(file, {}) ||
                ::mount(Native(source).constData(), Native(file).constData(), nullptr, MS_BIND,
                        nullptr) != 0)
                return "FAIL:cannot mount a file over another";
        } else if (oldSize >= 0 && !WriteFileBytes(file, old)) {
            return "FAIL:cannot write the old file";
        }
        // Taken after any bind mount, so it is the inode visible under the name. For a row without
        // an old file the value means nothing, and SameNode ignores it.
        const ino_t before = StatOf(file).st_ino;
        TOutcome outcome;
        outcome.Error = WriteError(file, data);
        outcome.Content = ReadFileBytes(file);
        outcome.Names = Names(mountPoint);
        outcome.SameNode = oldSize >= 0 && StatOf(file).st_ino == before;
        return Pack(outcome);
    });
    TOutcome outcome;
    // TAKE_OUTCOME is a macro because QSKIP and QVERIFY2 return from the function they stand in.
    // Inside a helper function they would end only the helper and let the case run on.
    TAKE_OUTCOME(result, outcome);

    QCOMPARE(outcome.Error, fails ? kWriteFailed : QString());
    // For the new file that does not fit, old is empty, so the same line also covers a name under
    // which nothing is left.
    QCOMPARE(outcome.Content, fails ? old : data);
    QStringList names;
    // The picture is missing from the list only when a new file failed: no empty or partial file
    // may stay behind.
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
    // A temporary folder is open to its owner alone, so nobody could not even reach the file
    // without the wider mode. As an ordinary user the test owns everything and takes the write
    // right off the folder instead.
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
        // Some setups let the process write despite the mode. A copy could then be made and the
        // case would no longer test writing in place, so it is skipped.
        if (::access(Native(folder).constData(), W_OK) == 0)
            return "SKIP:the folder is writable all the same";
        TOutcome outcome;
        outcome.Error = WriteError(file, data);
        return Pack(outcome);
    });
    TOutcome outcome;
    TAKE_OUTCOME(result, outcome);
    // Gives the owner write access back, which QTemporaryDir needs to delete the file inside.
    QVERIFY(::chmod(Native(folder).constData(), 0755) == 0);

    QCOMPARE(outcome.Error, QString());
    QCOMPARE(ReadFileBytes(file), data);
    // No copy can be created in this folder, so an unchanged inode is the only possible sign of
    // success.
    QCOMPARE(StatOf(file).st_ino, before);
    QCOMPARE(Names(folder), QStringList{"picture.jpg"});
}

// --- the system's texts --------------------------------------------------

void tst_PlatformFileIO::messagesCarryTheSystemText_data() {
    QTest::addColumn<bool>("write"); // else read
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("error");
    // 300 characters is more than the 255 bytes that common Linux file systems allow for one name.
    const QString longName = QString(300, QLatin1Char('n'));
    // Each of the five bad paths is tried both ways, ten rows in all, so reading and writing must
    // agree on the system's reason and differ only in the sentence around it.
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
    // Taken before the attempt, so the later comparison catches both a file that was created and
    // one that vanished.
    const QStringList names = Names(FDir->path());
    const QString path = Path(name);

    const QString text = SystemErrorText(error);
    if (write) {
        QCOMPARE(WriteError(path, Content(100, 1)), CannotCreate(path, text));
    } else {
        QCOMPARE(RaisedMessage([&] { (void)ReadWholeFile(path); }), CannotOpen(path, text));
    }
    QCOMPARE(Names(FDir->path()), names);
    QCOMPARE(ReadFileBytes(Path("file.jpg")), QByteArray("old"));
    QVERIFY(QDir(Path("folder.jpg")).isEmpty());
    // Guards against text passing above merely because both sides came from the same untranslated
    // function. LANGUAGE overrides the locale's own choice of message language, so the check is
    // made only when it is empty.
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
    // A LANGUAGE that starts with "ja" still leads to Japanese texts, so only other values skip
    // the case.
    if (!qEnvironmentVariableIsEmpty("LANGUAGE") && !qgetenv("LANGUAGE").startsWith("ja"))
        QSKIP("LANGUAGE in the environment chooses another language for system texts");
    const QString got = SystemErrorText(error);
    QCOMPARE(got, text);
    QVERIFY(got != QString::fromLatin1(std::strerror(error)));
}

void tst_PlatformFileIO::systemTextFallback_data() {
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<int>("error");
    // No system provides this locale, so loading it has to fail and the plain text of strerror is
    // expected in its place.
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
    // Without this, two empty strings would compare equal and a lost message would go unnoticed.
    QVERIFY(!plain.isEmpty());
    QCOMPARE(SystemErrorText(error, locale.constData()), plain);
}

// --- whole-file reading and writing --------------------------------------

void tst_PlatformFileIO::readWholeFile() {
    // 7 is odd, so all 256 byte values occur, zero bytes and line ends included. Stopping at a
    // zero byte or translating line ends would change the result, and 70000 bytes do not fit in a
    // single 64 KiB block.
    QByteArray content;
    for (int i = 0; i < 70000; ++i)
        content.append(char(i * 7));
    {
        QFile f(Path("read.bin"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QCOMPARE(ReadWholeFile(Path("read.bin")), content);
    // An empty file is a valid result and not an error: nothing may be raised and the content is
    // empty.
    QFile empty(Path("empty.jpg"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QCOMPARE(ReadWholeFile(Path("empty.jpg")), QByteArray());
}

void tst_PlatformFileIO::readWholeFileFailures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("err");
    QTest::newRow("missing") << "missing.jpg" << ENOENT;
    QTest::newRow("missing folder") << "nofolder/x.jpg" << ENOENT;
}

void tst_PlatformFileIO::readWholeFileFailures() {
    QFETCH(QString, name);
    QFETCH(int, err);
    const QString path = Path(name);
    const QString expected = QStringLiteral("ファイル \"%1\". %2 は開けません")
                                 .arg(QFileInfo(path).absoluteFilePath(), SystemErrorText(err));
    QCOMPARE(RaisedMessage([&] { (void)ReadWholeFile(path); }), expected);
    // A relative name is shown with its full path.
    const QString cwd = QDir::currentPath();
    // The current folder belongs to the whole process. It is put back before the comparison,
    // because a failing QCOMPARE returns at once and would leave later cases in a folder that is
    // about to be deleted.
    QVERIFY(QDir::setCurrent(FDir->path()));
    const QString relative = RaisedMessage([&] { (void)ReadWholeFile(name); });
    QVERIFY(QDir::setCurrent(cwd));
    QCOMPARE(relative, expected);
}

void tst_PlatformFileIO::readWholeFileOddFiles() {
    // A folder cannot be opened as a file.
    const QString folder = FDir->path();
    const QString error = RaisedMessage([&] { (void)ReadWholeFile(folder); });
    QVERIFY2(error.startsWith(QStringLiteral("ファイル \"%1\". ").arg(folder)), qPrintable(error));
    QVERIFY(error.endsWith(QStringLiteral(" は開けません")));
    // The expected text is built with nothing where the reason belongs, two spaces in a row. A
    // longer message proves that some reason was given without fixing its wording.
    QVERIFY(error.size() > QStringLiteral("ファイル \"%1\".  は開けません").arg(folder).size());
    // A device that never ends and a pipe that would block are refused
    // before they are opened.
    const QString notRegular =
        QStringLiteral("ファイル \"%1\". 通常のファイルではありません は開けません");
    if (QFileInfo::exists(QStringLiteral("/dev/zero")))
        QCOMPARE(RaisedMessage([] { (void)ReadWholeFile(QStringLiteral("/dev/zero")); }),
                 notRegular.arg(QStringLiteral("/dev/zero")));
#if defined(Q_OS_UNIX)
    const QString fifo = Path("pipe.jpg");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(RaisedMessage([&] { (void)ReadWholeFile(fifo); }), notRegular.arg(fifo));
#endif
    // A file beyond the read limit (sparse, so it costs no disk space).
    const QString huge = Path("huge.jpg");
    {
        QFile f(huge);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that must be refused, so a comparison that
        // is off by one shows up here.
        QVERIFY(f.resize(kMaxReadFileBytes + 1));
    }
    QCOMPARE(RaisedMessage([&] { (void)ReadWholeFile(huge); }),
             QStringLiteral("ファイル \"%1\" は大きすぎるので開けません").arg(huge));
    QFile::remove(huge);
    // A file that opens but cannot be read: the kernel refuses reads of
    // this process's memory at address 0.
    if (!QFile::exists(QStringLiteral("/proc/self/mem")))
        QSKIP("needs Linux /proc");
    // The node counts as a regular file, so it passes the check that stops devices and pipes, and
    // the failure comes only from the read itself. This step stands last because the skip before
    // it would drop anything after it.
    QCOMPARE(RaisedMessage([] { (void)ReadWholeFile(QStringLiteral("/proc/self/mem")); }),
             QStringLiteral("ストリームの読み込みエラー"));
}

void tst_PlatformFileIO::writeWholeFile_data() {
    QTest::addColumn<bool>("existing");
    QTest::addColumn<int>("size");
    QTest::newRow("new file") << false << 5783;
    QTest::newRow("replaces a longer file") << true << 10;
    QTest::newRow("replaces a shorter file") << true << 200000;
    QTest::newRow("empty content") << true << 0;
}

void tst_PlatformFileIO::writeWholeFile() {
    QFETCH(bool, existing);
    QFETCH(int, size);
    const QString path = Path("out.jpg");
    QFile::remove(path);
    // Mode 0640. Qt reports the rights of the owner and those of the current user separately, and
    // they are the same person here, so both sets must be listed for the comparison to match.
    const QFile::Permissions kept = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                    QFile::WriteUser | QFile::ReadGroup;
    if (existing) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Longer than the rows with 10 and 0 bytes and shorter than the one with 200000. A writer
        // that forgot to cut the old end off would leave a tail of 'o' behind in the first two.
        f.write(QByteArray(50000, 'o'));
        f.close();
        QVERIFY(QFile::setPermissions(path, kept));
    }
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 13 + 1);
    WriteWholeFile(path, data.constData(), data.size());
    QCOMPARE(ReadWholeFile(path), data);
    // A replaced file keeps its permissions; a new one gets those of any new
    // file (0666 less the umask), not a temporary file's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const QFile::Permissions perms = QFileInfo(path).permissions();
    if (existing) {
        QCOMPARE(perms, kept);
    } else {
        // Each bit must be present exactly when the umask does not remove it. With a umask of 022
        // that means group and others may read and the group may not write.
        QCOMPARE(bool(perms & QFile::ReadGroup), !(mask & S_IRGRP));
        QCOMPARE(bool(perms & QFile::ReadOther), !(mask & S_IROTH));
        QCOMPARE(bool(perms & QFile::WriteGroup), !(mask & S_IWGRP));
    }
    QCOMPARE(Leftovers("out.jpg"), QStringList());
}

void tst_PlatformFileIO::writeFailuresKeepOldFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason"); // the system's text
    QTest::newRow("folder missing") << "missing/out.jpg" << SystemErrorText(ENOENT);
    QTest::newRow("folder is a file") << "old.jpg/out.jpg" << SystemErrorText(ENOTDIR);
    QTest::newRow("name of a folder") << "folder.jpg" << SystemErrorText(EISDIR);
    QTest::newRow("name of a read-only folder") << "locked.jpg" << SystemErrorText(EISDIR);
}

void tst_PlatformFileIO::writeFailuresKeepOldFile() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    const QString old = Path("old.jpg");
    {
        QFile f(old);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("old content");
    }
    QVERIFY(QDir().mkdir(Path("folder.jpg")));
    QVERIFY(QDir().mkdir(Path("locked.jpg")));
    // The folder's missing write right must not change the answer: the name is a folder, and that
    // is the reason expected, not a refused permission.
    QVERIFY(QFile::setPermissions(Path("locked.jpg"), QFile::ReadOwner | QFile::ExeOwner));
    const QString path = Path(name);
    const QByteArray data(1000, 'n');
    const QString error =
        RaisedMessage([&] { WriteWholeFile(path, data.constData(), data.size()); });
    QCOMPARE(error, QStringLiteral("ファイル \"%1\". %2 を作成できません")
                        .arg(QFileInfo(path).absoluteFilePath(), reason));
    QCOMPARE(ReadWholeFile(old), QByteArray("old content"));
    // Only files are listed, so the two folders made above do not count as leftovers.
    QCOMPARE(Leftovers("old.jpg"), QStringList());
    for (const char* folder : {"folder.jpg", "locked.jpg"})
        QVERIFY(QDir(Path(folder)).isEmpty());
}

void tst_PlatformFileIO::writeFailsOnFullDisk() {
    // A file size limit makes the system refuse bytes past it, as a full disk
    // does (/dev/full cannot serve: the temporary file must sit beside the
    // target). The temporary file is then cut short and must vanish, and the
    // existing file must keep its content.
    const QString path = Path("full.jpg");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("previous picture");
    }
    QList<int> sizes = {100000, 12000}; // past the limit at once, and only at the final flush
    for (int size : sizes) {
        const QByteArray data(size, 'x');
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        // Crossing the limit also raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write just fails and the writer can react to it.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered. The hard one stays, so an ordinary user may raise the
        // soft limit again afterwards.
        limit.rlim_cur = 8192;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
        const QString error =
            RaisedMessage([&] { WriteWholeFile(path, data.constData(), data.size()); });
        // Limit and handler come back before any check. A failing check returns at once, and the
        // limit would otherwise stay on for the rest of the process, its log files included.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(error, QStringLiteral("ストリームへの書き込みエラー"));
        QCOMPARE(ReadWholeFile(path), QByteArray("previous picture"));
        QCOMPARE(Leftovers("full.jpg"), QStringList());
    }
}

void tst_PlatformFileIO::permissionsAsUser_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only folder") << "folder";
    QTest::newRow("read-only existing file") << "file";
    QTest::newRow("unreadable file") << "read";
}

void tst_PlatformFileIO::permissionsAsUser() {
    // Access rights do not bind the superuser, so as root the check runs in a
    // child process that has become an ordinary user.
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("box");
    QVERIFY(QDir().mkdir(folder));
    const QString file = folder + "/picture.jpg";
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old picture");
    }
    const uid_t user = 65534; // nobody
    const bool root = geteuid() == 0;
    if (root) {
        // All three levels change owner, since the outer folder admits only its owner and the
        // child must pass through it. The rights taken away below then concern the owner itself.
        QVERIFY(chown(dir.path().toLocal8Bit().constData(), user, user) == 0);
        QVERIFY(chown(folder.toLocal8Bit().constData(), user, user) == 0);
        QVERIFY(chown(file.toLocal8Bit().constData(), user, user) == 0);
    }
    if (kind == "folder")
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    else if (kind == "file")
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner));
    else
        QVERIFY(QFile::setPermissions(file, QFile::WriteOwner));

    const QString target = kind == "folder" ? folder + "/new.jpg" : file;
    const QString expected =
        kind == "read"
            ? QStringLiteral("ファイル \"%1\". %2 は開けません").arg(file, SystemErrorText(EACCES))
            : QStringLiteral("ファイル \"%1\". %2 を作成できません")
                  .arg(target, SystemErrorText(EACCES));
    // Used unchanged in both branches, either directly or in the child after it has given up root,
    // so both compare the same message.
    const auto attempt = [&] {
        return RaisedMessage([&] {
            if (kind == "read") {
                (void)ReadWholeFile(file);
            } else {
                const QByteArray data(100, 'n');
                WriteWholeFile(target, data.constData(), data.size());
            }
        });
    };

    QString error;
    if (!root) {
        error = attempt();
    } else {
        int pipeFds[2];
        QVERIFY(pipe(pipeFds) == 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            close(pipeFds[0]);
            int status = 1;
            // Group first, then user, as setgid needs the rights that setuid gives away. If either
            // fails, the status stays 1 and the parent reports a failure, not a message obtained
            // as root.
            if (setgid(user) == 0 && setuid(user) == 0) {
                const QByteArray text = attempt().toUtf8();
                status =
                    write(pipeFds[1], text.constData(), size_t(text.size())) == text.size() ? 0 : 1;
            }
            _exit(status);
        }
        close(pipeFds[1]);
        QByteArray text;
        char buffer[512];
        ssize_t n = 0;
        // Ends when the child exits and its write end closes; the parent has to have closed its
        // own copy first, as it does above.
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, n);
        close(pipeFds[0]);
        int status = -1;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        error = QString::fromUtf8(text);
    }
    QCOMPARE(error, expected);
    // Rights are restored before the file is read back and the folder listed. The "read" row would
    // otherwise fail for an ordinary user, and the folder could not be cleaned up.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(ReadWholeFile(file), QByteArray("old picture"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"picture.jpg"});
}

// --- faults while writing --------------------------------------------------

void tst_PlatformFileIO::writeFaults_data() {
    QTest::addColumn<bool>("inPlace"); // a second hard link: the copy is never tried
    QTest::addColumn<int>("newSize");  // the old file holds 6000 bytes
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("sparesOldFile");
    QTest::addColumn<int>("fsyncFailures");
    QTest::addColumn<bool>("truncateFails");
    QTest::addColumn<TOutcomeKind>("outcome");
    using K = TOutcomeKind;
    for (const bool inPlace : {false, true}) {
        const char* way = inPlace ? "in place" : "copy";
        QTest::addRow("%s: ENOSPC on the first write", way)
            << inPlace << 9000 << qint64(0) << false << 0 << false << K::KeepsOld;
        QTest::addRow("%s: ENOSPC after a partial write", way)
            << inPlace << 9000 << qint64(5000) << false << 0 << false << K::KeepsOld;
        // Only the first flush fails. In the copy rows a second try in place would succeed, yet
        // the old content is expected, so a failed flush must end the write, unlike a full disk,
        // after which the old file is tried.
        QTest::addRow("%s: EIO on flush", way)
            << inPlace << 9000 << qint64(-1) << false << 1 << false << K::KeepsOld;
        QTest::addRow("%s: EIO on flush of shorter content", way)
            << inPlace << 4000 << qint64(-1) << false << 1 << false << K::KeepsOld;
        // The file grew to 7000 bytes before the disk refused more; putting
        // back its old length fails.
        QTest::addRow("%s: the old file cannot be put back", way)
            << inPlace << 9000 << qint64(7000) << false << 0 << true << K::Damaged;
        // The copy never truncates; in place it cuts the old end off last.
        QTest::addRow("%s: shortening fails", way)
            << inPlace << 4000 << qint64(-1) << false << 0 << true
            << (inPlace ? K::KeepsOld : K::WritesNew);
    }
    // Room for the old file's bytes but not for a second copy: the copy is
    // removed and the content written in place.
    QTest::newRow("copy: ENOSPC in the copy only, written in place")
        << false << 9000 << qint64(5000) << true << 0 << false << K::WritesNew;
    // The copy stops at 3000 of 4000 bytes. In place the limit does not apply, and the old file
    // must then be cut from 6000 to 4000 bytes, so this row also covers shortening after a
    // fallback.
    QTest::newRow("copy: ENOSPC in the copy only, shorter content written in place")
        << false << 4000 << qint64(3000) << true << 0 << false << K::WritesNew;
}

void tst_PlatformFileIO::writeFaults() {
    QFETCH(bool, inPlace);
    QFETCH(int, newSize);
    QFETCH(qint64, limit);
    QFETCH(bool, sparesOldFile);
    QFETCH(int, fsyncFailures);
    QFETCH(bool, truncateFails);
    QFETCH(TOutcomeKind, outcome);
    const QString file = Path("picture.jpg");
    const QByteArray old = Content(6000, 3);
    const QByteArray data = Content(newSize, 8);
    QVERIFY(WriteFileBytes(file, old));
    QStringList names = {"picture.jpg"};
    if (inPlace) {
        QCOMPARE(::link(Native(file).constData(), Native(Path("second.jpg")).constData()), 0);
        names << "second.jpg";
    }

    TFaultyDisk disk;
    disk.Limit = limit;
    disk.SparesOldFile = sparesOldFile;
    // Read before the write, because afterwards the name may lead to a different node.
    disk.OldNode = StatOf(file).st_ino;
    disk.FsyncFailures = fsyncFailures;
    disk.TruncateFails = truncateFails;
    QString error;
    {
        // The faulty calls last only for this block, so the checks below run with the real ones in
        // place.
        const TFaultyCalls faulty(disk);
        error = WriteError(file, data);
    }

    // Confirms that the row took the way it is named for. Without it, an in-place row could pass
    // although the writer had tried a copy first.
    QCOMPARE(gDisk.WroteCopy, !inPlace);
    switch (outcome) {
    case TOutcomeKind::KeepsOld:
        QCOMPARE(error, kWriteFailed);
        // Where a second hard link exists, both names are read, so a change that reached only one
        // of them is noticed.
        for (const QString& name : names)
            QCOMPARE(ReadFileBytes(Path(name)), old);
        break;
    case TOutcomeKind::WritesNew:
        QCOMPARE(error, QString());
        for (const QString& name : names)
            QCOMPARE(ReadFileBytes(Path(name)), data);
        break;
    case TOutcomeKind::Damaged:
        // The old bytes are back; only the old length could not be restored.
        QCOMPARE(error, Damaged(file));
        // The first 6000 bytes must be the old ones again, followed by what is left of the new
        // content up to byte 7000. The second check makes sure there really is such a tail and the
        // message was not raised over an intact file.
        QVERIFY(ReadFileBytes(file).startsWith(old));
        QVERIFY(ReadFileBytes(file) != old);
        break;
    }
    QCOMPARE(Names(FDir->path()), names);
}

void tst_PlatformFileIO::copyKeepsAttributes_data() {
    QTest::addColumn<bool>("acl");           // the file has an access ACL
    QTest::addColumn<bool>("folderDefault"); // the folder gives new files an ACL
    QTest::addColumn<int>("mode");           // set before any ACL
    QTest::addColumn<bool>("attributesFail");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("access ACL and user attribute") << true << false << 0640 << false << true;
    QTest::newRow("set-group and sticky bits, user attribute")
        << false << false << 03640 << false << true;
    QTest::newRow("no ACL in a folder whose default gives one")
        << false << true << 0640 << false << true;
    QTest::newRow("an attribute the copy cannot take: written in place")
        << true << false << 0640 << true << false;
}

void tst_PlatformFileIO::copyKeepsAttributes() {
    QFETCH(bool, acl);
    QFETCH(bool, folderDefault);
    QFETCH(int, mode);
    QFETCH(bool, attributesFail);
    QFETCH(bool, replaced);
    const QString file = Path("picture.jpg");
    QVERIFY(WriteFileBytes(file, Content(6000, 1)));
    // The order matters: once a file has an access ACL, chmod changes its mask, so the mode has to
    // be set first.
    QCOMPARE(::chmod(Native(file).constData(), mode_t(mode)), 0);
    const QByteArray note = "kept";
    if (::setxattr(Native(file).constData(), "user.zorvane.note", note.constData(),
                   size_t(note.size()), 0) != 0)
        QSKIP(qPrintable(QStringLiteral("the file system takes no user attributes: %1")
                             .arg(std::strerror(errno))));
    const QByteArray access = NobodyMayWrite();
    if (acl && ::setxattr(Native(file).constData(), "system.posix_acl_access", access.constData(),
                          size_t(access.size()), 0) != 0)
        QSKIP(qPrintable(
            QStringLiteral("the file system takes no ACLs: %1").arg(std::strerror(errno))));
    const QByteArray inherited = AclValue({{kUserObj, 7, kNoId},
                                           {kUser, 6, kNobody},
                                           {kGroupObj, 7, kNoId},
                                           {kMask, 7, kNoId},
                                           {kOther, 5, kNoId}});
    // The default ACL is set after picture.jpg was made, so the file itself has none, while any
    // copy created from now on inherits one. The writer has to take it off again for the
    // attributes to match.
    if (folderDefault && ::setxattr(Native(FDir->path()).constData(), "system.posix_acl_default",
                                    inherited.constData(), size_t(inherited.size()), 0) != 0)
        QSKIP(qPrintable(
            QStringLiteral("the file system takes no ACLs: %1").arg(std::strerror(errno))));
    const struct stat before = StatOf(file);
    const QMap<QByteArray, QByteArray> attributes = Attributes(file);
    // Makes sure the starting state is what the row claims. Had the attributes not been stored,
    // the final comparison of two equal maps would prove nothing.
    QCOMPARE(attributes.value("user.zorvane.note"), note);
    QCOMPARE(attributes.contains("system.posix_acl_access"), acl);
    if (acl)
        QCOMPARE(before.st_mode & 070, mode_t(060)); // the mask shows in the group bits

    const QByteArray data = Content(9000, 2);
    TFaultyDisk disk;
    // The disk has no limit and no failing flush. Only the attribute calls can fail, so a rewrite
    // in place can come from nothing else.
    disk.OldNode = before.st_ino;
    disk.AttributesFail = attributesFail;
    {
        const TFaultyCalls faulty(disk);
        QCOMPARE(WriteError(file, data), QString());
    }

    const struct stat after = StatOf(file);
    QCOMPARE(ReadFileBytes(file), data);
    QCOMPARE(after.st_ino != before.st_ino, replaced);
    // Compared with the mode read back, not with the row's value: the ACL changes 0640 to 0660,
    // because the group bits show the mask.
    QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
    // Works in both directions: an attribute the copy lost and one it gained from the folder each
    // make the maps differ.
    QCOMPARE(Attributes(file), attributes);
    QCOMPARE(Names(FDir->path()), QStringList{"picture.jpg"});
}

void tst_PlatformFileIO::linkToMissingFile_data() {
    QTest::addColumn<QStringList>(
        "targets");                       // link.jpg -> first; each but the last a link to the next
    QTest::addColumn<QString>("created"); // the file made, none when it fails
    QTest::addColumn<int>("error");
    QTest::newRow("link to a missing file beside it")
        << QStringList{"picture.jpg"} << "picture.jpg" << 0;
    QTest::newRow("chain of links, the last absolute")
        << QStringList{"middle.jpg", "<dir>/picture.jpg"} << "picture.jpg" << 0;
    QTest::newRow("link into a missing folder")
        << QStringList{"missing/picture.jpg"} << QString() << ENOENT;
}

void tst_PlatformFileIO::linkToMissingFile() {
    QFETCH(QStringList, targets);
    QFETCH(QString, created);
    QFETCH(int, error);
    QString name = Path("link.jpg");
    QStringList names;
    // Each round makes one link and moves on to the name it points to. For the chain, link.jpg is
    // made to point to middle.jpg, then middle.jpg to the absolute path of picture.jpg. After the
    // loop, name holds the final target, which was never created and is not in names.
    for (QString target : targets) {
        target.replace("<dir>", FDir->path());
        QCOMPARE(::symlink(Native(target).constData(), Native(name).constData()), 0);
        names << QFileInfo(name).fileName();
        name = QFileInfo(target).isAbsolute() ? target : Path(target);
    }
    const QString link = Path("link.jpg");
    const QByteArray data = Content(3000, 6);

    const QString message = WriteError(link, data);

    // The message carries the name the caller gave, the link, and not the target that could not be
    // made.
    QCOMPARE(message, error == 0 ? QString() : CannotCreate(link, SystemErrorText(error)));
    if (!created.isEmpty()) {
        names << created;
        QCOMPARE(ReadFileBytes(Path(created)), data);
        QVERIFY(S_ISREG(LinkStatOf(Path(created)).st_mode));
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // A file created through a link gets the rights of any new file: with a umask of 022, 0666
        // becomes 0644.
        QCOMPARE(StatOf(Path(created)).st_mode & 0777, 0666 & ~mask);
    }
    QVERIFY(S_ISLNK(LinkStatOf(link).st_mode));
    names.sort();
    QCOMPARE(Names(FDir->path()), names);
}

// Supplies main with a QCoreApplication and no graphical parts, so the tests run without a
// display. The moc output is included after it because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(tst_PlatformFileIO)
#include "tst_PlatformFileIO.moc"
