/*
 * Feeds tables of texts to parse_version() and to is_newer_version() and compares the results with
 * the expected columns. Qt Test calls a slot ending in _data first to fill the table, then runs
 * the slot of the same name without that ending once per row, which fetches the row's values by
 * column name. Parts are checked as digit strings, because some rows hold numbers that no 64-bit
 * integer can store. The comparison slot parses both of its texts first, so it relies on the
 * grammar that the first table checks.
 */
#include "text/version_text.h"

#include <QtTest>

// Version texts: the grammar of one part and the numeric comparison.
class VersionTextTest : public QObject
{
    Q_OBJECT

private slots:
    // Rejected rows leave "parts" empty; that column is compared just when a triple comes back.
    void parse_version_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("parts");  // normalised, joined by "|"

        QTest::newRow("current version") << "0.2.240115" << true << "0|2|240115";
        QTest::newRow("plain") << "1.0.0" << true << "1|0|0";
        // Blanks may surround a part, tab and line feed included, but not split it: "1 0.2.3"
        // below is rejected.
        QTest::newRow("blanks around every part") << " 1 .\t2\t. 3\n" << true << "1|2|3";
        QTest::newRow("unicode spaces around") << QString::fromUtf8("\u00a01.2.3\u2003") << true << "1|2|3";
        QTest::newRow("leading zeros") << "007.00.000" << true << "7|0|0";
        QTest::newRow("plus sign") << "+1.+2.+3" << true << "1|2|3";
        QTest::newRow("minus sign") << "-1.2.-30" << true << "-1|2|-30";
        // The sign of a zero is dropped, so "-0", "-000" and "+0" share the one form "0".
        QTest::newRow("minus zero is zero") << "-0.-000.+0" << true << "0|0|0";
        QTest::newRow("sign after blanks") << " -5.0.0" << true << "-5|0|0";
        QTest::newRow("single underscores between digits") << "1_000.0_1.2_4_0_115" << true << "1000|1|240115";
        QTest::newRow("underscore after leading zero") << "0_0_7.0.0" << true << "7|0|0";
        // The last part is 2^64, one more than an unsigned 64-bit integer holds, so a parser that
        // goes through such an integer fails here.
        QTest::newRow("part beyond 64 bits")
            << "123456789012345678901234567890.0.18446744073709551616" << true
            << "123456789012345678901234567890|0|18446744073709551616";
        // The value is 1: the length of the text says nothing about the size of the number until
        // the leading zeros are gone.
        QTest::newRow("huge part with leading zeros")
            << "000000000000000000000000000000001.0.0" << true << "1|0|0";

