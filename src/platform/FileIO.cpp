#include "FileIO.h"

#include "AppError.h"
#include "SystemErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QString FullPath(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

QString CannotOpen(const QString& path, const QString& reason) {
    return QStringLiteral("ファイル \"%1\". %2 は開けません").arg(FullPath(path), reason);
}

QString CannotCreate(const QString& path, const QString& reason) {
    return QStringLiteral("ファイル \"%1\". %2 を作成できません").arg(FullPath(path), reason);
}

QString NotRegularFile() {
    return QStringLiteral("通常のファイルではありません");
}

[[noreturn]] void ThrowWriteFailed() {
    throw AppError(QStringLiteral("ストリームへの書き込みエラー"));
}

// A descriptor closed on every way out; Close() reports the result where it
// matters (a network file system may report a failed write only there).
class TFileHandle {
public:
    explicit TFileHandle(int fd) : FFd(fd) {}
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    ~TFileHandle() {
        if (FFd >= 0)
            ::close(FFd);
    }
    [[nodiscard]] int Fd() const { return FFd; }
    [[nodiscard]] bool Valid() const { return FFd >= 0; }
    // 0, or the errno of the failed close.
    [[nodiscard]] int Close() {
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int FFd;
};

// A file this call created, removed again unless Keep() was called.
class TCreatedFile {
public:
    explicit TCreatedFile(QByteArray name) : FName(std::move(name)) {}
    TCreatedFile(const TCreatedFile&) = delete;
    TCreatedFile& operator=(const TCreatedFile&) = delete;
    ~TCreatedFile() {
        if (!FName.isEmpty())
            ::unlink(FName.constData());
    }
    void Keep() { FName.clear(); }

private:
    QByteArray FName;
};

// 0, or the errno of the first failing write.
int WriteAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const auto chunk = std::min<qint64>(size, SSIZE_MAX);
        const ssize_t n = ::write(fd, data, size_t(chunk));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        data += n;
        size -= n;
    }
    return 0;
}

// 0, or the errno of a failed fsync. Some file systems report a full disk
// only when the data reaches it; those that cannot sync have nothing to lose.
int SyncToDisk(int fd) {
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
}

// Writes the whole content, syncs and closes: 0, or the first errno.
int WriteSyncClose(TFileHandle& file, const char* data, qint64 size) {
    int error = WriteAll(file.Fd(), data, size);
    if (error == 0)
        error = SyncToDisk(file.Fd());
    const int closed = file.Close();
    return error != 0 ? error : closed;
}

bool OutOfSpace(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// The process may not make files this large at all; neither way of writing
// could finish, so nothing is touched.
bool BeyondSizeLimit(qint64 size) {
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           quint64(size) > quint64(limit.rlim_cur);
}

// Bytes the file system has free for this process, or -1 when it does not
// say. Root may use the blocks kept back for it.
qint64 FreeBytes(const struct statvfs& fs) {
    if (fs.f_blocks == 0)
        return -1;
    const auto blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    const auto bytes = quint64(blocks) * quint64(fs.f_frsize);
    return bytes > quint64(LLONG_MAX) ? LLONG_MAX : qint64(bytes);
}

qint64 FreeBytesIn(const QByteArray& folder) {
    struct statvfs fs {};
    return ::statvfs(folder.constData(), &fs) == 0 ? FreeBytes(fs) : -1;
}

qint64 FreeBytesFor(int fd) {
    struct statvfs fs {};
    return ::fstatvfs(fd, &fs) == 0 ? FreeBytes(fs) : -1;
}

// Replaces the file with a complete new copy written beside it, where that
// keeps it the same file to everyone who uses it: one name only, and the
// copy can be given its owner, group and mode. Returns false, having left
// everything as it was, where the file must be written in place instead: no
// room for a second copy, no right to create one in the folder, or a name that
// cannot be renamed over (a file mounted there). Other write errors keep
// the old file and are raised.
bool ReplaceWithCopy(const QByteArray& name, const struct stat& old, const char* data,
                     qint64 size) {
    if (old.st_nlink != 1)
        return false;
    if (::geteuid() != 0 && old.st_uid != ::geteuid())
        return false;
    // Through a symbolic link the file it leads to is replaced; the link stays.
    char* resolved = ::realpath(name.constData(), nullptr);
    if (resolved == nullptr)
        return false;
    const QByteArray target(resolved);
    std::free(resolved);
    const QByteArray folder = target.left(target.lastIndexOf('/') + 1);
    const qint64 room = FreeBytesIn(folder);
    if (room >= 0 && room < size)
        return false;

    QByteArray temporary = folder + '.' + target.mid(folder.size()) + ".XXXXXX";
    TFileHandle copy(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!copy.Valid())
        return false;
    TCreatedFile created(temporary);
    // The owner first: changing it clears set-user and set-group bits.
    struct stat made {};
    if (::fstat(copy.Fd(), &made) != 0)
        return false;
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(copy.Fd(), old.st_uid, old.st_gid) != 0)
        return false;
    // The system may drop bits it will not grant (set-group for a group the
    // user is not in); the mode is only kept when it comes back whole.
    if (::fchmod(copy.Fd(), old.st_mode & 07777) != 0 || ::fstat(copy.Fd(), &made) != 0 ||
        (made.st_mode & 07777) != (old.st_mode & 07777))
        return false;

    const int error = WriteSyncClose(copy, data, size);
    if (OutOfSpace(error))
        return false;
    if (error != 0)
        ThrowWriteFailed();
    if (::rename(temporary.constData(), target.constData()) != 0)
        return false;
    created.Keep();
    return true;
}

