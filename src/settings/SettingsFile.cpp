#include "SettingsFile.h"

#include "Dialogs.h"

// Byte strings only: the text conversion is ours (CP932 or UTF-8).
#define SI_NO_CONVERSION
// The package ships the template bodies behind this switch.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

// The characters that open a comment line.
bool IsIniComment(char c) {
    return c == ';' || c == '#';
}

QList<QByteArray> SplitLines(const QByteArray& text) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

// Comment lines the parser keeps outside its sections: those at the very
// start (its file comment) and those after the last entry, which it drops.
// They are put back on save so that no note the user wrote is lost.
void OuterComments(const QByteArray& text, QList<QByteArray>& head, QList<QByteArray>& tail) {
    const QList<QByteArray> lines = SplitLines(text);
    qsizetype headEnd = 0;
    while (headEnd < lines.size() && !lines[headEnd].isEmpty() && IsIniComment(lines[headEnd][0]))
        ++headEnd;
    head = lines.mid(0, headEnd);
    qsizetype lastContent = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray t = lines[i].trimmed();
        if (!t.isEmpty() && !IsIniComment(t[0]))
            lastContent = i;
    }
    qsizetype first = std::max(lastContent + 1, headEnd);
    while (first < lines.size() && lines[first].trimmed().isEmpty())
        ++first;
    qsizetype last = lines.size() - 1;
    while (last >= first && lines[last].trimmed().isEmpty())
        --last;
    tail = lines.mid(first, last - first + 1);
}

} // namespace

struct TSettingsFile::Impl {
    // Repeated keys are all kept while loaded, so that a save can put the
    // first one's value and place back; the readers below use the first.
    CSimpleIniCaseA Ini{false, true, false};
};

TSettingsFile::TSettingsFile() : d(std::make_unique<Impl>()) {
    d->Ini.SetSpaces(false);
}

TSettingsFile::~TSettingsFile() = default;

void TSettingsFile::Parse(const QByteArray& bytes) {
    ParseAs(bytes, LooksLikeUtf8(bytes) ? TEncoding::Utf8 : TEncoding::Cp932);
}

void TSettingsFile::ParseAs(const QByteArray& bytes, TEncoding encoding) {
    d->Ini.Reset();
    QByteArray text = bytes;
    FEncoding = encoding;
    if (text.startsWith(kUtf8Bom))
        text.remove(0, kUtf8Bom.size());
    // The parser stops at a NUL byte; so does everything after it here.
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    // Text is kept as the file's bytes. The parser looks only at ASCII
    // blanks and punctuation: UTF-8 never has them inside a character, and
    // in CP932 "=", ";", "#" and blanks cannot be trail bytes; "[" and "]"
    // can, but matter only first on a line and in section headers, where a
    // trail byte never stands first and our own section names are ASCII.
    d->Ini.SetUnicode(FEncoding == TEncoding::Utf8);
    d->Ini.LoadData(text.constData(), static_cast<size_t>(text.size()));
    OuterComments(text, FHeadComment, FTailComment);
}

std::string TSettingsFile::Encode(const QString& text) const {
    const QByteArray bytes = FEncoding == TEncoding::Utf8 ? text.toUtf8() : ToCp932(text);
    return bytes.toStdString();
}

QString TSettingsFile::Decode(const char* text) const {
    const QByteArray bytes(text);
    return FEncoding == TEncoding::Utf8 ? QString::fromUtf8(bytes) : FromCp932(bytes);
}

std::optional<QString> TSettingsFile::Value(const QString& section, const QString& key) const {
    CSimpleIniCaseA::TNamesDepend values;
    if (!d->Ini.GetAllValues(Encode(section).c_str(), Encode(key).c_str(), values) ||
        values.empty())
        return std::nullopt;
    const auto first =
        std::min_element(values.begin(), values.end(),
                         [](const auto& a, const auto& b) { return a.nOrder < b.nOrder; });
    return Decode(first->pItem);
}

QList<TIniLine> TSettingsFile::Lines(const QString& section) const {
    const CSimpleIniCaseA::TKeyVal* keys = d->Ini.GetSection(Encode(section).c_str());
    if (keys == nullptr)
        return {};
    struct Found {
        int Order;
        const char* Key;
        const char* Value;
    };
    std::map<std::string, Found> firstOfKey;
    for (const auto& [entry, value] : *keys) {
        auto [it, inserted] =
            firstOfKey.try_emplace(entry.pItem, Found{entry.nOrder, entry.pItem, value});
        if (!inserted && entry.nOrder < it->second.Order)
            it->second = Found{entry.nOrder, entry.pItem, value};
    }
    std::vector<Found> ordered;
    ordered.reserve(firstOfKey.size());
    for (const auto& [name, found] : firstOfKey)
        ordered.push_back(found);
    std::sort(ordered.begin(), ordered.end(),
              [](const Found& a, const Found& b) { return a.Order < b.Order; });
    QList<TIniLine> lines;
    lines.reserve(static_cast<qsizetype>(ordered.size()));
    for (const Found& f : ordered)
        lines.append({Decode(f.Key), Decode(f.Value)});
    return lines;
}

void TSettingsFile::SetValue(const QString& section, const QString& key, const QString& value) {
    d->Ini.SetValue(Encode(section).c_str(), Encode(key).c_str(), Encode(value).c_str(), nullptr,
                    true);
}

