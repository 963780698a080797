#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

// The INI handling behind the settings dialog, free of widgets so that it can
// be tested from tables of file texts.

// One key=value line of a section, in file order.
struct TIniLine {
    QString Key;
    QString Value;
};

// One size definition as the grid holds it: four texts, unconverted.
struct TTeigiCells {
    QString Name;
    QString Width;
    QString Height;
    QString MaxFileSize;
};

// A settings file's contents. Reads CP932 and UTF-8 (with or without a
// byte-order mark); keeps comments, unknown sections and keys, and the order
// of keys, so that a save changes only what the program writes.
class TSettingsFile {
public:
    enum class TEncoding { Cp932, Utf8 };

    TSettingsFile();
    ~TSettingsFile();
    TSettingsFile(const TSettingsFile&) = delete;
    TSettingsFile& operator=(const TSettingsFile&) = delete;

    // Replaces the contents by the parsed bytes of a file (empty: no file).
    void Parse(const QByteArray& bytes);
    // The same, with the encoding given rather than guessed.
    void ParseAs(const QByteArray& bytes, TEncoding encoding);

    [[nodiscard]] TEncoding Encoding() const { return FEncoding; }

    // The first value of `key`; nullopt when the key is missing.
    [[nodiscard]] std::optional<QString> Value(const QString& section, const QString& key) const;
    // The section's lines in file order. A key that repeats counts once, with
    // its first value, as the key's value is read everywhere else.
    [[nodiscard]] QList<TIniLine> Lines(const QString& section) const;

    // Sets one value, replacing every earlier value of the key in place.
    void SetValue(const QString& section, const QString& key, const QString& value);
    // Replaces every key of the section by `lines`, in their order. The
    // section keeps its place and comment; a comment that stood above a key
    // stays above the line that has the same key again.
    void ReplaceSection(const QString& section, const QList<TIniLine>& lines);

    // The whole file as it is to be written: CRLF line ends, CP932, or UTF-8
    // with a byte-order mark when the text holds characters CP932 lacks or
    // its CP932 bytes would be taken for UTF-8 when read again.
    [[nodiscard]] QByteArray Serialize() const;

private:
    [[nodiscard]] std::string Encode(const QString& text) const;
    [[nodiscard]] QString Decode(const char* text) const;

    struct Impl;
    std::unique_ptr<Impl> d;
    TEncoding FEncoding = TEncoding::Cp932;
    // Comment lines before the first and after the last entry, in file bytes.
    QList<QByteArray> FHeadComment;
    QList<QByteArray> FTailComment;
};

// Whether the bytes are to be read as UTF-8: a byte-order mark, or valid
// UTF-8 holding at least one non-ASCII character. Everything else is CP932.
[[nodiscard]] bool LooksLikeUtf8(const QByteArray& bytes);

// An optionally signed run of ASCII decimal digits within 32 bits; nothing
// else (no blanks, no other digits) is an integer.
[[nodiscard]] std::optional<qint32> ParseInteger(const QString& text);
// The integer of a cell or box text; a text that is not an integer counts 0.
[[nodiscard]] qint32 IntegerOrZero(const QString& text);

// Splits one SizeList line into the grid's four cells. Only the value is
// split at commas; a missing comma leaves the field before it empty.
[[nodiscard]] TTeigiCells SplitTeigiLine(const QString& key, const QString& value);
// Whether a loaded definition is kept: width, height and size are all >= 10.
[[nodiscard]] bool TeigiCellsUsable(const TTeigiCells& cells);

// The three definitions used when the file gives no usable line.
[[nodiscard]] QList<TIniLine> BuiltInTeigiLines();

// Why a definition name cannot be stored as a key and read back unchanged;
// empty when it can. The texts are the dialog's error messages.
[[nodiscard]] QString KeyNameProblem(const QString& name);

// The settings file of an executable: its extension replaced by ".ini", or
// ".ini" appended when it has none.
[[nodiscard]] QString SettingsPathFor(const QString& executable);
