/*
 * Checks the hex byte text functions from both directions: bytes are rendered to text, and text is
 * parsed back by a spaced grammar and by a compact one that also takes runs of digits, commas and
 * colons. Most checks come as a pair, a slot ending in _data that fills a table and a slot that Qt
 * Test then runs once for each row. The parsers return an optional, so an empty list (a value
 * holding no bytes) stays distinct from refused text (no value). The last test joins both
 * directions by sending all 256 byte values through text and back.
 */
#include "text/hex_byte_list.h"

#include <QtTest>

// Qt Test finds the tests by listing the private slots through the meta-object, so a new test
// needs only a slot here. A table must be named exactly after its test plus _data, or the test
// runs without rows.
class HexByteListTest : public QObject
{
    Q_OBJECT

private slots:
    void renders_data()
    {
        // Column names and types must match the QFETCH calls in renders(), and each row streams
        // its values in column order. The parsing tables put text first, so rows can't be copied
        // across unchanged.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // QCOMPARE uses operator==, under which a null and an empty QString are equal, so this row
        // accepts either as the result.
        QTest::newRow("no bytes give empty text") << QByteArray() << QString();
        // The explicit length is needed because the constructor otherwise stops at the first zero
        // byte, which would leave this array empty. Other rows containing a zero byte pass a
        // length for the same reason.
        QTest::newRow("zero byte") << QByteArray("\x00", 1) << QStringLiteral("0x00");
        QTest::newRow("uppercase digits, single spaces")
            << QByteArray("\x01\xAB\xff\x10") << QStringLiteral("0x01 0xAB 0xFF 0x10");
        QTest::newRow("modbus request frame")
            << QByteArray("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8)
            << QStringLiteral("0x01 0x03 0x00 0x00 0x00 0x0A 0xC5 0xCD");
    }
    void renders()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(render_hex_byte_list(bytes), text);
    }

    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty text gives no bytes") << QString() << QByteArray();
        QTest::newRow("blank text gives no bytes") << QStringLiteral(" \t\r\n ") << QByteArray();
        QTest::newRow("rendered form") << QStringLiteral("0x01 0xAB") << QByteArray("\x01\xAB");
        QTest::newRow("without prefix, either case") << QStringLiteral("01 ab Ff") << QByteArray("\x01\xAB\xFF");
        QTest::newRow("uppercase prefix") << QStringLiteral("0X1f") << QByteArray("\x1F");
        QTest::newRow("single digit") << QStringLiteral("7 0") << QByteArray("\x07\x00", 2);
        QTest::newRow("runs of white space around and between")
            << QStringLiteral("  0x01\t\t0x02\r\n") << QByteArray("\x01\x02");
        QTest::newRow("no-break space separates")
            << QStringView(u"0x01\u00A00x02").toString() << QByteArray("\x01\x02");
        QTest::newRow("ideographic space around")
            << QStringView(u"\u30000x10\u3000").toString() << QByteArray("\x10");
        QTest::newRow("plus sign") << QStringLiteral("+0x10 +10") << QByteArray("\x10\x10");
        QTest::newRow("minus zero is zero") << QStringLiteral("-0 -0x0 -00") << QByteArray("\x00\x00\x00", 3);
        QTest::newRow("underscore between digits") << QStringLiteral("F_F 0x1_0") << QByteArray("\xFF\x10");
        QTest::newRow("underscore after prefix") << QStringLiteral("0x_FF 0X_f") << QByteArray("\xFF\x0F");
        QTest::newRow("leading zeros") << QStringLiteral("0x0000FF 000") << QByteArray("\xFF\x00", 2);
        // The limit is on the value, not on the digit count: both tokens have more than 16 digits,
        // yet they come to 255 and 1.
        QTest::newRow("leading zeros beyond 64 bits") << QStringLiteral("0x000000000000000000FF 0000000000000000001")
                                                      << QByteArray("\xFF\x01");
        // Read as hex, 0b1 is 0x0B1, or 177. Taken as a binary prefix it would give 1.
        QTest::newRow("b is a hex digit, not a prefix") << QStringLiteral("0b1") << QByteArray("\xB1");
    }
    void parses()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const std::optional<QByteArray> parsed = parse_hex_byte_list(text);
        // QVERIFY returns from the slot on failure, so the dereference below is reached only when
        // there is a value.
        QVERIFY(parsed);
        QCOMPARE(*parsed, bytes);
    }

    void rejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("value above 255") << QStringLiteral("0x100");
        // Parsing is all or nothing: 0x1FF is 511, and the valid bytes on either side of it are
        // not returned.
        QTest::newRow("one bad token fails the whole list") << QStringLiteral("0x01 0x1FF 0x02");
        QTest::newRow("negative value") << QStringLiteral("-1");
        QTest::newRow("negative with prefix") << QStringLiteral("-0x1");
        QTest::newRow("prefix without digits") << QStringLiteral("0x");
        QTest::newRow("prefix and underscore without digits") << QStringLiteral("0x_");
        QTest::newRow("two underscores after prefix") << QStringLiteral("0x__FF");
        QTest::newRow("leading underscore") << QStringLiteral("_FF");
        QTest::newRow("trailing underscore") << QStringLiteral("FF_");
        QTest::newRow("double underscore") << QStringLiteral("F__F");
        QTest::newRow("x without zero") << QStringLiteral("x10");
        QTest::newRow("non-hex letter") << QStringLiteral("G1");
        QTest::newRow("non-hex letter after digits") << QStringLiteral("0x1G");
        QTest::newRow("comma separated") << QStringLiteral("0x01,0x02");
        QTest::newRow("two signs") << QStringLiteral("+-1");
        QTest::newRow("sign after prefix") << QStringLiteral("0x-1");
        // White space splits this into 0, which is valid alone, and x1, which is not.
        QTest::newRow("space inside token") << QStringLiteral("0 x1");
        // U+FF11 is a decimal digit to Unicode, with value 1, so a digit test based on Unicode
        // properties would wrongly let it through.
        QTest::newRow("full-width digit") << QStringView(u"\uFF11").toString();
        QTest::newRow("sign alone") << QStringLiteral("-");
        // Values that a 32- or 64-bit accumulator would wrap round to a valid byte.
        QTest::newRow("2^32 wraps to 0x00 in 32 bits") << QStringLiteral("0x100000000");
        QTest::newRow("2^32 + 0xFF wraps to 0xFF in 32 bits") << QStringLiteral("0x1000000FF");
        QTest::newRow("2^32 + 1 with underscores") << QStringLiteral("1_0000_0001");
        // Minus zero is accepted, so a magnitude cut to 32 bits would become 0 here and pass as a
        // valid token.
        QTest::newRow("minus 2^32 wraps to minus zero") << QStringLiteral("-0x100000000");
        QTest::newRow("2^64 + 1 wraps to 0x01 in 64 bits") << QStringLiteral("0x10000000000000001");
        QTest::newRow("2^64 - 1") << QStringLiteral("0xFFFFFFFFFFFFFFFF");
        QTest::newRow("wrapping token among valid ones") << QStringLiteral("0x01 0x100000002 0x03");
    }
    void rejects()
    {
        QFETCH(QString, text);
        QVERIFY(!parse_hex_byte_list(text));
    }

    void parses_compact_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty text gives no bytes") << QString() << QByteArray();
        QTest::newRow("the spaced form as ever") << QStringLiteral("0x01 0xAB ff 7") << QByteArray("\x01\xAB\xFF\x07");
        QTest::newRow("digits run together") << QStringLiteral("48656C6C6F") << QByteArray("Hello");
        QTest::newRow("digits run together, lower case") << QStringLiteral("48656c6c6f") << QByteArray("Hello");
        QTest::newRow("three bytes run together") << QStringLiteral("000102") << QByteArray("\x00\x01\x02", 3);
        // The two grammars part here: the leading zero rows of parses_data read an unprefixed run
        // as one number, while this one cuts it into pairs, 00 and FF.
        QTest::newRow("a run of four is two bytes") << QStringLiteral("00FF") << QByteArray("\x00\xFF", 2);
        QTest::newRow("two digits are one byte") << QStringLiteral("41") << QByteArray("A");
        QTest::newRow("runs and tokens mixed") << QStringLiteral("4142 0x43 44") << QByteArray("ABCD");
        QTest::newRow("commas between prefixed tokens") << QStringLiteral("0x41,0x42") << QByteArray("AB");
        QTest::newRow("comma and space") << QStringLiteral("0x41, 0x42 ,0x43") << QByteArray("ABC");
        QTest::newRow("colons") << QStringLiteral("41:42:43") << QByteArray("ABC");
        QTest::newRow("colons between runs") << QStringLiteral("4142:4344") << QByteArray("ABCD");
        QTest::newRow("white space around") << QStringLiteral("  41:42\t") << QByteArray("AB");
        // A prefix marks a single number, so this is one byte, not 00 00 FF. For the same reason
        // 0x4142 is refused below as a value above 255.
        QTest::newRow("prefixed token keeps its leading zeros") << QStringLiteral("0x0000FF") << QByteArray("\xFF");
        QTest::newRow("signed token as ever") << QStringLiteral("+0x10,-0") << QByteArray("\x10\x00", 2);
        QTest::newRow("underscores as ever") << QStringLiteral("F_F:0x1_0") << QByteArray("\xFF\x10");
    }
    void parses_compact()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const std::optional<QByteArray> parsed = parse_compact_hex_byte_list(text);
        QVERIFY(parsed);
        QCOMPARE(*parsed, bytes);
    }

    void rejects_compact_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("odd number of digits run together") << QStringLiteral("48656C6C6");
        // An odd run can't be cut into pairs, so it fails even though 0FF as a number is 255 and
        // would fit in a byte.
        QTest::newRow("three digits") << QStringLiteral("0FF");
        QTest::newRow("prefixed run of bytes") << QStringLiteral("0x4142");
        QTest::newRow("value above 255") << QStringLiteral("0x100");
        QTest::newRow("non-hex letter in a run") << QStringLiteral("4142G3");
        QTest::newRow("leading comma") << QStringLiteral(",41");
        QTest::newRow("trailing colon") << QStringLiteral("41:");
        QTest::newRow("two separators") << QStringLiteral("41,,42");
        // White space around a separator is allowed but doesn't count as an item, so the gap
        // between the comma and the colon is still empty.
        QTest::newRow("comma then colon") << QStringLiteral("41, :42");
        QTest::newRow("separator alone") << QStringLiteral(":");
        QTest::newRow("other separator") << QStringLiteral("41;42");
        QTest::newRow("prefix without digits") << QStringLiteral("0x,41");
    }
    void rejects_compact()
    {
        QFETCH(QString, text);
        QVERIFY(!parse_compact_hex_byte_list(text));
    }

    // Off, the compact forms stay what they always were: invalid.
    void spaced_grammar_refuses_the_compact_forms_data()
    {
        QTest::addColumn<QString>("text");
        // Each text doubles as its row name. A text belongs here only if the spaced grammar
        // refuses it and the compact one accepts it, since both are asserted.
        for (const char *text : {"48656C6C6F", "0x41,0x42", "41:42", "4142"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }
    void spaced_grammar_refuses_the_compact_forms()
    {
        QFETCH(QString, text);
        QVERIFY(!parse_hex_byte_list(text));
        // Shows that the refusal above comes from the grammar and not from text that is malformed
        // in both.
        QVERIFY(parse_compact_hex_byte_list(text));
    }

    void every_byte_renders_and_parses_back()
    {
        QByteArray bytes;
        // The counter is an int because an 8-bit one could never reach 256 and the loop would not
        // end.
        for (int value = 0; value < 256; ++value)
            bytes.append(char(value));
        const QString text = render_hex_byte_list(bytes);
        // Each byte takes four characters plus a space, less the one space that doesn't follow the
        // last byte: 1279 in all.
        QCOMPARE(text.size(), 256 * 5 - 1);
        QVERIFY(text.startsWith(QStringLiteral("0x00 0x01 0x02 ")));
        // Covers the step from 0x7F to 0x80, where a signed char turns negative and careless
        // widening would print extra digits or pick a wrong one.
        QVERIFY(text.contains(QStringLiteral(" 0x7E 0x7F 0x80 0x81 ")));
        QVERIFY(text.endsWith(QStringLiteral(" 0xFE 0xFF")));
        const std::optional<QByteArray> parsed = parse_hex_byte_list(text);
        QVERIFY(parsed);
        QCOMPARE(*parsed, bytes);
    }
};

// Generates a main() that creates no application object, which these string and byte checks don't
// need. The moc include after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(HexByteListTest)
#include "test_text_hex_byte_list.moc"
