#include "SettingsFile.h"

#include "AppError.h"
#include "Cp932.h"
#include "FileIO.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

const QByteArray kSectionSetting = QByteArrayLiteral("Setting");
const QByteArray kSectionSizeList = QByteArrayLiteral("SizeList");
const QByteArray kKeyDivideFNames = QByteArrayLiteral("DivideFNames");
const QByteArray kKeyOptimizeCoding = QByteArrayLiteral("OptimizeCoding");
const QByteArray kKeySelectedSize = QByteArrayLiteral("SelectedSize");

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kUtf16LeBom("\xFF\xFE");
const QByteArray kUtf16BeBom("\xFE\xFF");

// Blanks around names and values and before a line's first character: all
// of C's white space but the line ends, so that a form feed before a header
// leaves it a header.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

// CP932 double-byte characters: a lead byte and a trail byte. The parser
// treats a pair as one character, as if the text had been decoded, so that
// a trail byte that happens to be "[", "]" or a letter is never taken for
// one; a lead byte without a valid trail stands alone, like any byte CP932
// cannot decode.
bool IsLeadByte(uchar c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool IsTrailByte(uchar c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// The number of bytes of the character at text[i]. In UTF-8 every byte of
// a character beyond ASCII is above 0x7F, so byte by byte is exact there.
qsizetype CharLength(const QByteArray& text, qsizetype i, bool utf8) {
    return !utf8 && IsLeadByte(uchar(text[i])) && i + 1 < text.size() &&
                   IsTrailByte(uchar(text[i + 1]))
               ? 2
               : 1;
}

// ASCII letters in lower case, every double-byte character untouched.
QByteArray FoldCase(const QByteArray& name, bool utf8) {
    QByteArray folded = name;
    for (qsizetype i = 0; i < folded.size();) {
        const qsizetype n = CharLength(folded, i, utf8);
        if (n == 1 && folded[i] >= 'A' && folded[i] <= 'Z')
            folded[i] = char(folded[i] - 'A' + 'a');
        i += n;
    }
    return folded;
}

// Whether the bytes are well-formed UTF-8: no overlong form, no surrogate,
// nothing above U+10FFFF.
bool IsUtf8(const QByteArray& bytes) {
    const auto at = [&bytes](qsizetype i) { return uchar(bytes[i]); };
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar c = at(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        qsizetype length = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : low;
            high = c == 0xED ? 0x9F : high;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : low;
            high = c == 0xF4 ? 0x8F : high;
        } else {
            return false;
        }
        if (i + length > bytes.size() || at(i + 1) < low || at(i + 1) > high)
            return false;
        for (qsizetype k = 2; k < length; ++k) {
            if (at(i + k) < 0x80 || at(i + k) > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

// UTF-16 text as the line model holds it: UTF-8, and a surrogate that pairs
// with none in the three-byte form of its code, so that every unit of a
// UTF-16 file comes back as it was.
QByteArray HeldOf(const QString& text) {
    QByteArray held;
    held.reserve(text.size() * 3 / 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        if (c < 0x80) {
            held += char(c);
        } else if (c < 0x800) {
            held += char(0xC0 | c >> 6);
            held += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            held += char(0xE0 | c >> 12);
            held += char(0x80 | (c >> 6 & 0x3F));
            held += char(0x80 | (c & 0x3F));
        } else {
            held += char(0xF0 | c >> 18);
            held += char(0x80 | (c >> 12 & 0x3F));
            held += char(0x80 | (c >> 6 & 0x3F));
            held += char(0x80 | (c & 0x3F));
        }
    }
    return held;
}

// The text of held bytes, unpaired surrogates included; a byte that starts
// no character reads as U+FFFD.
QString TextOfHeld(const QByteArray& held) {
    QString text;
    text.reserve(held.size());
    const auto at = [&held](qsizetype i) { return uchar(held[i]); };
    for (qsizetype i = 0; i < held.size();) {
        const uchar c = at(i);
        const qsizetype length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        char32_t code = length == 1   ? c
                        : length == 2 ? c & 0x1F
                        : length == 3 ? c & 0x0F
                                      : c & 0x07;
        bool whole = length > 0 && i + length <= held.size();
        for (qsizetype k = 1; whole && k < length; ++k) {
            whole = (at(i + k) & 0xC0) == 0x80;
            code = code << 6 | (at(i + k) & 0x3F);
        }
        if (!whole || code > 0x10FFFF) {
            text += QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(char16_t(code));
        }
        i += length;
    }
    return text;
}

bool IsUtf16(TSettingsFile::TEncoding encoding) {
    return encoding == TSettingsFile::TEncoding::Utf16Le ||
           encoding == TSettingsFile::TEncoding::Utf16Be;
}

QString FromUtf16(const QByteArray& bytes, bool bigEndian) {
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto first = uchar(bytes[2 * i]);
        const auto second = uchar(bytes[2 * i + 1]);
        text[i] = QChar(bigEndian ? char16_t(first << 8 | second) : char16_t(second << 8 | first));
    }
    return text;
}

QByteArray ToUtf16(const QString& text, bool bigEndian) {
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        bytes[2 * i + (bigEndian ? 0 : 1)] = char(unit >> 8);
        bytes[2 * i + (bigEndian ? 1 : 0)] = char(unit & 0xFF);
    }
    return bytes;
}

// The text of a file, the NUL and what follows it included, as the line
// model holds it: CP932 as it stands (after a UTF-8 mark that the text
// belies, without the mark), UTF-8 as it stands, UTF-16 as UTF-8.
QByteArray HeldTextOf(const QByteArray& bytes, TSettingsFile::TEncoding encoding) {
    switch (encoding) {
    case TSettingsFile::TEncoding::Cp932:
        return bytes.startsWith(kUtf8Bom) ? bytes.mid(kUtf8Bom.size()) : bytes;
    case TSettingsFile::TEncoding::Utf8:
        return bytes.mid(kUtf8Bom.size());
    case TSettingsFile::TEncoding::Utf16Le:
    case TSettingsFile::TEncoding::Utf16Be: {
        const QByteArray units = bytes.mid(kUtf16LeBom.size());
        return HeldOf(FromUtf16(units.left(units.size() & ~qsizetype(1)),
                                encoding == TSettingsFile::TEncoding::Utf16Be));
    }
    }
    return bytes;
}

} // namespace

QByteArray TrimBlanks(const QByteArray& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

TSettingsFile::TEncoding EncodingOf(const QByteArray& bytes) {
    if (bytes.startsWith(kUtf8Bom)) {
        // Only the text counts: what follows a NUL is kept unread.
        const QByteArray text = bytes.mid(kUtf8Bom.size());
        const qsizetype nul = text.indexOf('\0');
        return IsUtf8(nul < 0 ? text : text.left(nul)) ? TSettingsFile::TEncoding::Utf8
                                                       : TSettingsFile::TEncoding::Cp932;
    }
    if (bytes.startsWith(kUtf16LeBom))
        return TSettingsFile::TEncoding::Utf16Le;
    if (bytes.startsWith(kUtf16BeBom))
        return TSettingsFile::TEncoding::Utf16Be;
    return TSettingsFile::TEncoding::Cp932;
}

bool HoldsUtf8(TSettingsFile::TEncoding encoding) {
    return encoding != TSettingsFile::TEncoding::Cp932;
}

bool SameIniName(const QByteArray& a, const QByteArray& b, TSettingsFile::TEncoding encoding) {
    const bool utf8 = HoldsUtf8(encoding);
    return a.size() == b.size() && FoldCase(a, utf8) == FoldCase(b, utf8);
}

void TSettingsFile::Parse(const QByteArray& bytes) {
    FLines.clear();
    FUnread.clear();
    FOddByte.clear();
    FEncoding = EncodingOf(bytes);
    if (IsUtf16(FEncoding) && bytes.size() % 2 != 0)
        FOddByte = bytes.right(1);
    QByteArray text = HeldTextOf(bytes, FEncoding);
    // A NUL ends the text for the parser, as it ends a string; the rest is
    // no settings text, but it is the user's and goes back unchanged.
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0) {
        FUnread = text.mid(nul);
        text.truncate(nul);
    }
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        FLines.push_back(Classify(text.mid(start, i - start)));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        FLines.push_back(Classify(text.mid(start)));
}

TSettingsFile::TLine TSettingsFile::Classify(const QByteArray& raw) const {
    TLine line;
    line.Raw = raw;
    qsizetype i = 0;
    while (i < raw.size() && IsBlank(raw[i]))
        ++i;
    if (i == raw.size()) {
        line.Kind = TKind::Blank;
        return line;
    }
    if (raw[i] == ';' || raw[i] == '#') {
        line.Kind = TKind::Comment;
        return line;
    }
    if (raw[i] == '[') {
        for (qsizetype j = i + 1; j < raw.size(); j += CharLength(raw, j, HoldsUtf8(FEncoding))) {
            if (raw[j] == ']') {
                line.Kind = TKind::Section;
                line.Name = TrimBlanks(raw.mid(i + 1, j - i - 1));
                return line;
            }
        }
        // No closing bracket: neither a header nor a key; the line is kept
        // as it stands and the section around it goes on.
        line.Kind = TKind::Other;
        return line;
    }
    // "=" is never a CP932 trail byte nor part of a UTF-8 character, so the
    // first one ends the key.
    const qsizetype equals = raw.indexOf('=', i);
    if (equals < 0) {
        line.Kind = TKind::Other;
        return line;
    }
    line.Kind = TKind::Key;
    line.Name = TrimBlanks(raw.mid(i, equals - i));
    line.Value = TrimBlanks(raw.mid(equals + 1));
    return line;
}

std::vector<TSettingsFile::TBlock> TSettingsFile::Blocks(const QByteArray& section) const {
    std::vector<TBlock> blocks;
    const auto size = static_cast<qsizetype>(FLines.size());
    for (qsizetype h = 0; h < size; ++h) {
        const TLine& header = FLines[static_cast<size_t>(h)];
        if (header.Kind != TKind::Section || !SameIniName(header.Name, section, FEncoding))
            continue;
        qsizetype end = h + 1;
        while (end < size && FLines[static_cast<size_t>(end)].Kind != TKind::Section)
            ++end;
        qsizetype bodyEnd = end;
        while (bodyEnd > h + 1) {
            const TKind kind = FLines[static_cast<size_t>(bodyEnd - 1)].Kind;
            if (kind != TKind::Blank && kind != TKind::Comment)
                break;
            --bodyEnd;
        }
        blocks.push_back({h, bodyEnd, end});
        h = end - 1;
    }
    return blocks;
}

std::optional<QByteArray> TSettingsFile::Value(const QByteArray& section,
                                               const QByteArray& key) const {
    for (const TBlock& block : Blocks(section)) {
        for (qsizetype i = block.Header + 1; i < block.BodyEnd; ++i) {
            const TLine& line = FLines[static_cast<size_t>(i)];
            if (line.Kind == TKind::Key && SameIniName(line.Name, key, FEncoding))
                return line.Value;
        }
    }
    return std::nullopt;
}

QList<TIniLine> TSettingsFile::Lines(const QByteArray& section) const {
    QList<TIniLine> lines;
    QSet<QByteArray> seen;
    for (const TBlock& block : Blocks(section)) {
        for (qsizetype i = block.Header + 1; i < block.BodyEnd; ++i) {
            const TLine& line = FLines[static_cast<size_t>(i)];
            if (line.Kind != TKind::Key || seen.contains(line.Name))
                continue;
            seen.insert(line.Name);
            lines.append({line.Name, line.Value});
        }
    }
    return lines;
}

void TSettingsFile::AppendSection(const QByteArray& section, const std::vector<TLine>& body) {
    // A blank line sets the new section off from what stands before it.
    if (!FLines.empty() && FLines.back().Kind != TKind::Blank)
        FLines.push_back(Classify({}));
    FLines.push_back(Classify('[' + section + ']'));
    FLines.insert(FLines.end(), body.begin(), body.end());
}

void TSettingsFile::SetValue(const QByteArray& section, const QByteArray& key,
                             const QByteArray& value) {
    const std::vector<TBlock> blocks = Blocks(section);
    for (const TBlock& block : blocks) {
        for (qsizetype i = block.Header + 1; i < block.BodyEnd; ++i) {
            TLine& line = FLines[static_cast<size_t>(i)];
            if (line.Kind != TKind::Key || !SameIniName(line.Name, key, FEncoding))
                continue;
            if (line.Value != value)
                line = Classify(line.Name + '=' + value);
            return;
        }
    }
    const TLine added = Classify(key + '=' + value);
    if (blocks.empty())
        AppendSection(section, {added});
    else
        FLines.insert(FLines.begin() + blocks.front().BodyEnd, added);
}

void TSettingsFile::ReplaceSection(const QByteArray& section, const QList<TIniLine>& lines) {
    const std::vector<TBlock> blocks = Blocks(section);
    // What each key had: the comment lines right above its first line, and
    // that line itself.
    struct TOld {
        std::vector<TLine> Comments;
        TLine Line;
    };
    QHash<QByteArray, TOld> old;
    for (const TBlock& block : blocks) {
        std::vector<TLine> comments;
        for (qsizetype i = block.Header + 1; i < block.BodyEnd; ++i) {
            const TLine& line = FLines[static_cast<size_t>(i)];
            if (line.Kind == TKind::Comment) {
                comments.push_back(line);
                continue;
            }
            if (line.Kind == TKind::Key && !old.contains(line.Name))
                old.insert(line.Name, {comments, line});
            comments.clear();
        }
    }
    std::vector<TLine> body;
    QSet<QByteArray> written;
    for (const TIniLine& each : lines) {
        const auto found = old.constFind(each.Key);
        const bool first = !written.contains(each.Key);
        written.insert(each.Key);
        if (found != old.cend() && first)
            body.insert(body.end(), found->Comments.begin(), found->Comments.end());
        if (found != old.cend() && found->Line.Value == each.Value)
            body.push_back(found->Line);
        else
            body.push_back(Classify(each.Key + '=' + each.Value));
    }
    if (blocks.empty()) {
        AppendSection(section, body);
        return;
    }
    // Later occurrences lose their keys; the first one receives them all.
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
        const auto from = FLines.begin() + block->Header + 1;
        const auto to = FLines.begin() + block->BodyEnd;
        const auto at = FLines.erase(from, to);
        if (block == std::prev(blocks.rend()))
            FLines.insert(at, body.begin(), body.end());
    }
}

QByteArray TSettingsFile::Serialize() const {
    // Lines end with CRLF like the files users already have.
    QByteArray text;
    for (const TLine& line : FLines) {
        text += line.Raw;
        text += "\r\n";
    }
    text += FUnread;
    switch (FEncoding) {
    case TEncoding::Cp932:
        // A UTF-8 mark that the text after it belied is not written back:
        // it would claim UTF-8 for CP932. Only a text that itself begins
        // like a mark keeps it, since without it that text would be read as
        // Unicode.
        if (text.startsWith(kUtf8Bom) || text.startsWith(kUtf16LeBom) ||
            text.startsWith(kUtf16BeBom))
            return kUtf8Bom + text;
        return text;
    case TEncoding::Utf8:
        return kUtf8Bom + text;
    case TEncoding::Utf16Le:
        return kUtf16LeBom + ToUtf16(TextOfHeld(text), false) + FOddByte;
    case TEncoding::Utf16Be:
        return kUtf16BeBom + ToUtf16(TextOfHeld(text), true) + FOddByte;
    }
    return text;
}

TSettingsFileRead ReadSettingsFile(const QString& path) {
    using TState = TSettingsFileRead::TState;
    // Checked before opening: opening a pipe blocks until a writer comes, a
    // device such as /dev/zero never ends, and a huge file is no settings.
    const QFileInfo info(path);
    if (!info.exists())
        return {TState::Missing, {}};
    if (!info.isFile() || info.size() > kMaxSettingsFileBytes)
        return {TState::Refused, {}};
    try {
        QByteArray bytes = ReadWholeFile(path);
        // It may have grown since it was looked at.
        if (bytes.size() > kMaxSettingsFileBytes)
            return {TState::Refused, {}};
        return {TState::Read, std::move(bytes)};
    } catch (const AppError&) {
        return {TState::Refused, {}};
    }
}

QStringList DecodeEach(const QByteArrayList& texts, TSettingsFile::TEncoding encoding) {
    if (texts.isEmpty())
        return {};
    const QByteArray joined = texts.join('\n');
    return (HoldsUtf8(encoding) ? TextOfHeld(joined) : FromCp932(joined)).split(u'\n');
}

QByteArray EncodeText(const QString& text, TSettingsFile::TEncoding encoding) {
    return HoldsUtf8(encoding) ? HeldOf(text) : ToCp932(text);
}

std::optional<qint32> ParseInteger(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > qint64(1) << 31)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(value);
}

