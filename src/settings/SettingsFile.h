#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

// The INI handling behind the settings dialog, free of widgets so that it can
// be tested from tables of file texts.
//
// Everything here is the file's text as bytes: CP932 as the file holds it,
// or UTF-8 for a file read as Unicode (UTF-8 or UTF-16 with a byte-order
// mark). Names are told apart, matched and written back by these bytes, so
// that a byte CP932 cannot decode, one of the characters CP932 has two codes
// for, or a character only Unicode has survives a load and a save unchanged.

// A settings file larger than this is not read: no real one comes near it,
// and a file that large is more likely something else under that name.
inline constexpr qint64 kMaxSettingsFileBytes = qint64(4) << 20;

// The text without the blanks the parser drops around names and values:
// spaces, tabs, form feeds and vertical tabs, never line ends.
[[nodiscard]] QByteArray TrimBlanks(const QByteArray& text);

// One key=value line of a section, in file order.
struct TIniLine {
    QByteArray Key;
    QByteArray Value;
    friend bool operator==(const TIniLine&, const TIniLine&) = default;
};

// One size definition as the grid holds it: four texts, unconverted.
struct TTeigiCells {
    QByteArray Name;
    QByteArray Width;
    QByteArray Height;
    QByteArray MaxFileSize;
    friend bool operator==(const TTeigiCells&, const TTeigiCells&) = default;
};

// The number of split naming modes, 0 to kDivideFNamesModes - 1.
inline constexpr qint32 kDivideFNamesModes = 3;

// What the settings dialog keeps of a settings file: the definitions in list
// order, the selected one and the split naming mode.
struct TSettei {
    QList<TTeigiCells> Rows;
    qsizetype Selected = 0; // index into Rows
    qint32 DivideFNames = 0;
    // Huffman tables made for each saved file ("OptimizeCoding" in [Setting],
    // on when its number is not 0; off when the key is missing).
    bool OptimizeCoding = false;
    friend bool operator==(const TSettei&, const TSettei&) = default;
};

// A settings file's contents, kept line by line. Section names and keys are
// found regardless of ASCII letter case, as the Windows INI functions find
// them; lines the program does not change are written back as they were.
class TSettingsFile {
public:
    // How the file's text was stored: UTF-8 and UTF-16 only with their
    // byte-order mark, everything else is CP932. A UTF-8 mark before text
    // that is not UTF-8 makes no UTF-8 file: the text after it is CP932.
    enum class TEncoding { Cp932, Utf8, Utf16Le, Utf16Be };

    // Replaces the contents by the parsed bytes of a file (empty: no file).
    // The text of a Unicode file is held as UTF-8 (UTF-16 units that pair
    // with none kept as their three-byte forms), so that it goes back as it
    // came. Lines are read up to the first NUL character; what follows it is
    // kept unread and written back at the end.
    void Parse(const QByteArray& bytes);

    [[nodiscard]] TEncoding Encoding() const { return FEncoding; }

    // The value of the first `key` in the sections named `section`;
    // nullopt when there is none.
    [[nodiscard]] std::optional<QByteArray> Value(const QByteArray& section,
                                                  const QByteArray& key) const;
    // The key=value lines of the sections named `section`, in file order.
    // Keys are told apart here by their exact bytes; a key that repeats
    // counts once, with its first value.
    [[nodiscard]] QList<TIniLine> Lines(const QByteArray& section) const;

    // Sets the value of the first `key` in place, keeping the key as the
    // file spells it; a missing key is added at the end of the section's
    // first occurrence, a missing section at the end of the file.
    void SetValue(const QByteArray& section, const QByteArray& key, const QByteArray& value);
    // Replaces every key of the section by `lines`, in their order, at the
    // section's first occurrence. Comment lines directly above a key stay
    // above the line that has the same key again, and a line that comes
    // back unchanged keeps its exact text. Comments and blank lines at the
    // section's end (notes on what follows) stay where they are.
    void ReplaceSection(const QByteArray& section, const QList<TIniLine>& lines);

    // The whole file as it is to be written: in the encoding it was read in,
    // with its byte-order mark (CP932 without one, unless its text begins
    // with bytes that would read as a mark), CRLF line ends.
    [[nodiscard]] QByteArray Serialize() const;

private:
    enum class TKind { Blank, Comment, Section, Key, Other };
    struct TLine {
        QByteArray Raw;
        TKind Kind = TKind::Other;
        QByteArray Name; // section name or key
        QByteArray Value;
    };
    // A section's lines: its header, its body (up to its last line that is
    // neither blank nor a comment) and its end (body end .. next header).
    struct TBlock {
        qsizetype Header;
        qsizetype BodyEnd;
        qsizetype End;
    };

