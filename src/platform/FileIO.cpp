#include "FileIO.h"

#include "AppError.h"
#include "FileWriteCalls.h"
#include "SystemErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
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

// The one failure that costs the old content: writing in place failed and
// the old bytes could not be put back either.
[[noreturn]] void ThrowFileDamaged(const QString& path) {
    throw AppError(
        QStringLiteral("ファイル \"%1\" への書き込みに失敗し、元の内容に戻せませんでした。"
                       "ファイルは壊れています")
            .arg(FullPath(path)));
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
    // Hands the descriptor over; this handle no longer closes it.
    [[nodiscard]] int Release() {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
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

// Writes size bytes at the start of the file. 0, or the errno of the first
// failing write; written counts the bytes that reached the file either way.
int WriteFromStart(int fd, const char* data, qint64 size, qint64& written) {
    written = 0;
    while (written < size) {
        const auto chunk = std::min<qint64>(size - written, SSIZE_MAX);
        const ssize_t n =
            FileWriteCalls().Pwrite(fd, data + written, size_t(chunk), off_t(written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        written += n;
    }
    return 0;
}

// 0, or the errno of a failed fsync. Some file systems report a full disk
// only when the data reaches it; those that cannot sync have nothing to lose.
int SyncToDisk(int fd) {
    int result = 0;
    do {
        result = FileWriteCalls().Fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
}

// Writes the whole content into a file of its own, syncs and closes: 0, or
// the first errno.
int WriteSyncClose(TFileHandle& file, const char* data, qint64 size) {
    qint64 written = 0;
    int error = WriteFromStart(file.Fd(), data, size, written);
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

// The names of a file's extended attributes; none where the file system
// has none, nullopt where they cannot be read. list(buffer, size) is
// listxattr for one file.
template <typename List> std::optional<QList<QByteArray>> AttributeNames(List list) {
    // The list can grow between asking for its size and reading it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t need = list(nullptr, 0);
        if (need < 0)
            return errno == ENOTSUP ? std::optional(QList<QByteArray>()) : std::nullopt;
        QByteArray buffer(qsizetype(need), '\0');
        const ssize_t got = need == 0 ? 0 : list(buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return std::nullopt;
        buffer.truncate(got);
        QList<QByteArray> names = buffer.split('\0');
        names.removeAll(QByteArray());
        return names;
    }
    return std::nullopt;
}

// The value of one extended attribute of the file at target.
std::optional<QByteArray> AttributeValue(const QByteArray& target, const QByteArray& name) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t need = ::getxattr(target.constData(), name.constData(), nullptr, 0);
        if (need < 0)
            return std::nullopt;
        QByteArray value(qsizetype(need), '\0');
        const ssize_t got = need == 0 ? 0
                                      : ::getxattr(target.constData(), name.constData(),
                                                   value.data(), size_t(value.size()));
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return std::nullopt;
        value.truncate(got);
        return value;
    }
    return std::nullopt;
}

// The owner first: changing it clears the set-user and set-group bits.
bool CopyOwner(int copy, const struct stat& old) {
    struct stat made {};
    if (::fstat(copy, &made) != 0)
        return false;
    return (made.st_uid == old.st_uid && made.st_gid == old.st_gid) ||
           ::fchown(copy, old.st_uid, old.st_gid) == 0;
}

// Attributes the copy was born with that the old file lacks, such as an
// access ACL inherited from the folder's default ACL.
bool DropInheritedAttributes(int copy, const QList<QByteArray>& keep) {
    const auto names =
        AttributeNames([copy](char* list, size_t size) { return ::flistxattr(copy, list, size); });
    if (!names)
        return false;
    for (const QByteArray& name : *names) {
        if (!keep.contains(name) && ::fremovexattr(copy, name.constData()) != 0)
            return false;
    }
    return true;
}

// Every extended attribute the old file has, ACLs included. They come after
// the mode: setting an access ACL sets the group bits from its mask, which
// is what the old file's group bits hold.
bool CopyAttributes(int copy, const QByteArray& target, const QList<QByteArray>& names) {
    for (const QByteArray& name : names) {
        const auto value = AttributeValue(target, name);
        if (!value || FileWriteCalls().Fsetxattr(copy, name.constData(), value->constData(),
                                                 size_t(value->size()), 0) != 0)
            return false;
    }
    return true;
}

// The system may drop bits it will not grant (set-group for a group the
// user is not in, also when an ACL is set); the mode only counts as kept
// when it comes back whole.
bool ModeCameThrough(int copy, const struct stat& old) {
    struct stat made {};
    return ::fstat(copy, &made) == 0 && (made.st_mode & 07777) == (old.st_mode & 07777);
}

// Makes the copy the old file to everyone who looks: owner, group, mode and
// every extended attribute. False where any of them cannot be given.
bool GiveCopyTheOldIdentity(int copy, const QByteArray& target, const struct stat& old) {
    const auto names = AttributeNames(
        [&target](char* list, size_t size) { return ::listxattr(target.constData(), list, size); });
    return names && CopyOwner(copy, old) && DropInheritedAttributes(copy, *names) &&
           ::fchmod(copy, old.st_mode & 07777) == 0 && CopyAttributes(copy, target, *names) &&
           ModeCameThrough(copy, old);
}

// The file a name leads to through any symbolic links; empty when it cannot
// be found.
QByteArray ResolvedTarget(const QByteArray& name) {
    char* resolved = ::realpath(name.constData(), nullptr);
    if (resolved == nullptr)
        return {};
    const QByteArray target(resolved);
    std::free(resolved);
    return target;
}

// Replaces the file with a complete new copy written beside it, where that
// keeps it the same file to everyone who uses it: one name only, and the
// copy can be given its owner, group, mode and extended attributes. Returns
// false, having left the old file untouched and removed the copy, where the
// file must be written in place instead: no room for a second copy (before
// or while writing it), no right to create one in the folder, an attribute
// the copy cannot take, or a name that cannot be renamed over (a file
// mounted there). Other write errors keep the old file and are raised.
bool ReplaceWithCopy(const QByteArray& name, const struct stat& old, const char* data,
                     qint64 size) {
    if (old.st_nlink != 1)
        return false;
    if (::geteuid() != 0 && old.st_uid != ::geteuid())
        return false;
    // Through a symbolic link the file it leads to is replaced; the link stays.
    const QByteArray target = ResolvedTarget(name);
    if (target.isEmpty())
        return false;
    const QByteArray folder = target.left(target.lastIndexOf('/') + 1);
    const qint64 room = FreeBytesIn(folder);
    if (room >= 0 && room < size)
        return false;

    QByteArray temporary = folder + '.' + target.mid(folder.size()) + ".XXXXXX";
    TFileHandle copy(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!copy.Valid())
        return false;
    TCreatedFile created(temporary);
    if (!GiveCopyTheOldIdentity(copy.Fd(), target, old))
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

// Opens the existing file for reading its old bytes and writing the new
// ones. Without blocking: should the name have become a pipe meanwhile, the
// open must not wait for a reader.
int OpenForRewriting(const QString& path, const QByteArray& name) {
    TFileHandle file(::open(name.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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
    return file.Release();
}

// The first size bytes of the file (fewer where it is shorter): what the
// new content will cover.
std::optional<QByteArray> ReadOldBytes(int fd, qint64 size) {
    QByteArray kept(qsizetype(size), Qt::Uninitialized);
    qsizetype have = 0;
    while (have < kept.size()) {
        const ssize_t n = ::pread(fd, kept.data() + have, size_t(kept.size() - have), off_t(have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        have += n;
    }
    kept.truncate(have);
    return kept;
}

// Puts back the old bytes a failed write changed (the first `written`) and
// the old length, and flushes them. False when the file could not be put
// back as it was.
bool PutBackOldBytes(int fd, const QByteArray& kept, qint64 written, qint64 oldLength) {
    const qint64 changed = std::min<qint64>(written, kept.size());
    qint64 again = 0;
    if (WriteFromStart(fd, kept.constData(), changed, again) != 0)
        return false;
    struct stat now {};
    const bool lengthChanged = ::fstat(fd, &now) != 0 || now.st_size != oldLength;
    if (lengthChanged && FileWriteCalls().Ftruncate(fd, off_t(oldLength)) != 0)
        return false;
    return (changed == 0 && !lengthChanged) || SyncToDisk(fd) == 0;
}

// Writes the new content over the old from the start, flushes it, and only
// then cuts the file to its new length. 0, or the errno of the step that
// failed; written counts the bytes that reached the file.
int WriteOverAndShorten(int fd, const char* data, qint64 size, qint64 oldLength, qint64& written) {
    int error = WriteFromStart(fd, data, size, written);
    if (error == 0)
        error = SyncToDisk(fd);
    if (error == 0 && size < oldLength && FileWriteCalls().Ftruncate(fd, off_t(size)) != 0)
        error = errno;
    return error;
}

// Writes the content into the existing file, as a plain overwrite does: its
// node, links, owner, mode and attributes stay. The file is never truncated
// first: the old bytes the new content covers are kept in memory, and on any
// failure they and the old length are put back, so the old file survives.
void OverwriteInPlace(const QString& path, const QByteArray& name, const char* data, qint64 size) {
    TFileHandle file(OpenForRewriting(path, name));
    struct stat now {};
    if (::fstat(file.Fd(), &now) != 0)
        throw AppError(CannotCreate(path, SystemErrorText(errno)));
    // Content that cannot fit even in the space the old one takes would
    // leave neither: keep the old file.
    const qint64 room = FreeBytesFor(file.Fd());
    if (room >= 0 && size > room + qint64(now.st_blocks) * 512)
        ThrowWriteFailed();
    const auto kept = ReadOldBytes(file.Fd(), std::min<qint64>(size, now.st_size));
    if (!kept)
        throw AppError(CannotCreate(path, SystemErrorText(errno)));

    qint64 written = 0;
    if (WriteOverAndShorten(file.Fd(), data, size, now.st_size, written) != 0) {
        if (!PutBackOldBytes(file.Fd(), *kept, written, now.st_size))
            ThrowFileDamaged(path);
        ThrowWriteFailed();
    }
    // The shorter length must reach the disk too, or the old file's end could
    // come back after a crash. The new content is whole and flushed by now,
    // and the old end is gone: the failure is reported, the new content stays.
    if (size < now.st_size && SyncToDisk(file.Fd()) != 0)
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

// The name a missing file is created under: the name itself, or where it is
// a symbolic link to nothing, the name the chain of links ends in, as a plain
// open for writing would create it. Empty, with the reason in error, where
// no such name can be found.
QByteArray NameToCreate(QByteArray name, int& error) {
    // The system's own limit on links followed in one path.
    constexpr int kMaxLinks = 40;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0) {
            if (errno == ENOENT)
                return name;
            error = errno;
            return {};
        }
        if (!S_ISLNK(st.st_mode)) {
            // Made by someone else since it was found missing.
            error = EEXIST;
            return {};
        }
        QByteArray link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(name.constData(), link.data(), size_t(link.size()));
        if (n < 0) {
            error = errno;
            return {};
        }
        link.truncate(n);
        // A relative link is read from the folder the link lies in.
        name = link.startsWith('/') ? link : name.left(name.lastIndexOf('/') + 1) + link;
    }
    error = ELOOP;
    return {};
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
        int error = 0;
        const QByteArray created = NameToCreate(name, error);
        if (created.isEmpty())
            throw AppError(CannotCreate(path, SystemErrorText(error)));
        if (BeyondSizeLimit(size))
            ThrowWriteFailed();
        CreateNewFile(path, created, data, size);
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
