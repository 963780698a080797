/*
 * Checks how the settings are read and written at three levels: the line model that parses an INI
 * text and serializes it again, the state taken from that model, and the dialog that loads and
 * saves a file. A slot ending in _data fills a table, and the slot of the same name runs once for
 * each of its rows, mostly comparing whole files byte for byte. Two tables serve twice, so that
 * the dialog and the state without it are held to the same expectations. The dialog tests share
 * FDlg, FDir and Path(), and cleanup drops the dialog after each row. A test therefore loads
 * first, then acts on the dialog, then saves and reads the file back.
 */
#include "Cp932.h"
#include "SettingsFile.h"
#include "SettingsTestUtil.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The definitions expected when a file gives no usable one, in the "name|width|height|size" form
// that GridRows is compared with. Their order counts: without a stored selection the first is
// current, and the table for load expects B2 as row 2.
const QString B1 = QStringLiteral("J-0xシリーズ用QVGA|240|320|5783");
const QString B2 = QStringLiteral("J-SH53用QVGA(暫定)|240|320|31000");
const QString B3 = QStringLiteral("J-SH05,SH07～SH09壁紙|120|160|5783");
// The label that goes with each mode. FieldsOf picks it by the mode number, so L0, L1 and L2
// belong to 0, 1 and 2.
const QString L0 = QStringLiteral("J-SH010準拠ファイル名");
const QString L1 = QStringLiteral("左上・右上・左下・右下の順で連番をつける");
const QString L2 = QStringLiteral("左上・左下・右上・右下の順で連番をつける");
// Stands after B1 to B3 because objects in one source file are initialised in the order they are
// written. Placed above them, it would copy strings that are not built yet.
const QStringList kBuiltIn = {B1, B2, B3};

// The text that Fields is expected to give for a dialog: the row, the mode number and the mode's
// label. FieldsOf("A|10|10|10", 1) gives "A|10|10|10|1|" followed by L1.
QString FieldsOf(const QString& row, int mode) {
    const QStringList l0l1l2 = {L0, L1, L2};
    // The mode indexes a list of three, so a caller must pass 0, 1 or 2. Tests of a stored mode
    // outside that range pass the 0 it falls back to.
    return row + u'|' + QString::number(mode) + u'|' + l0l1l2[mode];
}

// The settings file written for the built-in state, byte for byte.
QByteArray FreshFile() {
    // The third name holds a comma, which does no harm: the name is what stands left of "=", and
    // only the value to its right is split at commas.
    return Cp932(QStringLiteral("[Setting]\r\n"
                                "DivideFNames=0\r\n"
                                "SelectedSize=J-0xシリーズ用QVGA\r\n"
                                "\r\n"
                                "[SizeList]\r\n"
                                "J-0xシリーズ用QVGA=240,320,5783\r\n"
                                "J-SH53用QVGA(暫定)=240,320,31000\r\n"
                                "J-SH05,SH07～SH09壁紙=120,160,5783\r\n"));
}

// A file a user has edited by hand: notes, keys of other programs, a line
// that loading drops.
const QString kHandEdited = QStringLiteral("; Zorvane settings\n"
                                           "; hand-edited\n"
                                           "\n"
                                           "[Window]\n"
                                           "Left=10\n"
                                           "; about the mode\n"
                                           "[Setting]\n"
                                           "; mode comment\n"
                                           "DivideFNames=1\n"
                                           "Unknown=keep me\n"
                                           "SelectedSize=B\n"
                                           "\n"
                                           "[SizeList]\n"
                                           "; first\n"
                                           "A=240,320,5783\n"
                                           "; second\n"
                                           "B=120,160,5783\n"
                                           "C=100,100,1000\n"
                                           "Bad=1,1,1\n"
                                           "[Other]\n"
                                           "x=1\n"
                                           "x=2\n"
                                           "; trailing note\n");

// A literal's bytes, NULs included.
template <qsizetype N> QByteArray Raw(const char (&text)[N]) {
    // The array length N counts the terminating NUL the compiler adds, so one is taken off. Giving
    // the length keeps NULs inside the literal, where the plain constructor would stop at the
    // first one.
    return QByteArray(text, N - 1);
}

// A save of every value as it was read, the lines loading drops included:
// the line model's own round trip, below what the dialog keeps.
void SaveAsLoaded(TSettingsFile& ini) {
    // Taken before anything is written, because both the rewritten section and the default
    // selection below come from this list.
    const QList<TIniLine> lines = ini.Lines("SizeList");
    // A missing key is added with 0. Writing the mode before the selection also fixes their order
    // in a section that has to be created: DivideFNames first, then SelectedSize, as the expected
    // files in saveBytes_data have it.
    ini.SetValue("Setting", "DivideFNames", ini.Value("Setting", "DivideFNames").value_or("0"));
    ini.ReplaceSection("SizeList", lines);
    // Without a stored selection the first definition's name is written, or an empty name if the
    // section has no lines. The name is taken as raw bytes, so one that cannot be decoded passes
    // through unchanged.
    const QByteArray first = lines.isEmpty() ? QByteArray() : lines.first().Key;
    ini.SetValue("Setting", "SelectedSize", ini.Value("Setting", "SelectedSize").value_or(first));
}

// The definitions as "name|width|height|size", each cell decoded by itself
// (a "|" after a lead byte would be read as its trail).
QStringList RowTexts(const QList<TTeigiCells>& rows, TSettingsFile::TEncoding encoding) {
    // The cells go into one flat list, four for each row, so that a single DecodeEach call handles
    // them all and the loop below can regroup them by position.
    QByteArrayList cells;
    for (const TTeigiCells& row : rows)
        cells << row.Name << row.Width << row.Height << row.MaxFileSize;
    const QStringList texts = DecodeEach(cells, encoding);
    QStringList joined;
    // Takes four texts at a time, and only while a full group is left. Two rows give 8 texts: i is
    // 0, then 4, and at 8 the test 11 < 8 ends the loop.
    for (qsizetype i = 0; i + 3 < texts.size(); i += 4)
        joined << texts.mid(i, 4).join(u'|');
    return joined;
}

// The dialog's state as parsed from `bytes`.
TSettei SetteiOfBytes(const QByteArray& bytes) {
    // The model lives only inside this call, so the state returned is all a test gets. A test that
    // must decode the cells has to work out the encoding from the bytes again, as setteiOf does.
    TSettingsFile ini;
    ini.Parse(bytes);
    return SetteiOf(ini);
}

// A text as a file of `encoding` holds it, with the mark of a Unicode file.
QByteArray InEncoding(const QString& text, TSettingsFile::TEncoding encoding) {
    // There is no default label, so a compiler that checks switches over enums can point out an
    // enumerator added later. The return after the switch covers a value outside the enum.
    switch (encoding) {
    case TSettingsFile::TEncoding::Cp932:
        return Cp932(text);
    case TSettingsFile::TEncoding::Utf8:
        return Utf8WithBom(text);
    case TSettingsFile::TEncoding::Utf16Le:
        return Utf16LeWithBom(text);
    case TSettingsFile::TEncoding::Utf16Be:
        return Utf16BeWithBom(text);
    }
    return {};
}