        QTest::newRow("empty text") << "" << false << "";
        QTest::newRow("blanks only") << "  " << false << "";
        QTest::newRow("two parts") << "0.3" << false << "";
        QTest::newRow("four parts") << "0.3.0.1" << false << "";
        QTest::newRow("trailing dot") << "1.2.3." << false << "";
        QTest::newRow("empty middle part") << "1..3" << false << "";
        QTest::newRow("blank part") << "1. .3" << false << "";
        QTest::newRow("suffix") << "0.3.0-beta" << false << "";
        QTest::newRow("letter before") << "v0.3.0" << false << "";
        QTest::newRow("letter inside") << "0.3a.0" << false << "";
        QTest::newRow("hex part") << "0.0x3.0" << false << "";
        QTest::newRow("exponent") << "1e3.0.0" << false << "";
        QTest::newRow("fraction commas") << "1,2,3" << false << "";
        QTest::newRow("blank inside a part") << "1 0.2.3" << false << "";
        QTest::newRow("blank after sign") << "- 1.2.3" << false << "";
        QTest::newRow("sign only") << "+.2.3" << false << "";
        QTest::newRow("two signs") << "+-1.2.3" << false << "";
        QTest::newRow("sign after digits") << "1-.2.3" << false << "";
        QTest::newRow("leading underscore") << "_1.2.3" << false << "";
        QTest::newRow("trailing underscore") << "1_.2.3" << false << "";
        QTest::newRow("double underscore") << "1__0.2.3" << false << "";
        QTest::newRow("underscore after sign") << "+_1.2.3" << false << "";
        QTest::newRow("underscore only") << "_.2.3" << false << "";
        // U+0663 is the Arabic-Indic digit three. QChar::isDigit() accepts it, so the parser has
        // to test for '0' to '9' instead.
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("1.2.\u0663") << false << "";
        // Splitting this at the dots does give three parts, so the check of the characters in a
        // part must reject it.
        QTest::newRow("HTML page") << "<html><body>0.3.0</body></html>" << false << "";
    }

    void parse_version()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, parts);

        // The leading :: is needed: inside the class the plain name finds this slot, which takes
        // no arguments.
        const std::optional<VersionTriple> triple = ::parse_version(text);
        // A failed QCOMPARE returns from the slot, so the parts below are compared just for texts
        // that were meant to parse.
        QCOMPARE(triple.has_value(), valid);
        if (triple) {
            const QStringList actual{triple->parts[0], triple->parts[1], triple->parts[2]};
            QCOMPARE(actual.join(QLatin1Char('|')), parts);
        }
    }

    void is_newer_version_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");

        QTest::newRow("same version") << "0.2.240115" << "0.2.240115" << false;
        QTest::newRow("same value, other spelling") << "00.+2.240_115" << "0.2.240115" << false;
        QTest::newRow("newer build") << "0.2.240116" << "0.2.240115" << true;
        QTest::newRow("newer minor") << "0.3.0" << "0.2.240115" << true;
        QTest::newRow("newer major") << "1.0.0" << "0.2.240115" << true;
        QTest::newRow("older build") << "0.1.999999" << "0.2.240115" << false;
        // The first part that differs decides: 1 is below 2, whatever the third parts are.
        QTest::newRow("older minor, larger build") << "0.1.999999" << "0.2.0" << false;
        // As text "10" sorts before "2", so this row fails if parts are compared as strings.
        QTest::newRow("minor 10 after 2") << "0.10.0" << "0.2.240115" << true;
        QTest::newRow("minor 9 before 10") << "0.9.0" << "0.10.0" << false;
        QTest::newRow("major dominates") << "1.0.0" << "0.99.99" << true;
        QTest::newRow("huge build beats small") << "0.2.99999999999999999999999" << "0.2.240115" << true;
        QTest::newRow("more digits beyond 64 bits")
            << "0.2.100000000000000000000" << "0.2.99999999999999999999" << true;
        // Just the last digit differs. As doubles both would round to 2^64 and look equal.
        QTest::newRow("same length beyond 64 bits")
            << "0.2.18446744073709551616" << "0.2.18446744073709551615" << true;
        QTest::newRow("smaller same length beyond 64 bits")
            << "0.2.18446744073709551615" << "0.2.18446744073709551616" << false;
        QTest::newRow("negative before zero") << "-1.0.0" << "0.0.0" << false;
        QTest::newRow("zero after negative") << "0.0.0" << "-1.0.0" << true;
        QTest::newRow("minus one after minus two") << "-1.0.0" << "-2.0.0" << true;
        // Among negative numbers more digits mean a smaller value, the reverse of the rule for
        // positive ones.
        QTest::newRow("minus ten before minus nine") << "-10.0.0" << "-9.0.0" << false;
        QTest::newRow("huge negative before small negative")
            << "0.-99999999999999999999999.0" << "0.-1.0" << false;
        // With the row below, this shows equality: neither order counts as newer.
        QTest::newRow("minus zero equals zero") << "-0.0.0" << "0.0.0" << false;
        QTest::newRow("zero equals minus zero") << "0.0.0" << "-0.0.0" << false;
    }

    void is_newer_version()
    {
        QFETCH(QString, site);
        QFETCH(QString, current);
        QFETCH(bool, newer);

        const std::optional<VersionTriple> a = ::parse_version(site);
        const std::optional<VersionTriple> b = ::parse_version(current);
        // Stops the slot when a text did not parse, before the empty optional would be
        // dereferenced.
        QVERIFY(a && b);
        QCOMPARE(::is_newer_version(*a, *b), newer);
    }
};

QTEST_APPLESS_MAIN(VersionTextTest)
#include "test_version_text.moc"