qint32 IntegerOrZero(const QString& text) {
    return ParseInteger(text).value_or(0);
}

TTeigiCells SplitTeigiLine(const QByteArray& key, const QByteArray& value) {
    // "," is never a CP932 trail byte, so the value splits byte-wise.
    QByteArray rest = value;
    const auto takeField = [&rest] {
        const qsizetype comma = rest.indexOf(',');
        if (comma < 0)
            return QByteArray();
        QByteArray field = rest.left(comma);
        rest = rest.mid(comma + 1);
        return field;
    };
    TTeigiCells cells;
    cells.Name = key;
    cells.Width = takeField();
    cells.Height = takeField();
    cells.MaxFileSize = rest;
    return cells;
}

bool TeigiCellsUsable(const TTeigiCells& cells) {
    // Only ASCII digits make an integer, so Latin-1 is as good as CP932 here.
    const auto number = [](const QByteArray& cell) {
        return IntegerOrZero(QString::fromLatin1(cell));
    };
    return number(cells.Width) >= 10 && number(cells.Height) >= 10 &&
           number(cells.MaxFileSize) >= 10;
}

QList<TIniLine> BuiltInTeigiLines(TSettingsFile::TEncoding encoding) {
    return {{EncodeText(QStringLiteral("J-0xシリーズ用QVGA"), encoding), "240,320,5783"},
            {EncodeText(QStringLiteral("J-SH53用QVGA(暫定)"), encoding), "240,320,31000"},
            {EncodeText(QStringLiteral("J-SH05,SH07～SH09壁紙"), encoding), "120,160,5783"}};
}

