#pragma once

#include <QByteArray>
#include <QString>

// The largest file read whole; far above the JPEG of any real photo.
inline constexpr qint64 kMaxReadFileBytes = qint64(1) << 30;

// Reads a whole file. Anything but a regular file (a folder, a device, a
// pipe, which could block or never end) and files over kMaxReadFileBytes
// are refused before they are read. Raises AppError("ファイル \"<path>\". <system text>
// は開けません") when it cannot be opened.
[[nodiscard]] QByteArray ReadWholeFile(const QString& path);

// Writes data as the file's whole new content through QSaveFile, so an
// existing file is replaced only by a complete new one. Raises
// "ファイル \"<path>\". <system text> を作成できません" when it cannot be created
// and "ストリームへの書き込みエラー" when not every byte could be written.
void WriteWholeFile(const QString& path, const char* data, qint64 size);
