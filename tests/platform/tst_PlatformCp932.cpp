// The CP932 (Windows-31J) text codec: the bytes each character becomes, what
// is counted as unencodable, and what broken bytes read back as.

#include "Cp932.h"

#include <QtTest>

namespace {

// Builds the string one UTF-16 unit at a time, so a row can hold a NUL, a private use character or
// half of a surrogate pair.
QString Units(std::initializer_list<char16_t> units) {
    QString text;
    for (const char16_t unit : units)
        text += QChar(unit);
    return text;
}

} // namespace

class tst_PlatformCp932 : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls each _data slot first, then the slot of the same base name once per row, so
    // the two names must stay in step.
    void encodes_data();
    void encodes();
    void decodes_data();
    void decodes();
};

void tst_PlatformCp932::encodes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qsizetype>("length");

    // The typed parameters matter: a row takes only the exact type of its column, and a bare 2
    // would go in as an int, not a qsizetype.
    const auto row = [](const char* name, const QString& text, const char* hex, bool ok,
                        qsizetype length) {
        QTest::newRow(name) << text << QByteArray::fromHex(hex) << ok << length;
    };
    row("empty", {}, "", true, 0);
    row("ascii", QStringLiteral("A~\\ z"), "417e5c207a", true, 5);
    // A NUL is an ordinary character here and must not end the text early.
    row("nul", Units({0}), "00", true, 1);
    row("half-width kana", QStringLiteral("ｱﾞ｡･"), "b1dea1a5", true, 4);
    row("hiragana", QStringLiteral("あ"), "82a0", true, 2);
    row("full-width tilde", QStringLiteral("～"), "8160", true, 2);
    row("circled one", QStringLiteral("①"), "8740", true, 2);
    row("parallel", QStringLiteral("∥"), "8161", true, 2);
    row("full-width minus", QStringLiteral("－"), "817c", true, 2);
    row("full-width not", QStringLiteral("￢"), "81ca", true, 2);
    row("horizontal bar", QStringLiteral("―"), "815c", true, 2);
    // Characters CP932 holds twice take the code Windows writes.
    row("kanji at ED40 and FA5C", QStringLiteral("纊"), "fa5c", true, 2);
    row("small roman one", QStringLiteral("ⅰ"), "fa40", true, 2);
    row("roman one", QStringLiteral("Ⅰ"), "8754", true, 2);
    row("because", QStringLiteral("∵"), "81e6", true, 2);
    row("nearly equal", QStringLiteral("≒"), "81e0", true, 2);
    row("full-width broken bar", QStringLiteral("￤"), "fa55", true, 2);
    row("private use", Units({0xE000}), "f040", true, 2);
    // Characters outside the code page that take a close one's code.
    row("yen sign", QStringLiteral("¥"), "5c", true, 1);
    row("overline", QStringLiteral("‾"), "7e", true, 1);
    row("wave dash", QStringLiteral("〜"), "8160", true, 2);
    row("double vertical line", QStringLiteral("‖"), "8161", true, 2);
    row("minus sign", QStringLiteral("−"), "817c", true, 2);
    row("em dash", QStringLiteral("—"), "815c", true, 2);
    row("cent sign", QStringLiteral("¢"), "8191", true, 2);
    row("not sign", QStringLiteral("¬"), "81ca", true, 2);
    // What CP932 cannot hold is one '?' each, counted as 2 bytes.
    row("e acute", QStringLiteral("é"), "3f", false, 2);
    row("broken bar", QStringLiteral("¦"), "3f", false, 2);
    // The two halves of a valid pair are one character, so they give one '?' and not two.
    row("emoji (surrogate pair)", QStringLiteral("🙂"), "3f", false, 2);
    // The counted length is not the size of the output: 61 3f 62 is 3 bytes, but the count is 1 +
    // 2 + 1 = 4.
    row("emoji between letters", QStringLiteral("a🙂b"), "613f62", false, 4);
    row("two unencodable", QStringLiteral("é🙂"), "3f3f", false, 4);
    row("lone high surrogate at the end", Units({u'x', 0xD83D}), "783f", false, 3);
    row("lone high surrogate", Units({0xD83D, u'x'}), "3f78", false, 3);
    row("lone low surrogate", Units({u'x', 0xDE42}), "783f", false, 3);
    // In this order the halves form no pair, so each is unencodable by itself: two '?' and 2 + 2 =
    // 4.
    row("low before high", Units({0xDE42, 0xD83D}), "3f3f", false, 4);
    // The first high half stands alone and the second pairs with the low one, so three units give
    // two '?'.
    row("high before high", Units({0xD83D, 0xD83D, 0xDE42}), "3f3f", false, 4);
}