void TSettingsFile::ReplaceSection(const QString& section, const QList<TIniLine>& lines) {
    const std::string sectionBytes = Encode(section);
    std::map<std::string, std::string> comments;
    std::vector<std::string> oldKeys;
    if (const CSimpleIniCaseA::TKeyVal* keys = d->Ini.GetSection(sectionBytes.c_str())) {
        std::map<std::string, int> commentOrder;
        for (const auto& [entry, value] : *keys) {
            oldKeys.emplace_back(entry.pItem);
            if (entry.pComment == nullptr)
                continue;
            auto [it, inserted] = commentOrder.try_emplace(entry.pItem, entry.nOrder);
            if (inserted || entry.nOrder < it->second) {
                it->second = entry.nOrder;
                comments[entry.pItem] = entry.pComment;
            }
        }
    }
    for (const std::string& key : oldKeys)
        d->Ini.Delete(sectionBytes.c_str(), key.c_str(), false);
    for (const TIniLine& line : lines) {
        const std::string key = Encode(line.Key);
        const auto comment = comments.find(key);
        d->Ini.SetValue(sectionBytes.c_str(), key.c_str(), Encode(line.Value).c_str(),
                        comment != comments.end() ? comment->second.c_str() : nullptr, true);
    }
}

QByteArray TSettingsFile::Serialize() const {
    // Written here rather than by the parser's own writer, which puts the
    // values of a repeated key together, and blank lines before every
    // commented key. Lines end with CRLF like the files users already have.
    QByteArray text;
    const auto line = [&text](const QByteArray& bytes) {
        text += bytes;
        text += "\r\n";
    };
    const auto comment = [&line](const char* lines) {
        for (const QByteArray& each : QByteArray(lines).split('\n'))
            line(each);
    };
    bool first = true;
    for (const QByteArray& each : FHeadComment) {
        line(each);
        first = false;
    }
    CSimpleIniCaseA::TNamesDepend sections;
    d->Ini.GetAllSections(sections);
    sections.sort(CSimpleIniCaseA::Entry::LoadOrder());
    // Keys before any section header must stay before all headers.
    sections.sort([](const auto& a, const auto& b) { return *a.pItem == 0 && *b.pItem != 0; });
    for (const auto& section : sections) {
        if (!first)
            line({});
        first = false;
        if (section.pComment != nullptr)
            comment(section.pComment);
        if (*section.pItem != 0)
            line(QByteArray("[") + section.pItem + "]");
        const CSimpleIniCaseA::TKeyVal* keys = d->Ini.GetSection(section.pItem);
        if (keys == nullptr)
            continue;
        std::vector<std::pair<CSimpleIniCaseA::Entry, const char*>> entries(keys->begin(),
                                                                            keys->end());
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first.nOrder < b.first.nOrder; });
        for (const auto& [entry, value] : entries) {
            if (entry.pComment != nullptr)
                comment(entry.pComment);
            line(QByteArray(entry.pItem) + '=' + value);
        }
    }
    if (!FTailComment.isEmpty()) {
        if (!first)
            line({});
        for (const QByteArray& each : FTailComment)
            line(each);
    }
    // CP932 text whose bytes also form UTF-8 (a few half-width kana pairs,
    // with no other non-ASCII byte) would be read back as UTF-8 and change;
    // such a file goes out as UTF-8 with its byte-order mark instead.
    if (FEncoding == TEncoding::Cp932) {
        if (!LooksLikeUtf8(text))
            return text;
        const QString unicode = FromCp932(text);
        if (ToCp932(unicode) != text)
            return text;
        return kUtf8Bom + unicode.toUtf8();
    }
    bool ok = true;
    const QString unicode = QString::fromUtf8(text);
    const QByteArray cp932 = ToCp932(unicode, &ok);
    if (ok && FromCp932(cp932) == unicode && !LooksLikeUtf8(cp932))
        return cp932;
    // Characters CP932 lacks would turn into "?": keep the file as UTF-8.
    return kUtf8Bom + text;
}

bool LooksLikeUtf8(const QByteArray& bytes) {
    if (bytes.startsWith(kUtf8Bom))
        return true;
    bool nonAscii = false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        nonAscii = true;
        int more = 0;
        unsigned min = 0;
        unsigned code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1, min = 0x80, code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, min = 0x800, code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        for (int k = 1; k <= more; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return nonAscii;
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

TTeigiCells SplitTeigiLine(const QString& key, const QString& value) {
    QString rest = value;
    const auto takeField = [&rest] {
        const qsizetype comma = rest.indexOf(u',');
        if (comma < 0)
            return QString();
        QString field = rest.left(comma);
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
    return IntegerOrZero(cells.Width) >= 10 && IntegerOrZero(cells.Height) >= 10 &&
           IntegerOrZero(cells.MaxFileSize) >= 10;
}

QList<TIniLine> BuiltInTeigiLines() {
    return {{QStringLiteral("J-0xシリーズ用QVGA"), QStringLiteral("240,320,5783")},
            {QStringLiteral("J-SH53用QVGA(暫定)"), QStringLiteral("240,320,31000")},
            {QStringLiteral("J-SH05,SH07～SH09壁紙"), QStringLiteral("120,160,5783")}};
}

QString KeyNameProblem(const QString& name) {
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
    probe.ParseAs(QByteArray("[SizeList]\r\n") + bytes + QByteArray("=10,10,10\r\n"),
                  TSettingsFile::TEncoding::Cp932);
    const QList<TIniLine> lines = probe.Lines(QStringLiteral("SizeList"));
    if (lines.size() != 1 || lines[0].Key != name)
        return unusable;
    return {};
}

QString SettingsPathFor(const QString& executable) {
    const QString suffix = QFileInfo(executable).suffix();
    if (suffix.isEmpty())
        return executable + QStringLiteral(".ini");
    return executable.left(executable.size() - suffix.size()) + QStringLiteral("ini");
}
