#include "FileIO.h"

#include "AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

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

QString WriteFailed() {
    return QStringLiteral("ストリームへの書き込みエラー");
}

// Some file systems report a full disk only when the data reaches it;
// QSaveFile syncs as well but ignores the result.
bool SyncToDisk(QSaveFile& file) {
#if defined(Q_OS_UNIX)
    int result = 0;
    do {
        result = ::fsync(file.handle());
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno == EINVAL || errno == EROFS;
#else
    Q_UNUSED(file);
    return true;
#endif
}

} // namespace

QByteArray ReadWholeFile(const QString& path) {
    // Checked before opening: opening a pipe blocks until a writer comes,
    // and a device such as /dev/zero never ends.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        const QString reason = info.isDir() ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                            : QStringLiteral("通常のファイルではありません");
        throw AppError(CannotOpen(path, reason));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(CannotOpen(path, file.errorString()));
    if (file.size() > kMaxReadFileBytes)
        throw AppError(
            QStringLiteral("ファイル \"%1\" は大きすぎるので開けません").arg(FullPath(path)));
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw AppError(QStringLiteral("ストリームの読み込みエラー"));
    return data;
}

void WriteWholeFile(const QString& path, const char* data, qint64 size) {
    // Renaming over a read-only file needs only a writable folder. QSaveFile
    // refuses it too, but in words of its own that repeat the path; give the
    // system's text, as opening the file for writing would.
    const QFileInfo existing(path);
    if (existing.isFile() && !existing.isWritable())
        throw AppError(CannotCreate(path, QString::fromLocal8Bit(std::strerror(EACCES))));
    // A folder of that name: QSaveFile's own words again, where creating the
    // file would fail with the system's "is a directory".
    if (existing.isDir())
        throw AppError(CannotCreate(path, QString::fromLocal8Bit(std::strerror(EISDIR))));

    // Everything goes to a temporary file beside the target, which is renamed
    // over it only when complete; every failure below removes it again.
    // Unbuffered: QSaveFile loses an error of the final flush inside commit()
    // and would rename a cut-short file into place (a full disk after the
    // last write call), so every byte is handed to the system by write().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw AppError(CannotCreate(path, file.errorString()));
    if (file.write(data, size) != size || !SyncToDisk(file)) {
        file.cancelWriting();
        throw AppError(WriteFailed());
    }
    if (!file.commit()) {
        if (file.error() == QFileDevice::WriteError)
            throw AppError(WriteFailed());
        throw AppError(CannotCreate(path, file.errorString()));
    }
}
