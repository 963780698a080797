#pragma once

#include <QByteArray>
#include <QString>

// The largest file read whole; far above the JPEG of any real photo.
inline constexpr qint64 kMaxReadFileBytes = qint64(1) << 30;

// Reads a whole file. Anything but a regular file (a folder, a device, a
// pipe, which could block or never end) and files over kMaxReadFileBytes
// are refused before they are read. Raises AppError("ファイル \"<path>\". <system text>
// は開けません") when it cannot be opened; the system text is SystemErrorText's.
[[nodiscard]] QByteArray ReadWholeFile(const QString& path);

// Writes data as the file's whole new content. A failure leaves an existing
// file exactly as it was. An existing regular file is replaced by a complete
// copy written beside it and renamed over it where that keeps it the same
// file (one link, and the copy can keep its owner, group, mode and extended
// attributes, ACLs included) and the folder and the disk allow it;
// otherwise it is written in place without truncating first, the old bytes
// the new content covers kept in memory and put back, with the old length,
// on any failure. A symbolic link is followed and stays; one to a missing
// file creates the file it names. A missing file is created, and removed
// again when it cannot be written whole. A folder, pipe, device or socket is
// never opened for writing nor replaced. Raises
// "ファイル \"<path>\". <system text> を作成できません" when the file cannot be
// created or opened for writing (also a file its user may not write, and a
// node that is not a regular file), "ストリームへの書き込みエラー" when not
// every byte could be written and flushed, and, in the one case where even
// putting the old bytes back failed, a message that says the file is
// damaged.
void WriteWholeFile(const QString& path, const char* data, qint64 size);
