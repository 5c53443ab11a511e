/*
 * Checks the texts made from received bytes: UTF-8 decoded with invalid parts left out, hex dumps,
 * and UTC time stamps. Table slots supply bytes or milliseconds with the exact text expected, and
 * their partner slots compare the whole result. The decoder and the hex writer are each reached
 * through two functions, one that returns a string and one suited to a caller that handles the
 * bytes or the buffer itself. Every call stands alone, so nothing is carried from one chunk to the
 * next.
 */
#include "text/hex_line.h"
#include "text/utc_time_text.h"
#include "text/utf8_text.h"

#include <QtTest>

// The two texts made of every received chunk: the decoded text and the hex line.
class ReceiveTextTest : public QObject
{
    Q_OBJECT

private slots:
    // Invalid bytes vanish without a replacement character, and what surrounds them is kept. The
    // expected texts are therefore simply the valid characters joined together.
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
        // Four bytes become one character but two UTF-16 units, so the length of the decoded
        // string is not the number of characters.
        QTest::newRow("four-byte character becomes a surrogate pair")
            << QByteArray("\xF0\x9F\x98\x80") << QStringView(u"\U0001F600").toString();
        QTest::newRow("largest code point") << QByteArray("\xF4\x8F\xBF\xBF") << QStringView(u"\U0010FFFF").toString();
        QTest::newRow("last before surrogates") << QByteArray("\xED\x9F\xBF") << QStringView(u"\uD7FF").toString();
        // The literal is split before the A because A is a hexadecimal digit and would otherwise
        // be read as part of the \xBF escape.
        QTest::newRow("byte order mark is kept")
            << QByteArray("\xEF\xBB\xBF" "A") << QStringView(u"\uFEFFA").toString();
        QTest::newRow("noncharacters are kept")
            << QByteArray("\xEF\xBF\xBE\xEF\xB7\x90") << QStringView(u"\uFFFE\uFDD0").toString();
        // Both lengths are given explicitly, since a literal taken without one would end at the
        // null character.
        QTest::newRow("null character is kept") << QByteArray("A\0B", 3) << QStringView(u"A\u0000B", 3).toString();
        QTest::newRow("invalid byte before ASCII") << QByteArray("\xFF" "A") << QStringLiteral("A");
        QTest::newRow("stray continuation bytes") << QByteArray("\x80" "A\xBF") << QStringLiteral("A");
        QTest::newRow("lead byte at the end") << QByteArray("A\xC3") << QStringLiteral("A");
        QTest::newRow("truncated sequence before ASCII") << QByteArray("\xE2\x82" "A") << QStringLiteral("A");
        // The second E2 cannot continue the first sequence, so E2 82 is dropped and decoding
        // starts again at that very byte. Skipping it as well would lose the euro sign.
        QTest::newRow("truncated sequence before a valid one")
            << QByteArray("\xE2\x82\xE2\x82\xAC") << QStringView(u"\u20AC").toString();
        QTest::newRow("four-byte sequence cut after three")
            << QByteArray("\xF0\x9F\x98" "A") << QStringLiteral("A");
        // This row and the next are the two halves of one character split between chunks. Both
        // halves are dropped, because the decoder remembers nothing between calls.
        QTest::newRow("first half of a split character") << QByteArray("A\xF0\x9F") << QStringLiteral("A");
        QTest::newRow("second half of a split character") << QByteArray("\x98\x80" "B") << QStringLiteral("B");
        // C0 AF would stand for 2F, a slash, which has a one-byte form. Longer spellings of a
        // character are invalid and must not decode to it.
        QTest::newRow("overlong two-byte forms") << QByteArray("\xC0\xAF\xC1\xBF" "A") << QStringLiteral("A");
        QTest::newRow("overlong three-byte forms") << QByteArray("\xE0\x80\xAF\xE0\x9F\xBF") << QString();
        QTest::newRow("overlong four-byte forms")
            << QByteArray("\xF0\x80\x80\xAF\xF0\x8F\xBF\xBF") << QString();
        // ED A0 80 and ED BF BF would be D800 and DFFF, the two ends of the surrogate range.
        // Letting them through would put unpaired surrogates into the string.
        QTest::newRow("encoded surrogates") << QByteArray("\xED\xA0\x80\xED\xBF\xBF") << QString();
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80\xF5\x80\x80\x80") << QString();
        QTest::newRow("bytes that never start a sequence") << QByteArray("\xF8\xFE\xFF") << QString();
        QTest::newRow("invalid byte inside a long ASCII run")
            << QByteArray("abcdefgh\xFFijklmnopqrstuvwx") << QStringLiteral("abcdefghijklmnopqrstuvwx");
        QTest::newRow("character after a long ASCII run")
            << QByteArray("abcdefghijk\xC3\xA9xyz") << QStringView(u"abcdefghijk\u00E9xyz").toString();
        // Fifteen letters put the lead byte C3 at index 15 and its continuation at index 16, on
        // either side of a 16-byte boundary.
        QTest::newRow("character across a block boundary")
            << QByteArray("0123456789abcde\xC3\xA9xyz") << QStringView(u"0123456789abcde\u00E9xyz").toString();
        QTest::newRow("invalid byte after two blocks of ASCII")
            << QByteArray("0123456789abcdef0123456789ABCDEF!\x80?") << QStringLiteral("0123456789abcdef0123456789ABCDEF!?");
        QTest::newRow("no valid byte at all") << QByteArray("\xFF\xFE\xC3") << QString();
        // Up to 256 bytes are decoded on the stack, longer chunks on the heap.
        QTest::newRow("256 bytes ending in a character")
            << QByteArray(254, 'a') + "\xC3\xA9" << QString(254, 'a') + QStringView(u"\u00E9").toString();
        QTest::newRow("257 bytes ending in a character")
            << QByteArray(255, 'a') + "\xC3\xA9" << QString(255, 'a') + QStringView(u"\u00E9").toString();
        QTest::newRow("256 bytes cut inside a character") << QByteArray(255, 'a') + "\xC3" << QString(255, 'a');
        // 64 characters of four bytes fill the 256 bytes and give 128 UTF-16 units.
        QTest::newRow("256 bytes of four-byte characters")
            << QByteArray("\xF0\x9F\x98\x80").repeated(64) << QStringView(u"\U0001F600").toString().repeated(64);
    }
    // Whole, and as a chunk is decoded on its way to the logs and the chart.
    void decodes_utf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decode_utf8_dropping_invalid(bytes), text);
        // The callback receives a view of the decoded text and copies it into a string before
        // returning, so the result does not depend on how long the buffer lives.
        QCOMPARE(with_decoded_utf8(bytes.constData(), bytes.size(), [](QStringView decoded) { return decoded.toString(); }),
                 text);
    }

    void builds_hex_lines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");
        // Empty input gives no line at all, not a lone line feed.
        QTest::newRow("no bytes") << QByteArray() << QString();
        QTest::newRow("one byte ends with a line feed") << QByteArray("A") << QStringLiteral("41\n");
        QTest::newRow("tabs between bytes")
            << QByteArray("1,2\r\n") << QStringLiteral("31\t2C\t32\t0D\t0A\n");
        QTest::newRow("uppercase digits") << QByteArray("\xFF\xab") << QStringLiteral("FF\tAB\n");
        // The length is passed because the data starts with a zero byte, which would otherwise end
        // it at once.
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
        // Each byte takes three characters, two digits and then a tab or the final line feed, so
        // 256 bytes give 768.
        QCOMPARE(line.size(), 3 * 256);
        // Byte n starts at 3 * n. The twelve characters cover 7E to 81, where a signed char turns
        // negative and a careless table index or shift would go wrong.
        QCOMPARE(line.mid(3 * 0x7E, 12), QStringLiteral("7E\t7F\t80\t81\t"));
        QCOMPARE(line.right(6), QStringLiteral("FE\tFF\n"));
    }

    // The hex text of files: the separator and the end of a line are the caller's.
    void appends_hex_text_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<char>("separator");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("no bytes add nothing") << QByteArray("x") << QByteArray() << ' ' << QByteArray("x");
        QTest::newRow("one byte") << QByteArray() << QByteArray("A") << ' ' << QByteArray("41\n");
        // Text already in the target stays in front, so a time stamp or similar can be written
        // first and the bytes added after it.
        QTest::newRow("spaces between bytes")
            << QByteArray("t\t") << QByteArray("1,2\r\n") << ' ' << QByteArray("t\t31 2C 32 0D 0A\n");
        QTest::newRow("tabs between bytes")
            << QByteArray() << QByteArray("\x00\x0F\xF0\xff", 4) << '\t' << QByteArray("00\t0F\tF0\tFF\n");
    }
    void appends_hex_text()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, bytes);
        QFETCH(char, separator);
        QFETCH(QByteArray, after);
        // QFETCH made a local copy of the row's value, so appending to it leaves the table
        // untouched.
        append_hex_text(before, bytes.constData(), bytes.size(), separator, '\n');
        QCOMPARE(before, after);
    }

    void writes_utc_times_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("the epoch") << qint64(0) << QByteArray("1970-01-01T00:00:00.000Z");
        QTest::newRow("milliseconds kept") << qint64(1797469323456) << QByteArray("2026-12-17T01:02:03.456Z");
        QTest::newRow("leap day") << qint64(951782400000) << QByteArray("2000-02-29T00:00:00.000Z");
        // One day is 86400000 ms, so this is the start of the leap day in the row above plus
        // 86399999.
        QTest::newRow("last millisecond of a day") << qint64(951868799999) << QByteArray("2000-02-29T23:59:59.999Z");
        QTest::newRow("century without leap day") << qint64(4102444800000) << QByteArray("2100-01-01T00:00:00.000Z");
        // The day must be rounded down and not towards zero: -1 is day -1 with 86399999 ms left
        // over. Plain integer division would give day 0 and a negative time.
        QTest::newRow("before the epoch") << qint64(-1) << QByteArray("1969-12-31T23:59:59.999Z");
        // The last moment whose year still fits in four digits.
        QTest::newRow("last of year 9999") << qint64(253402300799999) << QByteArray("9999-12-31T23:59:59.999Z");
    }
    void writes_utc_times()
    {
        QFETCH(qint64, ms);
        QFETCH(QByteArray, text);
        QCOMPARE(utc_time_text(ms), text);
    }
};

QTEST_APPLESS_MAIN(ReceiveTextTest)
#include "test_text_receive.moc"
