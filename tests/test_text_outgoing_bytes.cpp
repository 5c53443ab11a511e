/*
 * Checks how a line of input turns into the bytes to send. Pasted CR LF, LF and CR breaks first
 * become the visible mark U+23CE; outgoing_bytes then splits at that mark and encodes each line as
 * UTF-8 or as hex, with the chosen ending after it. Its result is optional: invalid hex gives no
 * value, while nothing to send gives an empty array. QtTest runs each test once for each row of
 * the _data method that shares its name.
 */
#include "text/outgoing_bytes.h"

#include <QtTest>

class OutgoingBytesTest : public QObject
{
    Q_OBJECT

private slots:
    void marks_line_breaks_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no break") << QStringLiteral("AT") << QStringLiteral("AT");
        QTest::newRow("LF") << QStringLiteral("AT\nAT+GMR") << QStringView(u"AT\u23CEAT+GMR").toString();
        QTest::newRow("CR LF is one break") << QStringLiteral("AT\r\nAT+GMR\r\nAT+CWLAP")
                                            << QStringView(u"AT\u23CEAT+GMR\u23CEAT+CWLAP").toString();
        QTest::newRow("lone CR") << QStringLiteral("a\rb") << QStringView(u"a\u23CEb").toString();
        // Only CR followed by LF counts as a pair, so the reverse order leaves two marks.
        QTest::newRow("LF CR is two breaks") << QStringLiteral("a\n\rb") << QStringView(u"a\u23CE\u23CEb").toString();
    }
    void marks_line_breaks()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, shown);
        QCOMPARE(mark_line_breaks(pasted), shown);
    }

    void composes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QByteArray>("bytes");
        const QString lines = QStringView(u"AT\u23CEAT+GMR\u23CEAT+CWLAP").toString();
        // One accented character becomes the two bytes C3 A9, and the trailing space is kept.
        QTest::newRow("text as UTF-8, then the ending") << QStringLiteral("\u00E9 ") << false << QByteArray("\r\n") << false
                                                         << QByteArray("\xC3\xA9 \r\n");
        QTest::newRow("empty text sends the ending") << QString() << false << QByteArray("\r\n") << false << QByteArray("\r\n");
        QTest::newRow("lines, each with CR LF") << lines << false << QByteArray("\r\n") << false
                                                << QByteArray("AT\r\nAT+GMR\r\nAT+CWLAP\r\n");
        QTest::newRow("lines, each with CR") << lines << false << QByteArray("\r") << false
                                             << QByteArray("AT\rAT+GMR\rAT+CWLAP\r");
        // With no ending the mark itself turns into LF, so it separates lines but nothing follows
        // the last one.
        QTest::newRow("lines without an ending keep their LF") << lines << false << QByteArray() << false
                                                               << QByteArray("AT\nAT+GMR\nAT+CWLAP");
        // A single digit is a whole byte here and case does not matter: 1, a, FF give 01 0A FF.
        QTest::newRow("hex, then the ending") << QStringLiteral("1 a FF") << true << QByteArray("\r") << false
                                              << QByteArray("\x01\x0A\xFF\r");
        QTest::newRow("empty hex without ending sends nothing") << QString() << true << QByteArray() << false << QByteArray();
        QTest::newRow("hex lines, each with the ending")
            << QStringView(u"0x01 0x02\u23CE03").toString() << true << QByteArray("\r\n") << false
            << QByteArray("\x01\x02\r\n\x03\r\n");
        // Unlike text, hex gets no LF in place of the mark: the bytes simply run together.
        QTest::newRow("hex lines without an ending join")
            << QStringView(u"01 02\u23CE03").toString() << true << QByteArray() << false << QByteArray("\x01\x02\x03");
        QTest::newRow("compact hex") << QStringLiteral("48656C6C6F") << true << QByteArray("\n") << true
                                     << QByteArray("Hello\n");
        // Compact mode still takes 0x prefixes, commas and colons between bytes.
        QTest::newRow("compact hex lines") << QStringView(u"0x41,0x42\u23CE43:44").toString() << true << QByteArray("\r")
                                           << true << QByteArray("AB\rCD\r");
    }
    void composes()
    {
        QFETCH(QString, line);
        QFETCH(bool, hex);
        QFETCH(QByteArray, ending);
        QFETCH(bool, compact);
        QFETCH(QByteArray, bytes);
        const std::optional<QByteArray> composed = outgoing_bytes(line, {hex, ending, compact});
        // QVERIFY leaves the test on failure, so the dereference below is reached only with a
        // value.
        QVERIFY(composed);
        QCOMPARE(*composed, bytes);
    }

    void refuses_invalid_hex_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("compact");
        QTest::newRow("above 255") << QStringLiteral("0x100") << false;
        QTest::newRow("not a digit") << QStringLiteral("G1") << false;
        // The same digits are accepted in composes_data, where compact is on.
        QTest::newRow("compact form while it is off") << QStringLiteral("48656C6C6F") << false;
        // The valid first line is not sent by itself: one bad line refuses the whole input.
        QTest::newRow("one bad line of several") << QStringView(u"01\u23CEG1").toString() << false;
        // Three digits cannot be split into pairs.
        QTest::newRow("odd run in compact") << QStringLiteral("414") << true;
    }
    void refuses_invalid_hex()
    {
        QFETCH(QString, line);
        QFETCH(bool, compact);
        QVERIFY(!outgoing_bytes(line, {true, QByteArray("\r"), compact}));
    }
};

QTEST_APPLESS_MAIN(OutgoingBytesTest)
#include "test_text_outgoing_bytes.moc"