namespace {

bool OptimizeCodingOf(const TSettingsFile& file) {
    const std::optional<QByteArray> value = file.Value(kSectionSetting, kKeyOptimizeCoding);
    return value && IntegerOrZero(QString::fromLatin1(*value)) != 0;
}

} // namespace

TSettei SetteiOf(const TSettingsFile& file) {
    TSettei settei;
    const QByteArray mode = file.Value(kSectionSetting, kKeyDivideFNames).value_or(QByteArray());
    settei.DivideFNames = IntegerOrZero(QString::fromLatin1(mode));
    if (settei.DivideFNames < 0 || settei.DivideFNames >= kDivideFNamesModes)
        settei.DivideFNames = 0;
    settei.OptimizeCoding = OptimizeCodingOf(file);

    for (const TIniLine& line : file.Lines(kSectionSizeList)) {
        TTeigiCells cells = SplitTeigiLine(line.Key, line.Value);
        if (TeigiCellsUsable(cells))
            settei.Rows.append(std::move(cells));
    }
    // Built-in definitions when the file gives none that can be used, so the
    // program never runs without a definition.
    if (settei.Rows.isEmpty()) {
        for (const TIniLine& line : BuiltInTeigiLines(file.Encoding()))
            settei.Rows.append(SplitTeigiLine(line.Key, line.Value));
    }

    // Matched by bytes. A missing key selects the first row even when a
    // definition has the empty name; "SelectedSize=" selects that one.
    if (const std::optional<QByteArray> selected = file.Value(kSectionSetting, kKeySelectedSize)) {
        const auto named = [&selected](const TTeigiCells& cells) {
            return cells.Name == *selected;
        };
        const auto found = std::find_if(settei.Rows.cbegin(), settei.Rows.cend(), named);
        if (found != settei.Rows.cend())
            settei.Selected = found - settei.Rows.cbegin();
    }
    return settei;
}