// Truncates the existing file and writes the content into it, as a plain
// overwrite does: its node, links, owner and mode stay.
void OverwriteInPlace(const QString& path, const QByteArray& name, const char* data, qint64 size) {
    // Without blocking: should the name have become a pipe meanwhile, the open
    // must not wait for a reader.
    TFileHandle file(::open(name.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid())
        throw AppError(CannotCreate(path, SystemErrorText(errno)));
    struct stat now {};
    if (::fstat(file.Fd(), &now) != 0)
        throw AppError(CannotCreate(path, SystemErrorText(errno)));
    if (!S_ISREG(now.st_mode))
        throw AppError(CannotCreate(path, NotRegularFile()));
    const int flags = ::fcntl(file.Fd(), F_GETFL);
    if (flags < 0 || ::fcntl(file.Fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw AppError(CannotCreate(path, SystemErrorText(errno)));
    // Content that cannot fit even in the space the old one gives up would
    // leave neither: keep the old file.
    const qint64 room = FreeBytesFor(file.Fd());
    if (room >= 0 && size > room + qint64(now.st_blocks) * 512)
        ThrowWriteFailed();
    if (::ftruncate(file.Fd(), 0) != 0)
        throw AppError(CannotCreate(path, SystemErrorText(errno)));
    if (WriteSyncClose(file, data, size) != 0)
        ThrowWriteFailed();
}

// A file that did not exist: made under its own name and removed again when
// it cannot be written whole.
void CreateNewFile(const QString& path, const QByteArray& name, const char* data, qint64 size) {
    TFileHandle file(
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
    if (!file.Valid())
        throw AppError(CannotCreate(path, SystemErrorText(errno)));
    TCreatedFile created(name);
    if (WriteSyncClose(file, data, size) != 0)
        ThrowWriteFailed();
    created.Keep();
}

} // namespace

QByteArray ReadWholeFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Checked before opening: opening a pipe blocks until a writer comes,
    // and a device such as /dev/zero never ends.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        throw AppError(CannotOpen(path, SystemErrorText(errno)));
    if (S_ISDIR(st.st_mode))
        throw AppError(CannotOpen(path, SystemErrorText(EISDIR)));
    if (!S_ISREG(st.st_mode))
        throw AppError(CannotOpen(path, NotRegularFile()));
    TFileHandle file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid())
        throw AppError(CannotOpen(path, SystemErrorText(errno)));
    if (::fstat(file.Fd(), &st) != 0)
        throw AppError(CannotOpen(path, SystemErrorText(errno)));
    if (!S_ISREG(st.st_mode))
        throw AppError(CannotOpen(path, NotRegularFile()));
    const auto tooLarge = [&] {
        return AppError(
            QStringLiteral("ファイル \"%1\" は大きすぎるので開けません").arg(FullPath(path)));
    };
    if (st.st_size > kMaxReadFileBytes)
        throw tooLarge();

    // Room for one byte more than the size, so the end is seen without
    // growing; a file that grows meanwhile is read to its new end.
    QByteArray data(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype have = 0;
    for (;;) {
        if (have == data.size()) {
            if (have > kMaxReadFileBytes)
                throw tooLarge();
            data.resize(std::min<qsizetype>(have * 2, qsizetype(kMaxReadFileBytes) + 1));
        }
        const ssize_t n = ::read(file.Fd(), data.data() + have, size_t(data.size() - have));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw AppError(QStringLiteral("ストリームの読み込みエラー"));
        }
        if (n == 0)
            break;
        have += n;
    }
    data.truncate(have);
    return data;
}

void WriteWholeFile(const QString& path, const char* data, qint64 size) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        if (errno != ENOENT)
            throw AppError(CannotCreate(path, SystemErrorText(errno)));
        if (BeyondSizeLimit(size))
            ThrowWriteFailed();
        CreateNewFile(path, name, data, size);
        return;
    }
    if (S_ISDIR(st.st_mode))
        throw AppError(CannotCreate(path, SystemErrorText(EISDIR)));
    // A pipe, a device or a socket is neither opened (a pipe could block)
    // nor replaced by a file.
    if (!S_ISREG(st.st_mode))
        throw AppError(CannotCreate(path, NotRegularFile()));
    // Replacing needs only a writable folder; a file its user may not write
    // is refused as opening it for writing would refuse it.
    if (::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0)
        throw AppError(CannotCreate(path, SystemErrorText(errno)));
    if (BeyondSizeLimit(size))
        ThrowWriteFailed();
    if (!ReplaceWithCopy(name, st, data, size))
        OverwriteInPlace(path, name, data, size);
}