    [[nodiscard]] TLine Classify(const QByteArray& raw) const;
    [[nodiscard]] std::vector<TBlock> Blocks(const QByteArray& section) const;
    void AppendSection(const QByteArray& section, const std::vector<TLine>& body);

    std::vector<TLine> FLines;
    QByteArray FUnread;
    // The last byte of a UTF-16 file with an odd length, which is no unit.
    QByteArray FOddByte;
    TEncoding FEncoding = TEncoding::Cp932;
};

// The encoding a file is read in, from its byte-order mark and, after a
// UTF-8 mark, whether its text is UTF-8.
[[nodiscard]] TSettingsFile::TEncoding EncodingOf(const QByteArray& bytes);

// Whether the line model holds a file of this encoding as UTF-8 (a Unicode
// file) rather than as CP932.
[[nodiscard]] bool HoldsUtf8(TSettingsFile::TEncoding encoding);

// Whether two INI names are the same to the Windows INI functions: equal but
// for the case of ASCII letters (never of a CP932 trail byte).
[[nodiscard]] bool SameIniName(const QByteArray& a, const QByteArray& b,
                               TSettingsFile::TEncoding encoding = TSettingsFile::TEncoding::Cp932);

// What there is to read at the settings file's path.
struct TSettingsFileRead {
    enum class TState {
        Missing, // no file: the defaults, and a save creates it
        Read,    // Bytes holds the file
        Refused, // not a regular file, too large, or not readable
    };
    TState State = TState::Missing;
    QByteArray Bytes;
};
// Reads the settings file only when it is a regular file of at most
// kMaxSettingsFileBytes, so that a pipe, a device or a huge file can neither
// block nor flood the start.
[[nodiscard]] TSettingsFileRead ReadSettingsFile(const QString& path);

// The texts of many names or cells as the line model holds them for a file
// of `encoding`, decoded in one conversion (a line feed is never part of a
// CP932 or UTF-8 character, nor of a line's text).
[[nodiscard]] QStringList
DecodeEach(const QByteArrayList& texts,
           TSettingsFile::TEncoding encoding = TSettingsFile::TEncoding::Cp932);
// A text as the line model holds it for a file of `encoding`.
[[nodiscard]] QByteArray EncodeText(const QString& text, TSettingsFile::TEncoding encoding);

// An optionally signed run of ASCII decimal digits within 32 bits; nothing
// else (no blanks, no other digits) is an integer.
[[nodiscard]] std::optional<qint32> ParseInteger(const QString& text);
// The integer of a cell or box text; a text that is not an integer counts 0.
[[nodiscard]] qint32 IntegerOrZero(const QString& text);

// Splits one SizeList line into the grid's four cells. Only the value is
// split at commas; a missing comma leaves the field before it empty.
[[nodiscard]] TTeigiCells SplitTeigiLine(const QByteArray& key, const QByteArray& value);
// Whether a loaded definition is kept: width, height and size are all >= 10.
[[nodiscard]] bool TeigiCellsUsable(const TTeigiCells& cells);

// The three definitions used when the file gives no usable line.
[[nodiscard]] QList<TIniLine>
BuiltInTeigiLines(TSettingsFile::TEncoding encoding = TSettingsFile::TEncoding::Cp932);

// The dialog's state as a file gives it: the usable SizeList lines (the
// built-in definitions when there is none), the first of them whose name has
// the bytes of SelectedSize (else the first), and DivideFNames (0 when it is
// missing, not an integer or no mode).
[[nodiscard]] TSettei SetteiOf(const TSettingsFile& file);
// The bytes of `file` with `settei` stored in it: DivideFNames, the SizeList
// section rewritten from the rows, and the selected row's name (empty when
// Selected is no row) as SelectedSize. What else the file holds stays.
[[nodiscard]] QByteArray BytesWithSettei(const TSettingsFile& file, const TSettei& settei);

// Why a definition name cannot be stored as a key in a file of `encoding`
// and read back unchanged; empty when it can. The texts are the dialog's
// error messages.
[[nodiscard]] QString
KeyNameProblem(const QString& name,
               TSettingsFile::TEncoding encoding = TSettingsFile::TEncoding::Cp932);

// The settings file of an executable: its extension replaced by ".ini", or
// ".ini" appended when it has none.
[[nodiscard]] QString SettingsPathFor(const QString& executable);
