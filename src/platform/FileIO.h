#pragma once

#include <QByteArray>
#include <QString>

// Reads a whole file. Raises AppError("ファイル \"<path>\". <system text> は開けません")
// when it cannot be opened.
[[nodiscard]] QByteArray ReadWholeFile(const QString& path);

// Writes data as the file's whole new content through QSaveFile, so an
// existing file is replaced only by a complete new one. Raises
// "ファイル \"<path>\". <system text> を作成できません" when it cannot be created
// and "ストリームへの書き込みエラー" when not every byte could be written.
void WriteWholeFile(const QString& path, const char* data, qint64 size);
