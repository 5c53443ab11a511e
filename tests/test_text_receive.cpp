#include "text/hex_line.h"
#include "text/utf8_text.h"

#include <QtTest>

// The two texts made of every received chunk: the decoded text and the hex line.
class ReceiveTextTest : public QObject
{
    Q_OBJECT

private slots:
    void decodes_utf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("single ASCII letter") << QByteArray("A") << QStringLiteral("A");
        QTest::newRow("long ASCII run") << QByteArray("Hello, world! 0123456789 abcdefghij\r\n")
                                        << QStringLiteral("Hello, world! 0123456789 abcdefghij\r\n");
        QTest::newRow("two-byte character") << QByteArray("caf\xC3\xA9") << QStringView(u"caf\u00E9").toString();
        QTest::newRow("three-byte character") << QByteArray("\xE2\x82\xAC") << QStringView(u"\u20AC").toString();
        QTest::newRow("four-byte character becomes a surrogate pair")
            << QByteArray("\xF0\x9F\x98\x80") << QStringView(u"\U0001F600").toString();
        QTest::newRow("largest code point") << QByteArray("\xF4\x8F\xBF\xBF") << QStringView(u"\U0010FFFF").toString();
        QTest::newRow("last before surrogates") << QByteArray("\xED\x9F\xBF") << QStringView(u"\uD7FF").toString();
        QTest::newRow("byte order mark is kept")
            << QByteArray("\xEF\xBB\xBF" "A") << QStringView(u"\uFEFFA").toString();
        QTest::newRow("noncharacters are kept")
            << QByteArray("\xEF\xBF\xBE\xEF\xB7\x90") << QStringView(u"\uFFFE\uFDD0").toString();
        QTest::newRow("null character is kept") << QByteArray("A\0B", 3) << QStringView(u"A\u0000B", 3).toString();
        QTest::newRow("invalid byte before ASCII") << QByteArray("\xFF" "A") << QStringLiteral("A");
        QTest::newRow("stray continuation bytes") << QByteArray("\x80" "A\xBF") << QStringLiteral("A");
        QTest::newRow("lead byte at the end") << QByteArray("A\xC3") << QStringLiteral("A");
        QTest::newRow("truncated sequence before ASCII") << QByteArray("\xE2\x82" "A") << QStringLiteral("A");
        QTest::newRow("truncated sequence before a valid one")
            << QByteArray("\xE2\x82\xE2\x82\xAC") << QStringView(u"\u20AC").toString();
        QTest::newRow("four-byte sequence cut after three")
            << QByteArray("\xF0\x9F\x98" "A") << QStringLiteral("A");
        QTest::newRow("first half of a split character") << QByteArray("A\xF0\x9F") << QStringLiteral("A");
        QTest::newRow("second half of a split character") << QByteArray("\x98\x80" "B") << QStringLiteral("B");
        QTest::newRow("overlong two-byte forms") << QByteArray("\xC0\xAF\xC1\xBF" "A") << QStringLiteral("A");
        QTest::newRow("overlong three-byte forms") << QByteArray("\xE0\x80\xAF\xE0\x9F\xBF") << QString();
        QTest::newRow("overlong four-byte forms")
            << QByteArray("\xF0\x80\x80\xAF\xF0\x8F\xBF\xBF") << QString();
        QTest::newRow("encoded surrogates") << QByteArray("\xED\xA0\x80\xED\xBF\xBF") << QString();
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80\xF5\x80\x80\x80") << QString();
        QTest::newRow("bytes that never start a sequence") << QByteArray("\xF8\xFE\xFF") << QString();
        QTest::newRow("invalid byte inside a long ASCII run")
            << QByteArray("abcdefgh\xFFijklmnopqrstuvwx") << QStringLiteral("abcdefghijklmnopqrstuvwx");
        QTest::newRow("character after a long ASCII run")
            << QByteArray("abcdefghijk\xC3\xA9xyz") << QStringView(u"abcdefghijk\u00E9xyz").toString();
        QTest::newRow("character across a block boundary")
            << QByteArray("0123456789abcde\xC3\xA9xyz") << QStringView(u"0123456789abcde\u00E9xyz").toString();
        QTest::newRow("invalid byte after two blocks of ASCII")
            << QByteArray("0123456789abcdef0123456789ABCDEF!\x80?") << QStringLiteral("0123456789abcdef0123456789ABCDEF!?");
        QTest::newRow("no valid byte at all") << QByteArray("\xFF\xFE\xC3") << QString();
    }
    void decodes_utf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decode_utf8_dropping_invalid(bytes), text);
    }

    void builds_hex_lines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");
        QTest::newRow("no bytes") << QByteArray() << QString();
        QTest::newRow("one byte ends with a line feed") << QByteArray("A") << QStringLiteral("41\n");
        QTest::newRow("tabs between bytes")
            << QByteArray("1,2\r\n") << QStringLiteral("31\t2C\t32\t0D\t0A\n");
        QTest::newRow("uppercase digits") << QByteArray("\xFF\xab") << QStringLiteral("FF\tAB\n");
        QTest::newRow("leading zero digits") << QByteArray("\x00\x0F\xF0", 3) << QStringLiteral("00\t0F\tF0\n");
    }
    void builds_hex_lines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, line);
        QCOMPARE(hex_line(bytes), line);
    }

    void hex_line_holds_every_byte_value()
    {
        QByteArray bytes;
        for (int value = 0; value < 256; ++value)
            bytes.append(char(value));
        const QString line = hex_line(bytes);
        QCOMPARE(line.size(), 3 * 256);
        QCOMPARE(line.mid(3 * 0x7E, 12), QStringLiteral("7E\t7F\t80\t81\t"));
        QCOMPARE(line.right(6), QStringLiteral("FE\tFF\n"));
    }
};

QTEST_APPLESS_MAIN(ReceiveTextTest)
#include "test_text_receive.moc"
