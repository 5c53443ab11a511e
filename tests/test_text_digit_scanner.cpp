/*
 * Drives three small scanning functions over UTF-16 text: one walks a run of digits and hands each
 * to a callback, one trims white space, one reads a sign. The digit scan answers with a pointer to
 * where the run stopped, or null if there was none, and the tests turn that into an index.
 * Trimming has to come before the sign is read, since the sign is looked for at the very start of
 * the span.
 */
#include "text/digit_scanner.h"

#include <QtTest>

// The grammar shared by whole numbers, fractions, hex bytes and version parts.
class DigitScannerTest : public QObject
{
    Q_OBJECT

private slots:
    void scans_digit_runs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("base");
        QTest::addColumn<QString>("digits");  // what the scan took, in order
        QTest::addColumn<int>("stop");        // where the run ends; -1: no run

        QTest::newRow("one digit") << "7" << 10 << "7" << 1;
        QTest::newRow("digits to the end") << "0123456789" << 10 << "0123456789" << 10;
        QTest::newRow("single underscores between digits") << "1_000_0" << 10 << "10000" << 7;
        QTest::newRow("stops before a point") << "12.5" << 10 << "12" << 2;
        QTest::newRow("stops before a letter") << "12e3" << 10 << "12" << 2;
        QTest::newRow("stops before a blank") << "4 2" << 10 << "4" << 1;
        QTest::newRow("trailing underscore is not taken") << "12_" << 10 << "12" << 2;
        QTest::newRow("double underscore is not taken") << "1__2" << 10 << "1" << 1;
        // An underscore counts as part of the run only when a digit follows it, so the stop stays
        // on the underscore at index 1 and a caller can see that text is left over.
        QTest::newRow("underscore before a non-digit is not taken") << "1_x" << 10 << "1" << 1;
        QTest::newRow("leading underscore is no run") << "_1" << 10 << "" << -1;
        QTest::newRow("sign is no run") << "-1" << 10 << "" << -1;
        QTest::newRow("empty text is no run") << "" << 10 << "" << -1;
        QTest::newRow("letter is no decimal run") << "a1" << 10 << "" << -1;
        // U+0663 is a decimal digit to Unicode-aware tests such as QChar::isDigit; the scan takes
        // ASCII digits alone.
        QTest::newRow("non-ASCII digit is no run") << QString::fromUtf8("\u0663") << 10 << "" << -1;
        QTest::newRow("full-width digit ends a run") << QString::fromUtf8("1\uff12") << 10 << "1" << 1;
        QTest::newRow("hex digits in either case") << "09afAF" << 16 << "09afaf" << 6;
        QTest::newRow("hex underscores between digits") << "F_F_0" << 16 << "ff0" << 5;
        QTest::newRow("hex underscore before a non-digit is not taken") << "F_G" << 16 << "f" << 1;
        // The scan knows no prefix: "0x1" in base 16 gives the digit 0 and stops at index 1.
        QTest::newRow("x ends a hex run") << "0x1" << 16 << "0" << 1;
        QTest::newRow("g is no hex run") << "g" << 16 << "" << -1;
    }
    void scans_digit_runs()
    {
        QFETCH(QString, text);
        QFETCH(int, base);
        QFETCH(QString, digits);
        QFETCH(int, stop);
        const auto *begin = reinterpret_cast<const char16_t *>(text.constData());
        QString taken;
        const char16_t *end = scan_digit_run(begin, begin + text.size(), base, [&taken](int digit) {
            // Base 16 turns each value into one lowercase character, so "09afAF" is recorded as
            // "09afaf", while decimal digits look the same as in base 10.
            taken += QString::number(digit, 16);
            return true;
        });
        QCOMPARE(end ? int(end - begin) : -1, stop);
        if (end)
            QCOMPARE(taken, digits);
    }

    void refused_digit_ends_the_run_as_no_run()
    {
        const QString text = QStringLiteral("1_2_3");
        const auto *begin = reinterpret_cast<const char16_t *>(text.constData());
        int taken = 0;
        // The callback accepts 1 and 2 and refuses 3, because 3 < 3 is false. The refusal makes
        // the whole result null, even though two digits were already taken.
        QCOMPARE(scan_digit_run(begin, begin + text.size(), 10, [&taken](int) { return ++taken < 3; }), nullptr);
        QCOMPARE(taken, 3);
    }

    void trims_white_space_and_reads_the_sign_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("inner");
        QTest::addColumn<bool>("negative");
        QTest::newRow("nothing to trim") << "12" << "12" << false;
        QTest::newRow("ASCII blanks") << " \t\r\n+12\v\f " << "12" << false;
        QTest::newRow("Unicode spaces") << QString::fromUtf8("\u00a0\u2003-1 2\u3000\u0085") << "1 2" << true;
        QTest::newRow("blanks only") << " \t " << "" << false;
        QTest::newRow("one sign only") << "--1" << "-1" << true;
        QTest::newRow("zero-width space is not white space") << QString::fromUtf8("\u200b1") << QString::fromUtf8("\u200b1")
                                                             << false;
    }
    void trims_white_space_and_reads_the_sign()
    {
        QFETCH(QString, text);
        QFETCH(QString, inner);
        QFETCH(bool, negative);
        auto [p, end] = trimmed_span(text);
        // The sign is consumed by moving p forward, so the comparison below sees what follows it:
        // "--1" loses one minus and leaves "-1".
        QCOMPARE(skip_sign(p, end), negative);
        QCOMPARE(QString(reinterpret_cast<const QChar *>(p), int(end - p)), inner);
    }
};

QTEST_MAIN(DigitScannerTest)
#include "test_text_digit_scanner.moc"
