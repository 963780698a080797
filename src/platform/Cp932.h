#pragma once

#include <QByteArray>
#include <QString>

// Text conversion for the code page the settings and name lengths are counted
// in (CP932, Windows-31J).
[[nodiscard]] QByteArray ToCp932(const QString& text, bool* ok = nullptr);
[[nodiscard]] QString FromCp932(const QByteArray& bytes);
// Number of CP932 bytes of a text; characters CP932 cannot encode count as 2.
[[nodiscard]] qsizetype Cp932Length(const QString& text);