void tst_PlatformCp932::encodes() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(qsizetype, length);

    // Starts as the opposite of the expected value, so the check below fails if ToCp932 leaves the
    // flag unwritten.
    bool encoded = !ok;
    QCOMPARE(ToCp932(text, &encoded).toHex(), bytes.toHex());
    QCOMPARE(encoded, ok);
    // The flag is optional, and leaving it out must not change the bytes.
    QCOMPARE(ToCp932(text), bytes);
    QCOMPARE(Cp932Length(text), length);
}

void tst_PlatformCp932::decodes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const auto row = [](const char* name, const char* hex, const QString& text) {
        QTest::newRow(name) << QByteArray::fromHex(hex) << text;
    };
    constexpr char16_t bad = 0xFFFD;
    row("empty", "", {});
    row("ascii", "417e5c207a", QStringLiteral("A~\\ z"));
    row("half-width kana", "b1dea1a5df", QStringLiteral("ｱﾞ｡･ﾟ"));
    row("hiragana", "82a0", QStringLiteral("あ"));
    row("full-width tilde", "8160", QStringLiteral("～"));
    row("circled one", "8740", QStringLiteral("①"));
    row("parallel", "8161", QStringLiteral("∥"));
    row("full-width minus", "817c", QStringLiteral("－"));
    row("full-width not", "81ca", QStringLiteral("￢"));
    // ED40 does not survive a round trip: it reads as the same kanji as FA5C, which encodes to
    // FA5C.
    row("kanji at ED40", "ed40", QStringLiteral("纊"));
    row("kanji at FA5C", "fa5c", QStringLiteral("纊"));
    row("small roman one at EEEF", "eeef", QStringLiteral("ⅰ"));
    row("small roman one at FA40", "fa40", QStringLiteral("ⅰ"));
    row("first private use", "f040", Units({0xE000}));
    // Ten lead bytes, F0 to F9, with 188 trail bytes each give 1880 characters, so the last is
    // E000 + 757 (hex) = E757.
    row("last private use", "f9fc", Units({0xE757}));
    // Each byte that starts no character reads as one U+FFFD; the byte
    // after a lead byte it cannot follow is read again on its own.
    row("0x80", "80", Units({bad}));
    row("0xA0", "a0", Units({bad}));
    row("0xFD to 0xFF", "fdfeff", Units({bad, bad, bad}));
    row("lead byte at the end", "6182", Units({u'a', bad}));
    row("lead byte before a space", "8120", Units({bad, u' '}));
    row("lead byte before DEL", "817f", Units({bad, 0x7F}));
    row("lead byte before 0xFD", "81fd", Units({bad, bad}));
    // 40 is in the trail byte range, but the pair has no character, so only 85 is lost and 40
    // still reads as '@'.
    row("unassigned row", "8540", Units({bad, u'@'}));
    row("unassigned lead byte", "ef40", Units({bad, u'@'}));
    // F2 is itself a lead byte, and read again on its own it has nothing after it, hence the
    // second U+FFFD.
    row("unassigned hiragana code", "82f2", Units({bad, bad}));
}

void tst_PlatformCp932::decodes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    QCOMPARE(FromCp932(bytes), text);
}

QTEST_GUILESS_MAIN(tst_PlatformCp932)
#include "tst_PlatformCp932.moc"
