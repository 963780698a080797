// libFuzzer target: the settings file parser, as the program loads a file and
// saves it again. Besides the sanitizers' findings it aborts when a round trip
// loses or changes a definition:
// - a CP932 or UTF-8 file loaded and written unchanged keeps every line's
//   bytes, the UTF-8 file its mark (a UTF-8 mark before text that is not
//   UTF-8 goes, since that text is CP932, unless the text begins like a
//   mark itself);
// - a loaded file, written and loaded again, writes the same bytes and holds
//   the same lines in every section, with Value() agreeing with Lines();
// - the dialog's state read from any file is one it can show, and that state
//   changed (rows in another order, another selection and naming mode) and
//   saved reads back as saved, while every other section keeps its lines.

#include "SettingsFile.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QByteArray kSizeList("SizeList");
const QByteArray kSetting("Setting");

void Require(bool holds, const char* property) {
    if (holds)
        return;
    std::fprintf(stderr, "settings file round trip: %s\n", property);
    std::abort();
}

// Names to ask for: from every line that starts with "[", the text up to
// each "]" in it. The parser takes one of them (a "]" inside a double-byte
// character does not count), so every section of the file is among them.
QList<QByteArray> SectionNames(const QByteArray& text) {
    QSet<QByteArray> names{kSizeList, kSetting};
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = TrimBlanks(raw);
        if (!line.startsWith('['))
            continue;
        for (qsizetype close = line.indexOf(']'); close >= 0; close = line.indexOf(']', close + 1))
            names.insert(TrimBlanks(line.mid(1, close - 1)));
    }
    return names.values();
}

// A file's text as written back unchanged: every line as it stands, ended by
// CRLF whatever ended it, and everything from the first NUL on at the end.
QByteArray UnchangedText(const QByteArray& bytes) {
    const qsizetype nul = bytes.indexOf('\0');
    const QByteArray text = nul < 0 ? bytes : bytes.left(nul);
    QByteArray written;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        written += text.mid(start, end - start) + "\r\n";
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return nul < 0 ? written : written + bytes.mid(nul);
}

// The text of a written file in which to look for section names: UTF-16
// as UTF-8, as the line model holds it.
QByteArray SearchableText(const QByteArray& written, TSettingsFile::TEncoding encoding) {
    if (encoding != TSettingsFile::TEncoding::Utf16Le &&
        encoding != TSettingsFile::TEncoding::Utf16Be)
        return written;
    QStringDecoder decode(encoding == TSettingsFile::TEncoding::Utf16Le
                              ? QStringConverter::Utf16LE
                              : QStringConverter::Utf16BE);
    const QString text = decode(written.mid(2));
    return text.toUtf8();
}

// Lines() and Value() of one section agree: Value() gives the first line of
// a key in any letter case, Lines() the first of each exact spelling.
void CheckSection(const TSettingsFile& file, const QByteArray& section) {
    const QList<TIniLine> lines = file.Lines(section);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<QByteArray> value = file.Value(section, lines[i].Key);
        Require(value.has_value(), "Value() misses a key that Lines() lists");
        const bool firstSpelling =
            std::none_of(lines.begin(), lines.begin() + i, [&](const TIniLine& earlier) {
                return SameIniName(earlier.Key, lines[i].Key, file.Encoding());
            });
        if (firstSpelling)
            Require(*value == lines[i].Value, "Value() and Lines() disagree on a value");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The program reads no larger file.
    if (size > std::size_t(kMaxSettingsFileBytes))
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TSettingsFile loaded;
    loaded.Parse(bytes);
    const QByteArray written = loaded.Serialize();
    const QByteArray mark("\xEF\xBB\xBF");
    const TSettingsFile::TEncoding encoding = EncodingOf(bytes);
    Require(loaded.Encoding() == encoding, "the file is read in another encoding");
    if (encoding == TSettingsFile::TEncoding::Cp932) {
        const QByteArray text = bytes.startsWith(mark) ? bytes.mid(mark.size()) : bytes;
        const bool marklike =
            text.startsWith(mark) || text.startsWith("\xFF\xFE") || text.startsWith("\xFE\xFF");
        Require(written == (marklike ? mark : QByteArray()) + UnchangedText(text),
                "an unchanged file is written otherwise");
    }
    if (encoding == TSettingsFile::TEncoding::Utf8)
        Require(written == mark + UnchangedText(bytes.mid(mark.size())),
                "an unchanged UTF-8 file is written otherwise");

    TSettingsFile reloaded;
    reloaded.Parse(written);
    Require(reloaded.Serialize() == written, "writing a loaded file again changes it");
    Require(reloaded.Encoding() == encoding, "a written file is read in another encoding");
    const QList<QByteArray> sections = SectionNames(SearchableText(written, encoding));
    for (const QByteArray& section : sections) {
        Require(reloaded.Lines(section) == loaded.Lines(section),
                "a section's lines change when the file is written and loaded again");
        CheckSection(loaded, section);
    }

    // What the dialog shows: a valid state, whose cells decode one for one
    // (the grid takes the texts by index).
    const TSettei settei = SetteiOf(loaded);
    Require(!settei.Rows.isEmpty() && settei.Selected >= 0 &&
                settei.Selected < settei.Rows.size() && settei.DivideFNames >= 0 &&
                settei.DivideFNames < kDivideFNamesModes,
            "the dialog's state from a file is not one it can show");
    QByteArrayList cells;
    for (const TTeigiCells& row : settei.Rows)
        cells << row.Name << row.Width << row.Height << row.MaxFileSize;
    Require(DecodeEach(cells, encoding).size() == cells.size(),
            "DecodeEach() lost or split a cell");

    // What the dialog saves, changed as a user may change it: the list in
    // another order, another row selected, another naming mode.
    TSettei changed = settei;
    std::reverse(changed.Rows.begin(), changed.Rows.end());
    changed.Selected = (settei.Selected + 1) % settei.Rows.size();
    changed.DivideFNames = (settei.DivideFNames + 1) % kDivideFNamesModes;
    TSettingsFile read;
    read.Parse(BytesWithSettei(loaded, changed));
    Require(SetteiOf(read) == changed, "the saved settings read back otherwise");
    for (const QByteArray& section : sections) {
        if (SameIniName(section, kSizeList) || SameIniName(section, kSetting))
            continue;
        Require(read.Lines(section) == loaded.Lines(section),
                "saving the settings changed another section");
    }
    return 0;
}