QByteArray BytesWithSettei(const TSettingsFile& file, const TSettei& settei) {
    TSettingsFile updated = file;
    // In this order, so that a file without either section gets [Setting]
    // first, with both of its keys, and [SizeList] after it.
    updated.SetValue(kSectionSetting, kKeyDivideFNames, QByteArray::number(settei.DivideFNames));
    QList<TIniLine> lines;
    lines.reserve(settei.Rows.size());
    for (const TTeigiCells& cells : settei.Rows)
        lines.append({cells.Name, cells.Width + ',' + cells.Height + ',' + cells.MaxFileSize});
    updated.ReplaceSection(kSectionSizeList, lines);
    const bool selects = settei.Selected >= 0 && settei.Selected < settei.Rows.size();
    updated.SetValue(kSectionSetting, kKeySelectedSize,
                     selects ? settei.Rows[settei.Selected].Name : QByteArray());
    // Written only when it changes: a file that never had the key stays
    // without it while the tables are the standard ones.
    if (settei.OptimizeCoding != OptimizeCodingOf(file))
        updated.SetValue(kSectionSetting, kKeyOptimizeCoding, settei.OptimizeCoding ? "1" : "0");
    return updated.Serialize();
}

namespace {

// The part of KeyNameProblem that differs for a Unicode file: the line
// model holds the name as UTF-8, which has every character.
QString UnicodeKeyNameProblem(const QString& name) {
    const QString unusable = QStringLiteral("定義名に使用できない文字が含まれています。");
    // Every character but a surrogate that pairs with none has a UTF-8 form;
    // the invisible C1 controls are refused like the C0 ones.
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool paired =
            QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate();
        if ((QChar::isSurrogate(c) && !paired) || (c >= 0x80 && c <= 0x9F))
            return unusable;
        i += paired ? 1 : 0;
    }
    const QByteArray bytes = HeldOf(name);
    TSettingsFile probe;
    probe.Parse(kUtf8Bom + "[SizeList]\r\n" + bytes + "=10,10,10\r\n");
    const QList<TIniLine> lines = probe.Lines("SizeList");
    if (lines.size() != 1 || lines[0].Key != bytes)
        return unusable;
    return {};
}

} // namespace