// UTF-16LE with its mark, unit by unit: unpaired surrogates included.
QByteArray RawUtf16Le(const QString& text) {
    QByteArray bytes("\xFF\xFE");
    for (const QChar c : text) {
        // The low byte goes first, so U+D800 becomes 00 D8. Writing the units by hand keeps a
        // surrogate without its partner, which a text converter might replace with another
        // character.
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

// What saving `settei` over the file `bytes` writes.
QByteArray SavedBytes(const QByteArray& bytes, const TSettei& settei) {
    // Parses the bytes afresh for each call, so saving one state leaves nothing behind that could
    // reach the next. The bytes are both the file being saved over and the source of the lines and
    // the encoding to keep.
    TSettingsFile ini;
    ini.Parse(bytes);
    return BytesWithSettei(ini, settei);
}

} // namespace

// Makes the type known to Qt's meta-type system, so that it can be a column of the table in
// bytesWithSettei_data. The macro specialises a Qt template and has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(TSettei)

class tst_SettingsFile : public QObject, private SettingsFixture {
    Q_OBJECT

private slots:
    // Runs once before the other slots. If the temporary folder could not be made, Qt Test runs
    // none of the tests, which would otherwise fail one by one for the same reason.
    void initTestCase() { QVERIFY(FDir.isValid()); }

    // Runs after each test function and each table row, also after a failed one. The dialog has to
    // go first: the next check demands that no top-level window is left, and the dialog itself
    // would be one.
    void cleanup() {
        FDlg.reset();
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
        // The override belongs to the class and not to one dialog, so a path set by defaultPath
        // would reach later tests if that slot stopped at a failed comparison before taking it
        // back.
        TFSettings::SetDefaultSettingsPathOverride({});
    }

    // Only the last extension of the file name is replaced: "zorvane.bin.exe" becomes
    // "zorvane.bin.ini". A dot in a folder name does not count, so "/home/u/app.d/zorvane" has no
    // extension and gets ".ini" appended.
    void settingsPathFor_data() {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("ini");
        QTest::newRow("no extension") << "/opt/zorvane/zorvane"
                                      << "/opt/zorvane/zorvane.ini";
        QTest::newRow("exe") << "C:/Tools/Zorvane.exe"
                             << "C:/Tools/Zorvane.ini";
        QTest::newRow("dot in folder") << "/home/u/app.d/zorvane"
                                       << "/home/u/app.d/zorvane.ini";
        QTest::newRow("two dots") << "/x/zorvane.bin.exe"
                                  << "/x/zorvane.bin.ini";
    }

    void settingsPathFor() {
        QFETCH(QString, exe);
        QFETCH(QString, ini);
        QCOMPARE(SettingsPathFor(exe), ini);
    }

    void defaultPath() {
        // This test program has no extension, like the program on Linux.
        QCOMPARE(TFSettings::DefaultSettingsPath(),
                 QCoreApplication::applicationFilePath() + QStringLiteral(".ini"));
        // A dialog made without a path takes the default one. The override is looked at when a
        // dialog is constructed, so each step below makes a new dialog, and setting an empty
        // override brings the program's own path back.
        QCOMPARE(TFSettings(nullptr).SettingsPath(), TFSettings::DefaultSettingsPath());
        TFSettings::SetDefaultSettingsPathOverride(Path());
        QCOMPARE(TFSettings(nullptr).SettingsPath(), Path());
        TFSettings::SetDefaultSettingsPathOverride({});
        QCOMPARE(TFSettings(nullptr).SettingsPath(),
                 QCoreApplication::applicationFilePath() + QStringLiteral(".ini"));
    }

    // The value column is what IntegerOrZero gives, so it is 0 in the rows where the text is no
    // integer. Accepted is an optional sign and ASCII digits with nothing before or after them,
    // within 32 bits.
    void parseInteger_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "240" << true << 240;
        QTest::newRow("leading zeros") << "0240" << true << 240;
        QTest::newRow("plus") << "+5" << true << 5;
        QTest::newRow("minus") << "-5" << true << -5;
        QTest::newRow("max") << "2147483647" << true << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int: a minus sign before
        // that literal would apply to a wider type.
        QTest::newRow("min") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("above max") << "2147483648" << false << 0;
        QTest::newRow("far above max") << "99999999999999999999" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("blank before") << " 5" << false << 0;
        QTest::newRow("blank after") << "5 " << false << 0;
        QTest::newRow("letters after") << "5x" << false << 0;
        QTest::newRow("hex") << "0x10" << false << 0;
        QTest::newRow("full-width digits") << "２４０" << false << 0;
        QTest::newRow("decimal point") << "2.5" << false << 0;
    }

    void parseInteger() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        // Only the validity is checked on the optional. The number is compared through
        // IntegerOrZero, which must also turn the invalid texts into 0.
        const std::optional<qint32> parsed = ParseInteger(text);
        QCOMPARE(parsed.has_value(), valid);
        QCOMPARE(IntegerOrZero(text), value);
    }

    // Expected cells are width, height and size joined by "|". The first two commas split, and
    // what follows the last of them is the size: "240,320" gives width 240, no height and size
    // 320, while "240,320,5783,9" leaves "5783,9" as the size. Neither line then passes as three
    // integers, so loading drops both.
    void splitLine_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("cells");
        QTest::newRow("three") << "240,320,5783"
                               << "240|320|5783";
        QTest::newRow("no comma") << "5783"
                                  << "||5783";
        QTest::newRow("one comma") << "240,320"
                                   << "240||320";
        QTest::newRow("third comma") << "240,320,5783,9"
                                     << "240|320|5783,9";
        QTest::newRow("empty fields") << ",,"
                                      << "||";
        QTest::newRow("empty") << ""
                               << "||";
    }

    void splitLine() {
        QFETCH(QString, value);
        QFETCH(QString, cells);
        // The name is passed apart from the value and must come back whole, although it holds a
        // comma of its own.
        const TTeigiCells c = SplitTeigiLine("J-SH05,SH07", value.toLatin1());
        QCOMPARE(c.Name, QByteArray("J-SH05,SH07"));
        QCOMPARE(QByteArrayList({c.Width, c.Height, c.MaxFileSize}).join('|'), cells.toLatin1());
    }

    // The rule these rows pin down: a file counts as Unicode only if it starts with a byte-order
    // mark, and after a UTF-8 mark the text up to the first NUL must also be well-formed UTF-8.
    // Everything else is CP932, even bytes that would be valid UTF-8.
    void encodingOf_data() {
        using E = TSettingsFile::TEncoding;
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<E>("encoding");
        QTest::newRow("ascii") << QByteArray("[SizeList]\nA=1,2,3\n") << E::Cp932;
        QTest::newRow("cp932 kana") << Cp932(QStringLiteral("シリーズ")) << E::Cp932;
        QTest::newRow("cp932 kanji") << Cp932(QStringLiteral("壁紙表示")) << E::Cp932;
        // CP932 C3 BD CF B2: also well-formed UTF-8, and still CP932.
        QTest::newRow("half-width kana like UTF-8") << Cp932(QStringLiteral("ﾃｽ=ﾏｲ")) << E::Cp932;
        QTest::newRow("utf8 without bom") << QStringLiteral("シリーズ").toUtf8() << E::Cp932;
        QTest::newRow("utf8 bom") << QByteArray("\xEF\xBB\xBF[A]\n") << E::Utf8;
        QTest::newRow("utf8 bom only") << QByteArray("\xEF\xBB\xBF") << E::Utf8;
        QTest::newRow("utf8 bom before CP932")
            << QByteArray("\xEF\xBB\xBF") + Cp932(QStringLiteral("[壁紙]\n")) << E::Cp932;
        // ED A0 80 would encode the surrogate U+D800, which well-formed UTF-8 does not allow. The
        // mark therefore does not count, and the text is taken as CP932.
        QTest::newRow("utf8 bom before a surrogate")
            << QByteArray("\xEF\xBB\xBF\xED\xA0\x80") << E::Cp932;
        // The bytes 82 A0 are no UTF-8, but they stand after the NUL that ends the text, so they
        // have no say in the choice.
        QTest::newRow("utf8 bom, bytes after a NUL")
            << Raw("\xEF\xBB\xBF[A]\n\0\x82\xA0") << E::Utf8;
        QTest::newRow("part of a bom") << QByteArray("\xEF\xBB[A]\n") << E::Cp932;
        QTest::newRow("bom not first") << QByteArray(" \xEF\xBB\xBF[A]\n") << E::Cp932;
        // The length is given because the second byte of the UTF-16 unit is a NUL: FF FE 5B 00
        // makes four bytes, and a constructor that looks for the end would stop after three.
        QTest::newRow("utf16le bom") << QByteArray("\xFF\xFE[\0", 4) << E::Utf16Le;
        QTest::newRow("utf16be bom") << QByteArray("\xFE\xFF\0[", 4) << E::Utf16Be;
    }

    void encodingOf() {
        QFETCH(QByteArray, bytes);
        QFETCH(TSettingsFile::TEncoding, encoding);
        // The free function and the parser must agree, since other tests ask EncodingOf how to
        // decode what a parsed file holds.
        QCOMPARE(EncodingOf(bytes), encoding);
        TSettingsFile file;
        file.Parse(bytes);
        QCOMPARE(file.Encoding(), encoding);
    }

    // Each row gives a file and the state expected from it: the definitions kept, the current one
    // counted from 1, and the public fields. The setteiOf test uses this table too, so a row must
    // hold without a dialog as well.
    void load_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("fields");

        // Takes the file as text and encodes it as CP932. Rows that need a mark, a NUL or other
        // exact bytes call newRow themselves further down.
        const auto text = [](const char* name, const QString& ini, const QStringList& rows,
                             int current, const QString& fields) {
            QTest::newRow(name) << Cp932(ini) << rows << current << fields;
        };
        const QString ok = QStringLiteral("OK|10|10|10");
        text("empty file", {}, kBuiltIn, 1, FieldsOf(B1, 0));
        text("no SizeList", "[Setting]\nDivideFNames=2\n", kBuiltIn, 1, FieldsOf(B1, 2));
        // The section is there but empty, so the built-in definitions stand in. The stored
        // selection is still looked up among them, which makes row 2 current.
        text("empty SizeList", "[SizeList]\n[Setting]\nSelectedSize=J-SH53用QVGA(暫定)\n", kBuiltIn,
             2, FieldsOf(B2, 0));
        // B fails because "abc" is no integer, C because its height 5 is below 10. A line that
        // fails is left out as a whole, and the rows after it move up.
        text("bad lines removed",
             "[SizeList]\nA=240,320,5783\nB=abc,320,5783\nC=240,5,5783\nD=100,100,100\n",
             {"A|240|320|5783", "D|100|100|100"}, 1, FieldsOf("A|240|320|5783", 0));
        // One line for each cell that is one below the minimum of 10. B and C stand side by side
        // and E stands last, so a loop that skips a line after a removal or stops short of the end
        // would show here.
        text("two bad in a row, bad last",
             "[SizeList]\nA=10,10,10\nB=9,10,10\nC=10,9,10\nD=20,20,20\nE=10,10,9\n",
             {"A|10|10|10", "D|20|20|20"}, 1, FieldsOf("A|10|10|10", 0));
        text("upper bounds not enforced",
             "[SizeList]\nA=10,10,10\nBig=641,700,2000000\n[Setting]\nSelectedSize=Big\n",
             {"A|10|10|10", "Big|641|700|2000000"}, 2, FieldsOf("Big|641|700|2000000", 0));
        // N has only a size and O has no height, as splitLine shows, so both have an empty cell.
        // An empty cell is no integer, and the line is dropped instead of being filled up.
        text("missing commas", "[SizeList]\nN=5783\nO=240,320\nP=240,320,5783\n",
             {"P|240|320|5783"}, 1, FieldsOf("P|240|320|5783", 0));
        text("third comma", "[SizeList]\nQ=240,320,5783,1\nR=10,10,10\n", {"R|10|10|10"}, 1,
             FieldsOf("R|10|10|10", 0));
        text("negative", "[SizeList]\nS=-240,320,5783\nOK=10,10,10\n", {ok}, 1, FieldsOf(ok, 0));
        text("size 10 kept, 9 removed", "[SizeList]\nT=10,10,9\nOK=10,10,10\n", {ok}, 1,
             FieldsOf(ok, 0));
        text("no usable line", "[SizeList]\nX=1,1,1\nY=abc\n", kBuiltIn, 1, FieldsOf(B1, 0));
        text("selected exact",
             "[Setting]\nSelectedSize=C\n[SizeList]\nA=10,10,10\nB=20,20,20\nC=30,30,30\n",
             {"A|10|10|10", "B|20|20|20", "C|30|30|30"}, 3, FieldsOf("C|30|30|30", 0));
        // Definition names are compared with their case, unlike section and key names. "b"
        // therefore finds no row, and the first one becomes current.
        text("selected case differs",
             "[Setting]\nSelectedSize=b\n[SizeList]\nA=10,10,10\nB=20,20,20\n",
             {"A|10|10|10", "B|20|20|20"}, 1, FieldsOf("A|10|10|10", 0));
        text("selected line removed",
             "[Setting]\nSelectedSize=B\n[SizeList]\nA=10,10,10\nB=2,20,20\n", {"A|10|10|10"}, 1,
             FieldsOf("A|10|10|10", 0));
        text("selected missing", "[SizeList]\nA=10,10,10\nB=20,20,20\n",
             {"A|10|10|10", "B|20|20|20"}, 1, FieldsOf("A|10|10|10", 0));
        text("mode 1", "[Setting]\nDivideFNames=1\n", kBuiltIn, 1, FieldsOf(B1, 1));
        text("mode 2 with blanks", "[Setting]\nDivideFNames =  2 \n", kBuiltIn, 1, FieldsOf(B1, 2));
        text("mode plus sign", "[Setting]\nDivideFNames=+2\n", kBuiltIn, 1, FieldsOf(B1, 2));
        text("mode not a number", "[Setting]\nDivideFNames=abc\n", kBuiltIn, 1, FieldsOf(B1, 0));
        text("mode trailing letters", "[Setting]\nDivideFNames=2x\n", kBuiltIn, 1, FieldsOf(B1, 0));
        text("mode 3", "[Setting]\nDivideFNames=3\n", kBuiltIn, 1, FieldsOf(B1, 0));
        text("mode -1", "[Setting]\nDivideFNames=-1\n", kBuiltIn, 1, FieldsOf(B1, 0));
        // 4294967297 is 2 to the power of 32, plus 1. Cut down to 32 bits it would pass for mode
        // 1, but the number is out of range and the mode falls back to 0.
        text("mode huge", "[Setting]\nDivideFNames=4294967297\n", kBuiltIn, 1, FieldsOf(B1, 0));
        // The characters ソ, 表 and 能 end in the byte 5C in CP932, the code of a backslash. Handling
        // that byte as an escape or a separator would spoil the name.
        text("Shift-JIS names",
             "[Setting]\nSelectedSize=ｶﾀｶﾅ\n[SizeList]\n壁紙ソ表能=240,320,5783\nｶﾀｶﾅ=120,160,"
             "5783\n",
             {"壁紙ソ表能|240|320|5783", "ｶﾀｶﾅ|120|160|5783"}, 2, FieldsOf("ｶﾀｶﾅ|120|160|5783", 0));
        text("CRLF", "[Setting]\r\nDivideFNames=1\r\n[SizeList]\r\nA=10,10,10\r\nB=20,20,20\r\n",
             {"A|10|10|10", "B|20|20|20"}, 1, FieldsOf("A|10|10|10", 1));
        // For keys and for definitions alike the first one in the file counts: mode 1, selection
        // B, and A with 10,10,10. The later lines of the same name are ignored.
        text("duplicate keys: first wins",
             "[Setting]\nDivideFNames=1\nDivideFNames=2\nSelectedSize=B\nSelectedSize=A\n"
             "[SizeList]\nA=10,10,10\nB=20,20,20\nA=30,30,30\n",
             {"A|10|10|10", "B|20|20|20"}, 2, FieldsOf("B|20|20|20", 1));
        // Repeated names are sorted out before the values are checked. The first A counts and then
        // fails, and the second A does not step into its place, so only B is left.
        text("duplicate first fails", "[SizeList]\nA=1,1,1\nB=20,20,20\nA=30,30,30\n",
             {"B|20|20|20"}, 1, FieldsOf("B|20|20|20", 0));
        text("section twice",
             "[SizeList]\nA=10,10,10\n[Setting]\nDivideFNames=1\n[SizeList]\nB=20,20,20\n",
             {"A|10|10|10", "B|20|20|20"}, 1, FieldsOf("A|10|10|10", 1));
        text("case-differing names",
             "[SizeList]\nabc=10,10,10\nABC=20,20,20\n[Setting]\nSelectedSize=ABC\n",
             {"abc|10|10|10", "ABC|20|20|20"}, 2, FieldsOf("ABC|20|20|20", 0));
        text("blanks around key and value", "[SizeList]\n  A  =  240,320,5783  \n",
             {"A|240|320|5783"}, 1, FieldsOf("A|240|320|5783", 0));
        text("blank inside value", "[SizeList]\nA=240, 320,5783\nOK=10,10,10\n", {ok}, 1,
             FieldsOf(ok, 0));
        // The grid keeps the digits as typed, leading zeros included, while the public fields hold
        // integers. That is why the two expected texts differ here.
        text("leading zeros kept", "[SizeList]\nZ=0240,0320,05783\n", {"Z|0240|0320|05783"}, 1,
             FieldsOf("Z|240|320|5783", 0));
        text("section and key names ignore case",
             "[sizelist]\nA=10,10,10\nB=20,20,20\n[SETTING]\ndividefnames=1\nselectedSIZE=B\n",
             {"A|10|10|10", "B|20|20|20"}, 2, FieldsOf("B|20|20|20", 1));
        text("comment lines", "[SizeList]\n; A=10,10,10\n# B=20,20,20\n  ;C=30,30,30\nD=40,40,40\n",
             {"D|40|40|40"}, 1, FieldsOf("D|40|40|40", 0));
        text("line without equals", "[SizeList]\nfoo\nA=10,10,10\n", {"A|10|10|10"}, 1,
             FieldsOf("A|10|10|10", 0));
        // A line that starts with "=" defines an empty name, and this is a valid definition. The
        // row after it shows that an empty SelectedSize finds it, too.
        text("empty name", "[SizeList]\n=240,320,5783\nA=10,10,10\n",
             {"|240|320|5783", "A|10|10|10"}, 1, FieldsOf("|240|320|5783", 0));
        text("empty name selected",
             "[SizeList]\nA=10,10,10\n  =240,320,5783\n[Setting]\nSelectedSize=\n",
             {"A|10|10|10", "|240|320|5783"}, 2, FieldsOf("|240|320|5783", 0));
        // "[Setting" has no closing bracket and so opens no section. B still belongs to
        // [SizeList], and only the complete header further down ends that section.
        text("bracket without its end",
             "[SizeList]\nA=10,10,10\n[Setting\nB=20,20,20\n[Setting]\nSelectedSize=B\n",
             {"A|10|10|10", "B|20|20|20"}, 2, FieldsOf("B|20|20|20", 0));
        // The first "=" ends the name. The width is then "240=320", which is no integer, and the
        // line is dropped.
        text("equals in value", "[SizeList]\nA=240=320,320,5783\nB=10,10,10\n", {"B|10|10|10"}, 1,
             FieldsOf("B|10|10|10", 0));
        text("keys before any section", "A=10,10,10\n[SizeList]\nB=20,20,20\n", {"B|20|20|20"}, 1,
             FieldsOf("B|20|20|20", 0));

        // A name of 100000 characters must load whole, so nothing on the way may cut a line at a
        // fixed length. The next row does the same with a number, which overflows and has its line
        // dropped.
        const QString longName(100000, u'n');
        QTest::newRow("very long line")
            << Cp932(QStringLiteral("[SizeList]\n") + longName + QStringLiteral("=240,320,5783\n"))
            << QStringList{longName + QStringLiteral("|240|320|5783")} << 1
            << FieldsOf(longName + QStringLiteral("|240|320|5783"), 0);
        QTest::newRow("very long number")
            << Cp932(QStringLiteral("[SizeList]\nL=240,320,") + QString(100000, u'9') +
                     QStringLiteral("\nOK=10,10,10\n"))
            << QStringList{ok} << 1 << FieldsOf(ok, 0);

        const QString unicode =
            QStringLiteral("[Setting]\nDivideFNames=2\nSelectedSize=壁紙\n"
                           "[SizeList]\nシリーズ=240,320,5783\n壁紙=120,160,5783\n");
        const QStringList unicodeRows = {QStringLiteral("シリーズ|240|320|5783"),
                                         QStringLiteral("壁紙|120|160|5783")};
        // Without a byte-order mark the bytes are CP932, whatever else they
        // might also be.
        const QByteArray unicodeAsCp932 = unicode.toUtf8();
        // Builds the row that appears when UTF-8 bytes are read as CP932. Only the name is decoded
        // that way: in one piece with the rest, a lead byte at its end would swallow the "|". The
        // digits are ASCII and the same in both encodings.
        const auto asCp932 = [](const QString& row) {
            const qsizetype bar = row.indexOf(u'|');
            return FromCp932(row.left(bar).toUtf8()) + row.mid(bar);
        };
        QTest::newRow("UTF-8 without BOM")
            << unicodeAsCp932 << QStringList{asCp932(unicodeRows[0]), asCp932(unicodeRows[1])} << 2
            << FieldsOf(asCp932(unicodeRows[1]), 2);
        QTest::newRow("UTF-8 with BOM")
            << Utf8WithBom(unicode) << unicodeRows << 2 << FieldsOf(unicodeRows[1], 2);
        QTest::newRow("UTF-8 with BOM, CRLF")
            << Utf8WithBom(QString(unicode).replace(QStringLiteral("\n"), QStringLiteral("\r\n")))
            << unicodeRows << 2 << FieldsOf(unicodeRows[1], 2);
        // Kept in Unicode, as it is saved.
        QTest::newRow("UTF-8 beyond CP932")
            << Utf8WithBom(QStringLiteral("[SizeList]\n😀=10,10,10\n"))
            << QStringList{QStringLiteral("😀|10|10|10")} << 1
            << FieldsOf(QStringLiteral("😀|10|10|10"), 0);
        // A mark put by hand before a CP932 text: the text is what it is.
        QTest::newRow("UTF-8 BOM before CP932 text")
            << QByteArray("\xEF\xBB\xBF") + Cp932(unicode) << unicodeRows << 2
            << FieldsOf(unicodeRows[1], 2);
        QTest::newRow("UTF-16LE with BOM")
            << Utf16LeWithBom(unicode) << unicodeRows << 2 << FieldsOf(unicodeRows[1], 2);
        QTest::newRow("UTF-16BE with BOM")
            << Utf16BeWithBom(unicode) << unicodeRows << 2 << FieldsOf(unicodeRows[1], 2);
        // The literal has 11 bytes for the header line, 11 for A, the NUL, and 11 for B, which
        // makes 34. The explicit length is what brings the part after the NUL into the file at
        // all.
        QTest::newRow("NUL byte ends the text")
            << QByteArray("[SizeList]\nA=10,10,10\n\0B=20,20,20\n", 34) << QStringList{"A|10|10|10"}
            << 1 << FieldsOf("A|10|10|10", 0);
        // Bytes that form no section leave nothing to read, so the result is the same as for an
        // empty file: the built-in definitions, the first one current, and mode 0.
        QTest::newRow("binary noise")
            << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << kBuiltIn << 1 << FieldsOf(B1, 0);
    }

    void load() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, rows);
        QFETCH(int, current);
        QFETCH(QString, fields);
        QVERIFY(LoadBytes(bytes));
        QCOMPARE(GridRows(*FDlg), rows);
        QCOMPARE(FDlg->CurrentRow(), current);
        QCOMPARE(Fields(*FDlg), fields);
        // The selected definition is in the boxes, with nothing pending.
        const QStringList cells = rows[current - 1].split(u'|');
        QCOMPARE(Edit("edtTeigiName")->text(), cells[0]);
        QCOMPARE(Edit("edtWidth")->text(), cells[1]);
        QCOMPARE(Edit("edtHeight")->text(), cells[2]);
        QCOMPARE(Edit("edtMaxFileSize")->text(), cells[3]);
        // Filling the boxes from the current row must not count as typing. The two buttons would
        // otherwise be offered although there is nothing to add or replace.
        QVERIFY(!Button("btnAddTeigi")->isEnabled());
        QVERIFY(!Button("btnReplaceTeigi")->isEnabled());
        // Asks whether the label itself is hidden. The dialog has not been shown here, so
        // isVisible would be false for any child and the check would prove nothing.
        QVERIFY(Child<QWidget>("lblTeigiAlert")->isHidden());
        // The ids of the radio buttons are the mode numbers themselves, so the checked id can be
        // compared with the field directly.
        QCOMPARE(FDlg->findChild<QButtonGroup*>()->checkedId(), FDlg->DivideFNames);
        // Loading never writes.
        QCOMPARE(ReadFileBytes(Path()), bytes);
    }

    // A missing file is a normal start and not an error: loading succeeds with the built-in state,
    // and nothing is created on disk by loading or by Cancel.
    void loadWithoutFile() {
        QVERIFY(LoadWithoutFile());
        QCOMPARE(GridRows(*FDlg), kBuiltIn);
        QCOMPARE(Fields(*FDlg), FieldsOf(B1, 0));
        QVERIFY(!QFileInfo::exists(Path()));
        // Cancel reloads and still writes nothing.
        FDlg->show();
        QTest::mouseClick(Button("btnCancel"), Qt::LeftButton);
        QVERIFY(!QFileInfo::exists(Path()));
        // Hidden files are listed as well, so a temporary file left in the folder would also fail
        // the test.
        QCOMPARE(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void saveFresh() {
        QVERIFY(LoadWithoutFile());
        FDlg->SaveSettei();
        QCOMPARE(ReadFileBytes(Path()), FreshFile());
    }

    // Goes through a whole session by clicks and typing: load, delete a row, add one, choose a
    // mode, press OK, save. What the session does not touch must come back with its notes and in
    // its place.
    void saveKeepsUserText() {
        QVERIFY(LoadBytes(Cp932(kHandEdited)));
        // The line "Bad=1,1,1" is below the minimum and is not in the grid. Since the save writes
        // the section from the grid, that line is also missing from the expected file.
        QCOMPARE(GridRows(*FDlg),
                 (QStringList{"A|240|320|5783", "B|120|160|5783", "C|100|100|1000"}));
        QVERIFY(Show());
        // Rows are counted from 1 here as in CurrentRow, so this is C.
        ClickRow(3);
        QTest::mouseClick(Button("btnDeleteTeigi"), Qt::LeftButton);
        Retype(Edit("edtTeigiName"), QStringLiteral("新"));
        // Typed with a leading zero on purpose. The file must hold 0200 as typed, while the public
        // field compared after the save is the integer 200.
        Retype(Edit("edtWidth"), QStringLiteral("0200"));
        Retype(Edit("edtHeight"), QStringLiteral("200"));
        Retype(Edit("edtMaxFileSize"), QStringLiteral("2000"));
        QTest::mouseClick(Button("btnAddTeigi"), Qt::LeftButton);
        ChooseMode(2);
        QTest::mouseClick(Button("btnOK"), Qt::LeftButton);
        QVERIFY(!FDlg->isVisible());
        FDlg->SaveSettei();
        QCOMPARE(Fields(*FDlg), FieldsOf(QStringLiteral("新|200|200|2000"), 2));
        // Compared with the input, C and Bad are gone and the new definition stands after B. The
        // mode and the selection are changed on their own lines, and the LF line ends have become
        // CRLF throughout.
        const QString expected = QStringLiteral("; Zorvane settings\r\n"
                                                "; hand-edited\r\n"
                                                "\r\n"
                                                "[Window]\r\n"
                                                "Left=10\r\n"
                                                "; about the mode\r\n"
                                                "[Setting]\r\n"
                                                "; mode comment\r\n"
                                                "DivideFNames=2\r\n"
                                                "Unknown=keep me\r\n"
                                                "SelectedSize=新\r\n"
                                                "\r\n"
                                                "[SizeList]\r\n"
                                                "; first\r\n"
                                                "A=240,320,5783\r\n"
                                                "; second\r\n"
                                                "B=120,160,5783\r\n"
                                                "新=0200,200,2000\r\n"
                                                "[Other]\r\n"
                                                "x=1\r\n"
                                                "x=2\r\n"
                                                "; trailing note\r\n");
        // Compared as text first, so that a failure prints something readable. The byte comparison
        // after it also catches differences that decoding could hide.
        QCOMPARE(FromCp932(ReadFileBytes(Path())), expected);
        QCOMPARE(ReadFileBytes(Path()), Cp932(expected));
    }

    // The first row is a null array and stands for a missing file, which roundTrip tells apart
    // with isNull. An array that is empty but not null would be an empty file.
    void roundTrip_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("fresh file") << FreshFile();
        QTest::newRow("hand-edited") << Cp932(kHandEdited);
        QTest::newRow("case-differing names")
            << Cp932("[SizeList]\nabc=10,10,10\nABC=20,20,20\n[Setting]\nSelectedSize=ABC\n");
        // The name takes 6000 bytes in CP932. The cells have leading zeros, a plus sign and a
        // large size, all of which are accepted and must return exactly as written.
        QTest::newRow("long name and odd cells")
            << Cp932(QStringLiteral("[SizeList]\n") + QString(3000, u'漢') +
                     QStringLiteral("=0010,+20,1048577\nJ-SH05,SH07～SH09壁紙=120,160,5783\n"));
        QTest::newRow("UTF-8")
            << QStringLiteral("; 注記\n[SizeList]\nシリーズ=240,320,5783\n").toUtf8();
        QTest::newRow("UTF-8 beyond CP932")
            << Utf8WithBom(QStringLiteral("; 😀 note\n[SizeList]\nシリーズ=240,320,5783\n"));
        // In CP932 these half-width kana are the bytes CF B2 C3 BD, which are
        // also well-formed UTF-8.
        QTest::newRow("kana whose CP932 bytes are UTF-8")
            << Utf8WithBom(QStringLiteral("[SizeList]\nﾏｲQVGA=240,320,5783\nﾃｽ=120,160,5783\n"));
    }

    void roundTrip() {
        // What the program writes, it reads back identically, and a second
        // save changes no byte.
        QFETCH(QByteArray, bytes);
        QVERIFY(bytes.isNull() ? LoadWithoutFile() : LoadBytes(bytes));
        const QStringList rows = GridRows(*FDlg);
        const QString fields = Fields(*FDlg);
        const int current = FDlg->CurrentRow();
        FDlg->SaveSettei();
        // The first save may differ from the input, for example in its line ends or by a dropped
        // line. The second save is therefore compared with the first one and not with the bytes
        // that were loaded.
        const QByteArray first = ReadFileBytes(Path());
        QVERIFY(!first.isEmpty());

        QVERIFY(Load(Path()));
        QCOMPARE(GridRows(*FDlg), rows);
        QCOMPARE(Fields(*FDlg), fields);
        QCOMPARE(FDlg->CurrentRow(), current);
        FDlg->SaveSettei();
        QCOMPARE(ReadFileBytes(Path()), first);
    }

    // Shared with unchangedSettei, so the dialog's save and the save without it must give the same
    // bytes. The input has no [Setting] section, and the save appends one after a blank line, with
    // mode 0 and the first definition selected.
    void savedEncoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("saved");
        const QString text = QStringLiteral("; 注記\r\n[SizeList]\r\nシリーズ=240,320,5783\r\n");
        const QString saved =
            QStringLiteral("; 注記\r\n[SizeList]\r\nシリーズ=240,320,5783\r\n\r\n"
                           "[Setting]\r\nDivideFNames=0\r\nSelectedSize=シリーズ\r\n");
        QTest::newRow("CP932 stays CP932") << Cp932(text) << Cp932(saved);
        // Read as CP932, so its bytes go back as they came.
        QTest::newRow("UTF-8 without BOM is kept") << text.toUtf8() << saved.toUtf8();
        QTest::newRow("UTF-8 BOM is kept") << Utf8WithBom(text) << Utf8WithBom(saved);
        QTest::newRow("UTF-16LE is kept") << Utf16LeWithBom(text) << Utf16LeWithBom(saved);
        QTest::newRow("UTF-16BE is kept") << Utf16BeWithBom(text) << Utf16BeWithBom(saved);
        QTest::newRow("UTF-8 beyond CP932 is kept")
            << Utf8WithBom(QString(text).replace(QStringLiteral("注記"), QStringLiteral("😀")))
            << Utf8WithBom(QString(saved).replace(QStringLiteral("注記"), QStringLiteral("😀")));
        // Read as CP932, so written as CP932: without the mark, which would
        // claim UTF-8 for it.
        QTest::newRow("UTF-8 BOM before CP932 becomes plain CP932")
            << QByteArray("\xEF\xBB\xBF") + Cp932(text) << Cp932(saved);
    }

    void savedEncoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, saved);
        QVERIFY(LoadBytes(bytes));
        FDlg->SaveSettei();
        QCOMPARE(ReadFileBytes(Path()), saved);
    }

    // The two names in a row differ only in their last character. The two emoji even share the
    // first UTF-16 unit, D83D, and differ only in the second, DE00 against DE01, so a comparison
    // that stops early would take them for one.
    void keepsEncoding_data() {
        using E = TSettingsFile::TEncoding;
        QTest::addColumn<E>("encoding");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        const QString grin = QStringLiteral("壁紙😀");
        const QString beam = QStringLiteral("壁紙😁");
        QTest::newRow("CP932") << E::Cp932 << QStringLiteral("壁紙ｱ") << QStringLiteral("壁紙ｲ");
        QTest::newRow("UTF-8") << E::Utf8 << grin << beam;
        QTest::newRow("UTF-16LE") << E::Utf16Le << grin << beam;
        QTest::newRow("UTF-16BE") << E::Utf16Be << grin << beam;
        // CP932 writes both as 81 60: only Unicode tells them apart.
        QTest::newRow("UTF-8, wave dash and full-width tilde")
            << E::Utf8 << QStringLiteral("波〜") << QStringLiteral("波～");
    }

    void keepsEncoding() {
        // A definition changed in the dialog: the file keeps its encoding and
        // mark, every other line its bytes, and names that differ stay two
        // definitions through the save and the next load.
        QFETCH(TSettingsFile::TEncoding, encoding);
        QFETCH(QString, first);
        QFETCH(QString, second);
        // %1 and %2 are the two names. They also appear in a comment and in a foreign section, so
        // the check covers lines that the dialog has no part in.
        const QString text = QStringLiteral("; 設定 %1\r\n[Window]\r\nTitle=%2\r\n"
                                            "[Setting]\r\nDivideFNames=1\r\nSelectedSize=%2\r\n"
                                            "[SizeList]\r\n%1=240,320,5783\r\n%2=120,160,5783\r\n");
        // Both names are put in by one call, which replaces the places in a single pass. Text
        // inside a name is then not searched for further places.
        QVERIFY(LoadBytes(InEncoding(text.arg(first, second), encoding)));
        QCOMPARE(GridRows(*FDlg), (QStringList{first + QStringLiteral("|240|320|5783"),
                                               second + QStringLiteral("|120|160|5783")}));
        QCOMPARE(FDlg->CurrentRow(), 2);
        QVERIFY(Show());
        // The click chooses the first definition for editing and also makes it the current one.
        // The expected file therefore has a new width and a new SelectedSize.
        ClickRow(1);
        Retype(Edit("edtWidth"), QStringLiteral("200"));
        QTest::mouseClick(Button("btnReplaceTeigi"), Qt::LeftButton);
        FDlg->SaveSettei();
        // The changes are made to the template while it still has %1 and %2, and the names go in
        // last. The replacements then find the same text in each row of the table, whatever the
        // names are.
        const QByteArray saved = InEncoding(
            QString(text)
                .replace(QStringLiteral("%1=240"), QStringLiteral("%1=200"))
                .replace(QStringLiteral("SelectedSize=%2"), QStringLiteral("SelectedSize=%1"))
                .arg(first, second),
            encoding);
        QCOMPARE(ReadFileBytes(Path()), saved);

        QVERIFY(Load(Path()));
        QCOMPARE(GridRows(*FDlg), (QStringList{first + QStringLiteral("|200|320|5783"),
                                               second + QStringLiteral("|120|160|5783")}));
        QCOMPARE(FDlg->CurrentRow(), 1);
        FDlg->SaveSettei();
        QCOMPARE(ReadFileBytes(Path()), saved);
    }

    void saveWithinReadLimit_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("saves");
        // Selecting BB instead of A makes the file one byte longer.
        const QByteArray head("[Setting]\r\nDivideFNames=0\r\nSelectedSize=A\r\n"
                              "[SizeList]\r\nA=10,10,10\r\nBB=20,20,20\r\n");
        // Builds a file of exactly the given size. Lines of 64 bytes are added while more than 128
        // bytes are missing; one last line takes the rest. Its fixed parts "; " and CRLF are 4
        // bytes, hence the 4 taken off the count of x.
        const auto padded = [&head](qint64 size) {
            QByteArray file = head;
            const QByteArray line = "; " + QByteArray(60, 'x') + "\r\n";
            while (file.size() + 2 * line.size() < size)
                file += line;
            return file + "; " + QByteArray(size - file.size() - 4, 'x') + "\r\n";
        };
        // Saving with BB selected adds one byte. A file one byte below the limit then just reaches
        // it and is saved, while a file that is already at the limit would go over it and is
        // refused.
        QTest::newRow("grows to the limit") << padded(kMaxSettingsFileBytes - 1) << true;
        QTest::newRow("grows past the limit") << padded(kMaxSettingsFileBytes) << false;
        // LF line ends read within the limit become CRLF beyond it.
        QByteArray lf = QByteArray(head).replace("\r\n", "\n");
        // Each added line has 11 bytes, so the loop ends between 12 and 2 bytes below the limit
        // and the file can still be read. A save adds a CR to each line, which takes it well past
        // the limit.
        while (lf.size() < kMaxSettingsFileBytes - 12)
            lf += "; xxxxxxxx\n";
        QTest::newRow("LF lines grow past the limit") << lf << false;
    }

    void saveWithinReadLimit() {
        // What the next start would refuse to read is never written: the
        // save is refused and the old file stays.
        QFETCH(QByteArray, file);
        QFETCH(bool, saves);
        QVERIFY(LoadBytes(file));
        // Makes sure the file can be read before the save. A refusal further down is then due to
        // the growth and not to the file that was there at the start.
        QCOMPARE(ReadSettingsFile(Path()).State, TSettingsFileRead::TState::Read);
        QVERIFY(Show());
        ClickRow(2);
        // SaveError gives an empty text when the save went through, and otherwise the message,
        // which is compared with the one for this path.
        const QString message = SaveError();
        if (saves) {
            QCOMPARE(message, QString());
            const QByteArray written = ReadFileBytes(Path());
            QCOMPARE(written.size(), kMaxSettingsFileBytes);
            // Apart from the selection, the padding and all other lines must be unchanged. The
            // input already has CRLF line ends, so a plain replacement gives the complete expected
            // file.
            QCOMPARE(written,
                     QByteArray(file).replace("SelectedSize=A\r\n", "SelectedSize=BB\r\n"));
            QCOMPARE(ReadSettingsFile(Path()).State, TSettingsFileRead::TState::Read);
        } else {
            QCOMPARE(message, CannotWrite(Path()));
            QCOMPARE(ReadFileBytes(Path()), file);
        }
        QCOMPARE(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("zorvane.ini")});
    }

    void saveAfterDeleteKeepsKanaName() {
        // The only name with a byte that UTF-8 cannot have is deleted; what
        // is left must still read back as the same CP932 text.
        QVERIFY(LoadBytes(Cp932(QStringLiteral("[Setting]\nSelectedSize=ﾏｲQVGA\n[SizeList]\n"
                                               "ﾏｲQVGA=240,320,5783\nｶﾒﾗ=120,160,5783\n"))));
        // Checks the starting point: the file is read as CP932. The kana left after the deletion
        // are the bytes CF B2, which are well-formed UTF-8 too, so a guess from the bytes alone
        // could go the other way on the next load.
        QCOMPARE(EncodingOf(ReadFileBytes(Path())), TSettingsFile::TEncoding::Cp932);
        QVERIFY(Show());
        ClickRow(2);
        QTest::mouseClick(Button("btnDeleteTeigi"), Qt::LeftButton);
        QCOMPARE(GridRows(*FDlg), QStringList{QStringLiteral("ﾏｲQVGA|240|320|5783")});
        FDlg->SaveSettei();
        QVERIFY(Load(Path()));
        QCOMPARE(GridRows(*FDlg), QStringList{QStringLiteral("ﾏｲQVGA|240|320|5783")});
        QCOMPARE(Fields(*FDlg), FieldsOf(QStringLiteral("ﾏｲQVGA|240|320|5783"), 0));
    }

    void saveTakesCurrentChoice() {
        // SaveSettei snapshots the grid and the radio group itself.
        QVERIFY(LoadBytes(Cp932("[SizeList]\nA=10,10,10\nB=20,20,20\n")));
        QVERIFY(Show());
        ClickRow(2);
        ChooseMode(1);
        // Clicking a row and a mode leaves the public fields as they were. They change with the
        // save, so until then they hold the last loaded or saved state.
        QCOMPARE(Fields(*FDlg), FieldsOf("A|10|10|10", 0));
        FDlg->SaveSettei();
        QCOMPARE(Fields(*FDlg), FieldsOf("B|20|20|20", 1));
        QCOMPARE(ReadFileBytes(Path()),
                 QByteArray("[SizeList]\r\nA=10,10,10\r\nB=20,20,20\r\n\r\n"
                            "[Setting]\r\nDivideFNames=1\r\nSelectedSize=B\r\n"));
    }

    void saveFailsInMissingFolder() {
        // The folder is a file here, so nothing can be created in it.
        const QString blocker = FDir.filePath(QStringLiteral("blocker"));
        // A regular file with the name of a folder makes the path impossible for root as well,
        // where taking away permissions would have no effect.
        QVERIFY(WriteFileBytes(blocker, "x"));
        const QString path = blocker + QStringLiteral("/zorvane.ini");
        // Loading succeeds because no file can be found at the path, and a missing file is a
        // normal start. Only the save runs into the obstacle.
        QVERIFY(Load(path));
        ChooseMode(2);
        QCOMPARE(SaveError(), CannotWrite(path));
        // The fields were taken before the write.
        QCOMPARE(FDlg->DivideFNames, 2);
        QCOMPARE(ReadFileBytes(blocker), QByteArray("x"));
    }

    void failedWriteKeepsOldFile() {
        // A write cut short by the file-size limit (which binds root too).
        const QByteArray old = Cp932(kHandEdited);
        // Uses a folder of its own, so the list of files at the end shows exactly what this save
        // left behind.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zorvane.ini"));
        QVERIFY(WriteFileBytes(path, old));
        QVERIFY(Load(path));
        ChooseMode(2);
        struct rlimit saved {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        QString message;
        {
            // Going over the file-size limit raises SIGXFSZ, whose default action ends the
            // process. With the signal ignored, the write fails with an error instead, and that is
            // the case to be tested.
            const auto previous = std::signal(SIGXFSZ, SIG_IGN);
            // The limit and the signal are the whole program's: back to
            // what they were however this block ends.
            const auto restore = qScopeGuard([&saved, previous] {
                setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, previous);
            });
            // Only the soft limit is lowered. A process without privileges may raise that again up
            // to the hard limit, so the guard can put the old value back.
            struct rlimit small = saved;
            small.rlim_cur = 64;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            // The message is only stored here and compared after the block. By then the limit is
            // back, so the output of a failed comparison is not cut short by it.
            message = SaveError();
        }
        QCOMPARE(message, CannotWrite(path));
        QCOMPARE(ReadFileBytes(path), old);
        // No half-written temporary file stays behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("zorvane.ini")});
        // With room again the same dialog saves.
        FDlg->SaveSettei();
        QVERIFY(FromCp932(ReadFileBytes(path)).contains(QStringLiteral("DivideFNames=2\r\n")));
    }

    // In a read-only folder no file can be created or renamed, but a file that exists can still be
    // written if its own permissions allow it. The save must fall back to that, and must report an
    // error when there is no file to write into.
    void saveInReadOnlyFolder_data() {
        QTest::addColumn<bool>("fileThere");
        QTest::newRow("writable file is overwritten in place") << true;
        QTest::newRow("missing file cannot be created") << false;
    }
    void saveInReadOnlyFolder() {
        QFETCH(bool, fileThere);
        // Root may write whatever the permission bits say, so neither of the two cases would come
        // up.
        if (geteuid() == 0)
            QSKIP("permissions do not bind root");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zorvane.ini"));
        const QByteArray old = FreshFile();
        if (fileThere)
            QVERIFY(WriteFileBytes(path, old));
        QVERIFY(Load(path));
        ChooseMode(2);
        QString message;
        {
            // Read and execute without write: names in the folder can still be looked up, but none
            // can be added or removed. The permission is taken away after loading, so that only
            // the save meets it.
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
            // Writable again, so the temporary folder can be removed.
            const auto writable = qScopeGuard([&dir] {
                QFile::setPermissions(dir.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            });
            message = SaveError();
        }
        if (fileThere) {
            QCOMPARE(message, QString());
            QVERIFY(FromCp932(ReadFileBytes(path)).contains(QStringLiteral("DivideFNames=2\r\n")));
        } else {
            QCOMPARE(message, CannotWrite(path));
            QVERIFY(!QFile::exists(path));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 fileThere ? QStringList{QStringLiteral("zorvane.ini")} : QStringList{});
    }

    // A name is storable if a line "name=value" gives it back. An "=" would end it early, a
    // leading ";" or "#" makes a comment, a leading "[" can make a header, and outer blanks are
    // trimmed. Here the characters must also have a CP932 code, which the full-width tilde has and
    // the wave dash does not.
    void keyNameProblem_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("storable");
        QTest::newRow("plain") << "J-0xシリーズ用QVGA" << true;
        QTest::newRow("comma") << "J-SH05,SH07～SH09壁紙" << true;
        QTest::newRow("trail byte 0x5C") << "ソ表能" << true;
        QTest::newRow("bracket inside") << "a[b]" << true;
        QTest::newRow("half-width kana") << "ｶﾀｶﾅ" << true;
        QTest::newRow("tab inside") << "a\tb" << false;
        QTest::newRow("line break") << "a\nb" << false;
        QTest::newRow("equals") << "a=b" << false;
        QTest::newRow("leading semicolon") << ";a" << false;
        QTest::newRow("leading hash") << "#a" << false;
        QTest::newRow("leading bracket") << "[a" << false;
        QTest::newRow("leading blank") << " a" << false;
        QTest::newRow("trailing blank") << "a " << false;
        QTest::newRow("emoji") << "😀" << false;
        QTest::newRow("euro sign") << "€" << false;
        QTest::newRow("wave dash") << "〜" << false;
        QTest::newRow("full-width tilde") << "～" << true;
        QTest::newRow("yen sign") << "¥" << false;
        QTest::newRow("Greek and Cyrillic") << "ΩЖ" << true;
    }

    void keyNameProblem() {
        // A storable name comes back unchanged through a save and a load.
        QFETCH(QString, name);
        QFETCH(bool, storable);
        // An empty answer means there is no problem. Only the verdict is compared here; the
        // wording of the messages is checked in keyNameProblemUnicode.
        QCOMPARE(KeyNameProblem(name).isEmpty(), storable);
        if (!storable)
            return;
        TSettingsFile file;
        // Starts from an empty model, so the section is created by this call, and the name then
        // goes through Serialize and Parse like one in a real file.
        file.ReplaceSection("SizeList", {{Cp932(name), "10,10,10"}});
        TSettingsFile back;
        back.Parse(file.Serialize());
        const QList<TIniLine> lines = back.Lines("SizeList");
        QCOMPARE(lines.size(), 1);
        QCOMPARE(FromCp932(lines[0].Key), name);
    }

    // The problem column holds the exact message, empty for a name that can be stored. The
    // characters CP932 lacks are fine here; what remains refused are unpaired surrogates, control
    // characters and the marks of the INI syntax.
    void keyNameProblemUnicode_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("problem");
        const QString unusable = QStringLiteral("定義名に使用できない文字が含まれています。");
        QTest::newRow("emoji") << QStringLiteral("壁紙😀") << QString();
        QTest::newRow("euro sign") << QStringLiteral("€") << QString();
        QTest::newRow("wave dash") << QStringLiteral("〜") << QString();
        QTest::newRow("yen sign") << QStringLiteral("¥") << QString();
        QTest::newRow("half-width kana") << QStringLiteral("ｶﾀｶﾅ") << QString();
        QTest::newRow("unpaired high surrogate") << QString(QChar(0xD83D)) << unusable;
        QTest::newRow("unpaired low surrogate") << QStringLiteral("a") + QChar(0xDE00) << unusable;
        QTest::newRow("C1 control") << QStringLiteral("a\u0085b") << unusable;
        QTest::newRow("tab inside") << QStringLiteral("a\tb") << unusable;
        QTest::newRow("equals") << QStringLiteral("😀=b")
                                << QStringLiteral("定義名に「=」は使用できません。");
        QTest::newRow("leading bracket")
            << QStringLiteral("[😀")
            << QStringLiteral("定義名の先頭に「;」「#」「[」は使用できません。");
    }

    void keyNameProblemUnicode() {
        // In a Unicode file every character is storable; a storable name
        // comes back unchanged through a save and a load.
        QFETCH(QString, name);
        QFETCH(QString, problem);
        for (const auto encoding :
             {TSettingsFile::TEncoding::Utf8, TSettingsFile::TEncoding::Utf16Le,
              TSettingsFile::TEncoding::Utf16Be}) {
            QCOMPARE(KeyNameProblem(name, encoding), problem);
            if (!problem.isEmpty())
                continue;
            TSettingsFile file;
            // The model takes its encoding from the bytes it parses, so a file with nothing but
            // the mark and a section header is enough to set it up.
            file.Parse(InEncoding(QStringLiteral("[SizeList]\r\n"), encoding));
            file.ReplaceSection("SizeList", {{EncodeText(name, encoding), "10,10,10"}});
            TSettingsFile back;
            back.Parse(file.Serialize());
            QCOMPARE(back.Encoding(), encoding);
            const QList<TIniLine> lines = back.Lines("SizeList");
            QCOMPARE(lines.size(), 1);
            // Keys are kept as bytes in the model's own form, so the name went in through
            // EncodeText and has to come out through DecodeEach with the same encoding.
            QCOMPARE(DecodeEach({lines[0].Key}, encoding), QStringList{name});
        }
    }

    // ---- the file format itself, bytes in and bytes out ----

    void lookup_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value"); // null: not found
        const auto row = [](const char* name, const QByteArray& file, const QByteArray& section,
                            const QByteArray& key, const QByteArray& value) {
            QTest::newRow(name) << file << section << key << value;
        };
        // A null array means that the key must not be found. The "empty value" row passes ""
        // instead, which is empty but not null, because a key with nothing after its "=" does
        // exist.
        const QByteArray none;
        row("exact", "[Setting]\nSelectedSize=A\n", "Setting", "SelectedSize", "A");
        row("section in other case", "[setting]\nSelectedSize=A\n", "Setting", "SelectedSize", "A");
        row("key in other case", "[Setting]\nselectedSIZE=A\n", "Setting", "SelectedSize", "A");
        row("first of a key in two cases", "[Setting]\nselectedsize=A\nSelectedSize=B\n", "Setting",
            "SelectedSize", "A");
        // The lookup goes on past the first section of that name: it lacks the key, and the second
        // one, spelled in capitals, supplies it.
        row("section twice in two cases", "[Setting]\nX=1\n[SETTING]\nSelectedSize=B\n", "Setting",
            "SelectedSize", "B");
        row("blanks trimmed", "[Setting]\n \t SelectedSize \t= A b \t\n", "Setting", "SelectedSize",
            "A b");
        row("form feed is blank", "\f[Setting]\n\fSelectedSize=\fA\f\n", "Setting", "SelectedSize",
            "A");
        row("CR line ends", "[Setting]\rSelectedSize=A\r", "Setting", "SelectedSize", "A");
        row("empty value", "[Setting]\nSelectedSize=\n", "Setting", "SelectedSize", "");
        row("before any header", "SelectedSize=A\n[Setting]\n", "Setting", "SelectedSize", none);
        row("comment", "[Setting]\n;SelectedSize=A\n#SelectedSize=B\n", "Setting", "SelectedSize",
            none);
        row("text after the header", "[Setting] x\nSelectedSize=A\n", "Setting", "SelectedSize",
            "A");
        row("blanks inside the brackets", "[ Setting ]\nSelectedSize=A\n", "Setting",
            "SelectedSize", "A");
        // A line that only opens a bracket does not end the section, so the key below it still
        // belongs to [Setting].
        row("no closing bracket is no header", "[Setting]\n[Other\nSelectedSize=A\n", "Setting",
            "SelectedSize", "A");
        // ゾ is 83 5D: its trail byte is "]" and must not end the name.
        row("trail byte ] in a header", Cp932(QStringLiteral("[ゾ]\nK=v\n")),
            Cp932(QStringLiteral("ゾ")), "K", "v");
        // ア is 83 41 and ャ 83 61: trail bytes that look like "A" and "a".
        row("trail bytes keep their case", Cp932(QStringLiteral("[ア]\nK=v\n")),
            Cp932(QStringLiteral("ャ")), "K", none);
        // The caller looks up with plain ASCII names although the file holds two bytes for each
        // letter. Case is ignored here as it is in the other encodings.
        row("UTF-16LE", Raw("\xFF\xFE[\0S\0]\0\n\0K\0=\0v\0"), "s", "k", "v");
        // The user-defined area F0 to F9 and the IBM codes FA to FC have lead
        // bytes too: their trail bytes are neither brackets nor letters.
        row("lead byte F0, trail byte ]", "[\xF0\x5D]\nK=v\n", "\xF0\x5D", "K", "v");
        row("lead byte F5, trail byte ]", "[\xF5\x5D]\nK=v\n", "\xF5\x5D", "K", "v");
        row("lead byte FC, trail byte ]", "[\xFC\x5D]\nK=v\n", "\xFC\x5D", "K", "v");
        // F0 takes the "]" as its second byte. The line then has no closing bracket and is no
        // header, so the key stands outside any section.
        row("lead byte F0 before ] is no header", "[\xF0]\nK=v\n", "\xF0", "K", none);
        // 41 and 61 look like "A" and "a", but as second bytes they belong to two different
        // characters. Folding their case would take one section for the other.
        row("lead byte F9, trail A keeps its case", "[\xF9\x41]\nK=v\n", "\xF9\x61", "K", none);
        row("lead byte FC, trail a found as written", "[\xFC\x61]\nK=v\n", "\xFC\x61", "K", "v");
        row("lead byte F0 and a key in other case", "[\xF0\x40x]\nK=v\n", "\xF0\x40X", "k", "v");
        row("lead byte FD is a byte of its own", "[\xFD]\nK=v\n", "\xFD", "K", "v");
        // In UTF-8 there are no trail bytes: C4 81 is a whole character.
        row("UTF-8: letter after a byte 81 keeps its case rule",
            "\xEF\xBB\xBF[\xC4\x81"
            "A]\nK=v\n",
            "\xC4\x81"
            "a",
            "K", "v");
        // In CP932 the byte 81 would be a lead byte and swallow the bracket. In a UTF-8 file it
        // only ends a character, so the header closes as usual.
        row("UTF-8: ] after a byte 81 ends the name", "\xEF\xBB\xBF[\xC4\x81]\nK=v\n", "\xC4\x81",
            "K", "v");
    }

    void lookup() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        TSettingsFile ini;
        ini.Parse(file);
        const std::optional<QByteArray> found = ini.Value(section, key);
        // The two cases are kept apart: a missing key gives an empty optional, while a key with an
        // empty value gives an optional that holds an empty array.
        QCOMPARE(found.has_value(), !value.isNull());
        if (found)
            QCOMPARE(*found, value);
    }

    void sectionLines_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("lines"); // "key=value" lines joined by "\n"
        QTest::newRow("names in two cases stay two")
            << QByteArray("[SizeList]\nabc=10,10,10\nABC=20,20,20\n")
            << QByteArray("abc=10,10,10\nABC=20,20,20");
        // The later line of the same name is not reported at all, not even with its own value.
        // This is why the first one counts everywhere above the line model.
        QTest::newRow("a repeated name counts once, first")
            << QByteArray("[SizeList]\nA=1\nB=2\nA=3\n") << QByteArray("A=1\nB=2");
        QTest::newRow("sections in two cases are one")
            << QByteArray("[sizelist]\nA=1\n[Setting]\nX=0\n[SIZELIST]\nB=2\n")
            << QByteArray("A=1\nB=2");
        // One character, 纊, in two codes.
        QTest::newRow("NEC and IBM codes stay two")
            << QByteArray("[SizeList]\n\xED\x40=1\n\xFA\x5C=2\n")
            << QByteArray("\xED\x40=1\n\xFA\x5C=2");
        // The lead byte 81 after B does not swallow the "=", since 3D cannot be a second byte in
        // CP932. The name is "B" and 81, and the value is still 4.
        QTest::newRow("bytes CP932 cannot decode")
            << QByteArray("[SizeList]\n\x80=1\n\xA0=2\n\xFD\xFE=3\nB\x81=4\n")
            << QByteArray("\x80=1\n\xA0=2\n\xFD\xFE=3\nB\x81=4");
        QTest::newRow("half-width kana are CP932")
            << Cp932(QStringLiteral("[SizeList]\nﾃｽ=240,320,5783\nﾏｲ=1\n"))
            << QByteArray("\xC3\xBD=240,320,5783\n\xCF\xB2=1");
        // Blanks around a name are trimmed, so the second line has an empty name as well and
        // counts as a repeat of the first.
        QTest::newRow("empty name")
            << QByteArray("[SizeList]\n=240,320,5783\n \t=1\n") << QByteArray("=240,320,5783");
        QTest::newRow("no closing bracket")
            << QByteArray("[SizeList]\nA=1\n[junk\nB=2\n") << QByteArray("A=1\nB=2");
        QTest::newRow("form feeds")
            << QByteArray("\f[SizeList]\n\f\n\fA=1\n\f; c\n\fB=2\f\n") << QByteArray("A=1\nB=2");
        QTest::newRow("UTF-8 with BOM")
            << Utf8WithBom(QStringLiteral("[SizeList]\n壁紙=1\nﾃｽ=2\n😀=3\n"))
            << QStringLiteral("壁紙=1\nﾃｽ=2\n😀=3").toUtf8();
        // The escape before the last digit is written with three zeros. An octal escape takes up
        // to three digits, so a shorter one would join with the 1 into a single byte. The expected
        // line is UTF-8: that is how the model gives out the text of a UTF-16 file.
        QTest::newRow("UTF-16BE with BOM") << Raw("\xFE\xFF\0[\0S\0]\0\n\x58\xC1\x7D\x19\0=\0001")
                                           << QStringLiteral("壁紙=1").toUtf8();
    }

    void sectionLines() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, lines);
        TSettingsFile ini;
        ini.Parse(file);
        QByteArrayList got;
        // The UTF-16 row has a NUL between its letters, so neither spelling is found in its bytes,
        // and its section is named S. The other rows all have one of the two spellings.
        for (const TIniLine& line :
             ini.Lines(file.contains("SizeList") || file.contains("sizelist") ? "SizeList" : "S"))
            got << line.Key + '=' + line.Value;
        QCOMPARE(got.join('\n'), lines);
    }

    // The first column is a file and the second what it becomes when its own values are saved
    // back. Where both are the same, nothing may change; the others show which lines a save adds,
    // moves or drops.
    void saveBytes_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("saved");
        const QByteArray kana =
            Cp932(QStringLiteral("[Setting]\r\nDivideFNames=0\r\nSelectedSize=ﾃｽ\r\n"
                                 "\r\n[SizeList]\r\nﾃｽ=240,320,5783\r\n"
                                 "ﾏｲ=120,160,5783\r\n"));
        QTest::newRow("half-width kana") << kana << kana;
        const QString text = QStringLiteral("; 注記\r\n[Setting]\r\nSelectedSize=壁紙\r\n"
                                            "DivideFNames=1\r\n[SizeList]\r\n"
                                            "シリーズ=240,320,5783\r\n壁紙=120,160,5783\r\n");
        QTest::newRow("UTF-8 with BOM")
            << Utf8WithBom(QString(text).remove(u'\r')) << Utf8WithBom(text);
        QTest::newRow("UTF-16LE") << Utf16LeWithBom(text) << Utf16LeWithBom(text);
        QTest::newRow("UTF-16BE") << Utf16BeWithBom(text) << Utf16BeWithBom(text);
        // Units that pair with none, and a last byte that is no unit, go back
        // as they came.
        const QByteArray lone = RawUtf16Le(QStringLiteral("[Setting]\r\nDivideFNames=0\r\n"
                                                          "SelectedSize=A\r\n[SizeList]\r\n"
                                                          "A=10,10,10\r\n") +
                                           QChar(0xD800) + QStringLiteral("x=20,20,20\r\n; ") +
                                           QChar(0xDC00) + QStringLiteral("\r\n"));
        QTest::newRow("UTF-16LE, unpaired surrogates") << lone << lone;
        // UTF-16 text has two bytes for each unit, so the added byte cannot be part of the text.
        // It still goes back to the end of the file.
        QTest::newRow("UTF-16LE, odd length") << lone + 'z' << lone + 'z';
        const QByteArray kanji =
            Cp932(QStringLiteral("[Setting]\r\nDivideFNames=0\r\nSelectedSize=壁紙\r\n"
                                 "\r\n[SizeList]\r\n壁紙=240,320,5783\r\n"));
        QTest::newRow("UTF-8 BOM before CP932") << "\xEF\xBB\xBF" + kanji << kanji;
        // Without its mark this text would read as UTF-16 or UTF-8. Those
        // bytes start its first line, which is then no header.
        const QByteArray setting =
            "\r\n[Setting]\r\nDivideFNames=0\r\nSelectedSize=" + Cp932(QStringLiteral("壁紙")) +
            "\r\n";
        for (const QByteArray& start : {QByteArray("\xFE\xFF"), QByteArray("\xEF\xBB\xBF")}) {
            const QByteArray file = "\xEF\xBB\xBF" + start + kanji;
            // All the bytes of the file stay, the mark included. The keys of the spoiled first
            // section belong to no section now, so a new [Setting] is appended with mode 0 and the
            // first definition, 壁紙, as the selection.
            QTest::addRow("UTF-8 BOM before CP932 that begins with %s", start.toHex().constData())
                << file << file + setting;
        }
        const QByteArray lower("[setting]\r\ndividefnames=1\r\nselectedsize=B\r\n"
                               "[sizelist]\r\nA=10,10,10\r\nB=20,20,20\r\n");
        QTest::newRow("names in lower case") << lower << lower;
        // The definitions of both sections are gathered in the first one, and the second keeps
        // only its header. The missing mode is added at the end of [Setting], behind the key that
        // was already there.
        QTest::newRow("a section twice")
            << QByteArray("[SizeList]\r\nA=10,10,10\r\n[Setting]\r\nSelectedSize=A\r\n"
                          "[sizeLIST]\r\nB=20,20,20\r\n")
            << QByteArray("[SizeList]\r\nA=10,10,10\r\nB=20,20,20\r\n[Setting]\r\n"
                          "SelectedSize=A\r\nDivideFNames=0\r\n[sizeLIST]\r\n");
        // Both codes stand for the same character. Decoding the names and encoding them again
        // would turn the two definitions into one, so they have to pass through as bytes.
        const QByteArray codes("[Setting]\r\nDivideFNames=0\r\nSelectedSize=\xFA\x5C\r\n"
                               "[SizeList]\r\n\xED\x40=240,320,5783\r\n\xFA\x5C=120,160,5783\r\n");
        QTest::newRow("NEC and IBM codes") << codes << codes;
        const QByteArray undecodable("[Setting]\r\nDivideFNames=0\r\nSelectedSize=\xA0\r\n"
                                     "[SizeList]\r\n\x80\x41=10,10,10\r\n\xA0=20,20,20\r\n"
                                     "B\x81=30,30,30\r\n\xFD\xFE=40,40,40\r\n");
        QTest::newRow("bytes CP932 cannot decode") << undecodable << undecodable;
        const QByteArray trail =
            Cp932(QStringLiteral("[ゾ]\r\nK=v\r\n[Setting]\r\nDivideFNames=0\r\n"
                                 "SelectedSize=A\r\n[SizeList]\r\nA=1\r\n"));
        QTest::newRow("trail byte ] in a header") << trail << trail;
        // In [SizeList] the broken header is dropped, since that section is written anew from its
        // definitions. In [Other] the same kind of line stays, because a save does not touch
        // foreign sections.
        QTest::newRow("no closing bracket")
            << QByteArray("[SizeList]\r\nA=10,10,10\r\n[broken\r\nB=20,20,20\r\n\r\n"
                          "[Other]\r\n[also broken\r\nx=1\r\n")
            << QByteArray("[SizeList]\r\nA=10,10,10\r\nB=20,20,20\r\n\r\n"
                          "[Other]\r\n[also broken\r\nx=1\r\n\r\n"
                          "[Setting]\r\nDivideFNames=0\r\nSelectedSize=A\r\n");
        const QByteArray feeds(
            "\f\r\n[SizeList]\r\n\fA=10,10,10\r\n\f[Other]\r\nx=1\r\n\f; note\r\n"
            "\f\r\n[Setting]\r\nDivideFNames=0\r\nSelectedSize=A\r\n\f\r\n");
        QTest::newRow("form feeds") << feeds << feeds;
        // A line whose value has not changed is left as it stands, with the blanks around the
        // name, the "=" and the value.
        const QByteArray blanks("[SizeList]\r\n  A \t= 10,10,10  \r\n[Setting]\r\n"
                                " DivideFNames = 0 \r\n SelectedSize = A \r\n");
        QTest::newRow("blanks around names") << blanks << blanks;
        const QByteArray empty("[SizeList]\r\n=240,320,5783\r\n[Setting]\r\nDivideFNames=0\r\n"
                               "SelectedSize=\r\n");
        QTest::newRow("empty name") << empty << empty;
        // What follows the NUL is not part of the text: its LF is not changed, and B is no
        // definition. The new section goes in before the NUL, because behind it the next load
        // would not see it.
        QTest::newRow("NUL ends the text")
            << Raw("[SizeList]\nA=10,10,10\n\0B=20,20,20\n")
            << Raw("[SizeList]\r\nA=10,10,10\r\n\r\n[Setting]\r\nDivideFNames=0\r\n"
                   "SelectedSize=A\r\n\0B=20,20,20\n");
        QTest::newRow("no line end at the end")
            << QByteArray("[SizeList]\nA=10,10,10")
            << QByteArray("[SizeList]\r\nA=10,10,10\r\n\r\n[Setting]\r\nDivideFNames=0\r\n"
                          "SelectedSize=A\r\n");
    }

    void saveBytes() {
        // An unchanged dialog's save: each value as read goes back.
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, saved);
        TSettingsFile ini;
        ini.Parse(file);
        SaveAsLoaded(ini);
        QCOMPARE(ini.Serialize(), saved);
        TSettingsFile again;
        again.Parse(saved);
        SaveAsLoaded(again);
        // The saved form must also be stable: read and saved once more, it stays the same byte for
        // byte, so repeated saves do not let a file grow.
        QCOMPARE(again.Serialize(), saved);
    }

    void replaceSection() {
        // The section is rewritten from the list: deleted keys and their
        // comments go, kept keys keep their comments and their exact text,
        // and the notes at the section's end stay before the next section.
        TSettingsFile ini;
        ini.Parse("[SizeList]\r\n; first\r\nA = 1\r\n; second\r\nB=2\r\nstray\r\n; third\r\n"
                  "C=3\r\n\r\n; about Other\r\n[Other]\r\nx=1\r\n");
        // C moves to the front with its note, N is new, and A keeps its blanks because its value
        // is the same. B gets 5 for 2, so its line is written anew under its old note. The line
        // "stray" has no "=" and is dropped.
        ini.ReplaceSection("sizelist", {{"C", "3"}, {"N", "4"}, {"A", "1"}, {"B", "5"}});
        QCOMPARE(ini.Serialize(),
                 QByteArray("[SizeList]\r\n; third\r\nC=3\r\nN=4\r\n; first\r\nA = 1\r\n"
                            "; second\r\nB=5\r\n\r\n; about Other\r\n[Other]\r\nx=1\r\n"));
    }

    void fuzzSaveLoad() {
        // Random texts of INI pieces, odd bytes and line ends: a save of what
        // was read loses no definition and no other line, a second save is
        // the same as the first, and a changed list is read back as written.
        const QByteArrayList pieces = {"[SizeList]",
                                       "[sizelist]",
                                       "[Setting]",
                                       "[SETTING]",
                                       "[Other]",
                                       "[",
                                       "[x",
                                       "]",
                                       "A",
                                       "b",
                                       "B",
                                       "abc",
                                       "ABC",
                                       "SelectedSize",
                                       "selectedsize",
                                       "DivideFNames",
                                       "=",
                                       "=",
                                       "=",
                                       ",",
                                       ",",
                                       "10",
                                       "240",
                                       "-5",
                                       " ",
                                       " ",
                                       "\t",
                                       "\f",
                                       "\v",
                                       ";",
                                       "#",
                                       "\r",
                                       "\n",
                                       "\n",
                                       "\r\n",
                                       "\r\n",
                                       "\r\n",
                                       "\xED\x40",
                                       "\xFA\x5C",
                                       "\x80",
                                       "\xA0",
                                       "\xFD",
                                       "\x81",
                                       "\x83\x5D",
                                       "\x83\x41",
                                       "\xC3\xBD",
                                       "\x82\xA0"};
        // The fixed seed gives the same texts on each run, so a failing round can be repeated.
        QRandomGenerator random(20240917);
        for (int round = 0; round < 3000; ++round) {
            QByteArray text;
            // One text in twenty on average starts with a UTF-8 mark and one with a UTF-16LE mark.
            // The pieces are bytes for CP932, so these rounds also cover marks before text that
            // does not fit them.
            switch (random.bounded(20)) {
            case 0:
                text = "\xEF\xBB\xBF";
                break;
            case 1:
                text = "\xFF\xFE";
                break;
            default:
                break;
            }
            const int count = random.bounded(60);
            for (int i = 0; i < count; ++i)
                text += pieces[random.bounded(pieces.size())];
            // About one text in thirty gets a NUL. The bound is the size plus one because it is
            // exclusive: the NUL may also stand at the very end, and an empty text still gives a
            // valid range.
            if (random.bounded(30) == 0)
                text.insert(random.bounded(text.size() + 1), '\0');
            // Names the round and lists the bytes in hex, because the texts hold control
            // characters and undecodable bytes that would not print.
            const QByteArray what = "round " + QByteArray::number(round) + ": " + text.toHex(' ');

            TSettingsFile ini;
            ini.Parse(text);
            const QList<TIniLine> lines = ini.Lines("SizeList");
            const QList<TIniLine> other = ini.Lines("Other");
            const std::optional<QByteArray> selected = ini.Value("Setting", "SelectedSize");
            SaveAsLoaded(ini);
            const QByteArray first = ini.Serialize();

            TSettingsFile back;
            back.Parse(first);
            QVERIFY2(back.Lines("SizeList") == lines, what.constData());
            QVERIFY2(back.Lines("Other") == other, what.constData());
            // Compared only if the file had a selection. Without one, SaveAsLoaded writes a
            // default, and the value read back is rightly there although none was read before.
            if (selected)
                QVERIFY2(back.Value("Setting", "SelectedSize") == selected, what.constData());
            SaveAsLoaded(back);
            QVERIFY2(back.Serialize() == first, what.constData());

            // One definition deleted, one added.
            QList<TIniLine> changed = lines;
            // An empty list has nothing to remove, and a random position needs a range that is not
            // empty.
            if (!changed.isEmpty())
                changed.removeAt(random.bounded(changed.size()));
            changed.append({"new" + QByteArray::number(round), "20,20,20"});
            // The change is made on the model that has just been saved, so it covers a list edited
            // after a save. The name added is built from the round number and differs from the
            // short pieces above.
            back.ReplaceSection("SizeList", changed);
            TSettingsFile changedBack;
            changedBack.Parse(back.Serialize());
            QVERIFY2(changedBack.Lines("SizeList") == changed, what.constData());
            QVERIFY2(changedBack.Lines("Other") == other, what.constData());
        }
    }

    // ---- the dialog's state in the file, without the dialog ----

    void setteiOf_data() { load_data(); }

    void setteiOf() {
        // The same table as the dialog's load: rows, selection and mode come
        // from the file alone.
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, rows);
        QFETCH(int, current);
        QFETCH(QString, fields);
        const TSettei settei = SetteiOfBytes(bytes);
        // The state holds its cells as bytes and does not come with an encoding here, so that is
        // worked out from the file before the cells are turned into text.
        const TSettingsFile::TEncoding encoding = EncodingOf(bytes);
        QCOMPARE(RowTexts(settei.Rows, encoding), rows);
        // The state counts its rows from 0 and the table, like the grid, from 1.
        QCOMPARE(settei.Selected + 1, current);
        // The public fields the dialog takes from it: the numbers as integers.
        const TTeigiCells& selected = settei.Rows[settei.Selected];
        // Goes through an integer and back to text, as the public fields do: "0240" becomes "240",
        // which is what the fields column has for the row with leading zeros.
        const auto number = [](const QByteArray& cell) {
            return QString::number(IntegerOrZero(QString::fromLatin1(cell)));
        };
        const QString snapshot =
            QStringList{DecodeEach({selected.Name}, encoding).value(0), number(selected.Width),
                        number(selected.Height), number(selected.MaxFileSize)}
                .join(u'|');
        QCOMPARE(FieldsOf(snapshot, settei.DivideFNames), fields);
    }

    void bytesWithSettei_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<TSettei>("settei");
        QTest::addColumn<QByteArray>("saved");
        // Cells are bytes in the file's encoding and in the order name, width, height, size. In
        // the TSettei values below, the rows are followed by the selected index, counted from 0,
        // and the mode.
        const TTeigiCells a{"A", "240", "320", "5783"};
        const TTeigiCells b{"B", "120", "160", "5783"};
        const TTeigiCells c{"C", "100", "100", "1000"};
        const TTeigiCells added{Cp932(QStringLiteral("新")), "0200", "200", "2000"};

        // No file at all and the built-in state must give the same bytes as the dialog's first
        // save in saveFresh.
        QTest::newRow("no file") << QByteArray() << SetteiOfBytes({}) << FreshFile();
        // Row C deleted, one added and selected, mode 2: the comments and
        // keys of other programs stay, C and its line go, the new line is
        // stored as typed.
        QTest::newRow("hand-edited")
            << Cp932(kHandEdited) << TSettei{{a, b, added}, 2, 2}
            << Cp932(QStringLiteral("; Zorvane settings\r\n; hand-edited\r\n\r\n"
                                    "[Window]\r\nLeft=10\r\n; about the mode\r\n"
                                    "[Setting]\r\n; mode comment\r\nDivideFNames=2\r\n"
                                    "Unknown=keep me\r\nSelectedSize=新\r\n\r\n"
                                    "[SizeList]\r\n; first\r\nA=240,320,5783\r\n; second\r\n"
                                    "B=120,160,5783\r\n新=0200,200,2000\r\n"
                                    "[Other]\r\nx=1\r\nx=2\r\n; trailing note\r\n"));
        // The order of the rows decides the order of the lines, whatever it was in the file. B is
        // not among the rows and its line goes.
        QTest::newRow("rows in a new order")
            << QByteArray("[SizeList]\r\nA=240,320,5783\r\nB=120,160,5783\r\n"
                          "C=100,100,1000\r\n")
            << TSettei{{c, a}, 0, 1}
            << QByteArray("[SizeList]\r\nC=100,100,1000\r\nA=240,320,5783\r\n\r\n"
                          "[Setting]\r\nDivideFNames=1\r\nSelectedSize=C\r\n");
        QTest::newRow("keys keep their spelling")
            << QByteArray("[setting]\r\ndividefnames=0\r\nselectedsize=A\r\n"
                          "[sizelist]\r\nA=240,320,5783\r\n")
            << TSettei{{a, b}, 1, 2}
            << QByteArray("[setting]\r\ndividefnames=2\r\nselectedsize=B\r\n"
                          "[sizelist]\r\nA=240,320,5783\r\nB=120,160,5783\r\n");
        // 纊 as NEC ED40, and bytes CP932 cannot decode: written as held.
        QTest::newRow("bytes as held")
            << QByteArray()
            << TSettei{{{"\xED\x40", "10", "10", "10"}, {"\x80", "20", "20", "20"}}, 1, 0}
            << QByteArray("[Setting]\r\nDivideFNames=0\r\nSelectedSize=\x80\r\n\r\n"
                          "[SizeList]\r\n\xED\x40=10,10,10\r\n\x80=20,20,20\r\n");
        // An index of -1 is written as an empty selection. Read back, it finds no row of that name
        // and the first one becomes current, so bytesWithSettei leaves out its check of the state
        // for this row.
        QTest::newRow("no row selected")
            << QByteArray("[Setting]\r\nSelectedSize=A\r\n") << TSettei{{a}, -1, 0}
            << QByteArray("[Setting]\r\nSelectedSize=\r\nDivideFNames=0\r\n\r\n"
                          "[SizeList]\r\nA=240,320,5783\r\n");
        QTest::newRow("UTF-8 file stays UTF-8")
            << Utf8WithBom(QStringLiteral("; 注記\n[SizeList]\nA=1,1,1\n")) << TSettei{{a}, 0, 0}
            << Utf8WithBom(QStringLiteral("; 注記\r\n[SizeList]\r\nA=240,320,5783\r\n\r\n"
                                          "[Setting]\r\nDivideFNames=0\r\nSelectedSize=A\r\n"));
    }

    void bytesWithSettei() {
        QFETCH(QByteArray, file);
        QFETCH(TSettei, settei);
        QFETCH(QByteArray, saved);
        QCOMPARE(SavedBytes(file, settei), saved);
        // What is written reads back as the same state.
        if (settei.Selected >= 0)
            QCOMPARE(SetteiOfBytes(saved), settei);
    }

    // Uses the dialog's table, so a difference between the dialog's save and the one without it
    // would show up in one of the two tests.
    void unchangedSettei_data() { savedEncoding_data(); }

    void unchangedSettei() {
        // The state a file gives, saved back over it: the same bytes as
        // the dialog's unchanged save, and again the same from those.
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, saved);
        const TSettei settei = SetteiOfBytes(bytes);
        QCOMPARE(SavedBytes(bytes, settei), saved);
        // The appended [Setting] section only spells out what was assumed before, mode 0 and the
        // first definition, so reading the saved file must give an equal state.
        QCOMPARE(SetteiOfBytes(saved), settei);
        QCOMPARE(SavedBytes(saved, settei), saved);
    }

    void optimizeCodingKey_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("on");   // what the file says
        QTest::addColumn<bool>("turn"); // the state saved back
        QTest::addColumn<QByteArray>("saved");
        const QByteArray head = "[Setting]\r\nDivideFNames=1\r\nSelectedSize=A\r\n";
        const QByteArray tail = "[SizeList]\r\nA=240,320,5783\r\n";
        QTest::newRow("never had it, off") << head + tail << false << false << head + tail;
        // A key that was missing is added at the end of its section, so it stands between
        // SelectedSize and the next header.
        QTest::newRow("never had it, turned on")
            << head + tail << false << true << head + "OptimizeCoding=1\r\n" + tail;
        QTest::newRow("on, kept") << head + "optimizecoding = 1\r\n" + tail << true << true
                                  << head + "optimizecoding = 1\r\n" + tail;
        QTest::newRow("on, turned off") << head + "OptimizeCoding=1\r\n" + tail << true << false
                                        << head + "OptimizeCoding=0\r\n" + tail;
        // "no" is no integer and reads as 0, which is off. As the state stays off, the text is
        // left alone and not tidied into a 0.
        QTest::newRow("off, kept as written") << head + "OptimizeCoding=no\r\n" + tail << false
                                              << false << head + "OptimizeCoding=no\r\n" + tail;
        QTest::newRow("off, turned on") << head + "OptimizeCoding=0\r\n" + tail << false << true
                                        << head + "OptimizeCoding=1\r\n" + tail;
        QTest::newRow("any number but 0 is on") << head + "OptimizeCoding=2\r\n" + tail << true
                                                << true << head + "OptimizeCoding=2\r\n" + tail;
    }

    void optimizeCodingKey() {
        // Read from [Setting]; written back only when the state changes, so
        // a file that never had the key stays as it was while it is off.
        QFETCH(QByteArray, bytes);
        QFETCH(bool, on);
        QFETCH(bool, turn);
        QFETCH(QByteArray, saved);
        TSettei settei = SetteiOfBytes(bytes);
        QCOMPARE(settei.OptimizeCoding, on);
        // Only this field is changed between reading and saving, so any other difference in the
        // result would come from the save itself.
        settei.OptimizeCoding = turn;
        QCOMPARE(SavedBytes(bytes, settei), saved);
        QCOMPARE(SetteiOfBytes(saved).OptimizeCoding, turn);
    }

    // The kind tells the test what to put at the path. Three outcomes are possible: the bytes were
    // read, there is nothing there, or something is there that must not be read as settings.
    void readSettingsFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("state");
        using S = TSettingsFileRead::TState;
        QTest::newRow("missing") << "missing" << int(S::Missing);
        QTest::newRow("regular") << "regular" << int(S::Read);
        QTest::newRow("empty") << "empty" << int(S::Read);
        QTest::newRow("at the limit") << "at limit" << int(S::Read);
        QTest::newRow("over the limit") << "over limit" << int(S::Refused);
        QTest::newRow("link to a regular file") << "link" << int(S::Read);
        // A link without a target counts as missing and not as refused, so the program starts with
        // its built-in state.
        QTest::newRow("link to nothing") << "dangling" << int(S::Missing);
        // This device never reaches an end, so reading until there is no more data would not stop.
        // The named pipe in the next row could block as soon as it is opened, since nobody writes
        // to it.
        QTest::newRow("link to /dev/zero") << "dev zero" << int(S::Refused);
        QTest::newRow("named pipe") << "fifo" << int(S::Refused);
        QTest::newRow("folder") << "folder" << int(S::Refused);
        QTest::newRow("not readable") << "unreadable" << int(S::Refused);
    }

    void readSettingsFile() {
        QFETCH(QString, kind);
        QFETCH(int, state);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zorvane.ini"));
        const QString other = dir.filePath(QStringLiteral("other.ini"));
        QByteArray bytes = "[SizeList]\r\nA=10,10,10\r\n";
        // Fills up to the limit exactly: the 2 taken off are the "; " before the padding. The
        // "over limit" kind then gets one byte more, so the two rows stand on either side of the
        // limit.
        if (kind == u"at limit" || kind == u"over limit")
            bytes += "; " + QByteArray(kMaxSettingsFileBytes - bytes.size() - 2, 'x');
        if (kind == u"over limit")
            bytes += 'x';
        if (kind == u"empty")
            bytes.clear();
        // Only these kinds put a regular file at the path. The others leave the name free, because
        // a link, a pipe or a folder is created there below.
        if (kind == u"regular" || kind == u"empty" || kind.endsWith(u"limit") ||
            kind == u"unreadable")
            QVERIFY(WriteFileBytes(path, bytes));
        if (kind == u"link") {
            QVERIFY(WriteFileBytes(other, bytes));
            QVERIFY(QFile::link(other, path));
        }
        // The target is not created in this case, so the link points to nothing.
        if (kind == u"dangling")
            QVERIFY(QFile::link(other, path));
        if (kind == u"dev zero")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        if (kind == u"fifo")
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == u"folder")
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("zorvane.ini")));
        if (kind == u"unreadable") {
            if (geteuid() == 0)
                QSKIP("permissions do not bind root");
            // Leaves the owner only the right to write, so the file is there but cannot be opened
            // for reading.
            QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        }
        const TSettingsFileRead read = ReadSettingsFile(path);
        QCOMPARE(int(read.State), state);
        // Bytes come back only with the state Read. For a missing or refused file the result must
        // be empty, so nothing of such a file can be taken for settings.
        QCOMPARE(read.Bytes, state == int(TSettingsFileRead::TState::Read) ? bytes : QByteArray());
    }
};

// The macro supplies main with the application object that the dialog's widgets need. The include
// below brings in what moc generates for the class, which is necessary because the class is
// declared in a source file and not in a header.
QTEST_MAIN(tst_SettingsFile)
#include "tst_settings_file.moc"