QString KeyNameProblem(const QString& name, TSettingsFile::TEncoding encoding) {
    if (name.contains(u'='))
        return QStringLiteral("定義名に「=」は使用できません。");
    if (name.startsWith(u';') || name.startsWith(u'#') || name.startsWith(u'['))
        return QStringLiteral("定義名の先頭に「;」「#」「[」は使用できません。");
    if (name.startsWith(u' ') || name.endsWith(u' '))
        return QStringLiteral("定義名の前後に空白は使用できません。");
    const QString unusable = QStringLiteral("定義名に使用できない文字が含まれています。");
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return unusable;
    }
    if (HoldsUtf8(encoding))
        return UnicodeKeyNameProblem(name);
    // Each character must come back from CP932 as itself; some encode but
    // read back as another one (U+301C as U+FF5E, the yen sign as a backslash).
    // CP932 has no shift state, so the characters' bytes make up the name's.
    QByteArray bytes;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const qsizetype n = name[i].isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
        const QString one = name.mid(i, n);
        bool ok = true;
        const QByteArray encoded = ToCp932(one, &ok);
        if (!ok || FromCp932(encoded) != one)
            return QStringLiteral("定義名に「%1」は使用できません。").arg(one);
        bytes += encoded;
        i += n - 1;
    }
    // Last, the parser itself must give the very name back.
    TSettingsFile probe;
    probe.Parse(QByteArray("[SizeList]\r\n") + bytes + QByteArray("=10,10,10\r\n"));
    const QList<TIniLine> lines = probe.Lines("SizeList");
    if (lines.size() != 1 || lines[0].Key != bytes)
        return unusable;
    return {};
}

QString SettingsPathFor(const QString& executable) {
    const QString suffix = QFileInfo(executable).suffix();
    if (suffix.isEmpty())
        return executable + QStringLiteral(".ini");
    return executable.left(executable.size() - suffix.size()) + QStringLiteral("ini");
}
