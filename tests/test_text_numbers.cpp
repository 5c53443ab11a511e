/*
 * Checks the readers that turn typed text into whole numbers, chart fractions and settings
 * numbers, both for what they accept and for what they refuse. Most checks come as a pair of
 * slots: one fills a table of texts, and its partner runs once for each row and calls the reader.
 * Readers return an optional, so a refusal is an empty result and not a special number. Fractions
 * are compared by their bits, which catches a lost minus sign or a rounding to the neighbouring
 * double. The last two slots change process-wide locale settings and put them back, because later
 * code in the same process would see them.
 */
#include "text/number_text.h"

#include <QtTest>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Infinity is an expected result here and not an error: texts such as 1e400 are accepted and read
// as infinite.
constexpr double infinity = std::numeric_limits<double>::infinity();
// NaN is unequal even to itself, so rows that expect it can be checked only through same_double.
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Equal as doubles bit for bit, so that -0 differs from 0 and a value must
// be the nearest double, not merely close to it.
bool same_double(double a, double b)
{
    // Any NaN matches any other, whatever its sign or payload, so the row for -NaN can expect the
    // plain quiet NaN.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    quint64 a_bits;
    quint64 b_bits;
    // Copying the bytes is the defined way to see a double as an integer; reading it through a
    // cast pointer would break the aliasing rules.
    std::memcpy(&a_bits, &a, sizeof a);
    std::memcpy(&b_bits, &b, sizeof b);
    return a_bits == b_bits;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them as tests. A slot whose
// name ends in _data is not a test itself but fills the table for the slot of the same name
// without the ending, so the two names must be changed together.
class NumbersTest : public QObject
{
    Q_OBJECT

private slots:
    void reads_whole_numbers_data()
    {
        // The type given to addColumn must be the type streamed into each row and the one named in
        // QFETCH. That is why plain integers below are wrapped in qint64.
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("zero") << QStringLiteral("0") << qint64(0);
        QTest::newRow("plain") << QStringLiteral("115200") << qint64(115200);
        QTest::newRow("spaces around") << QStringLiteral("  42  ") << qint64(42);
        QTest::newRow("tab and line feed around") << QStringLiteral("\t-7\n") << qint64(-7);
        QTest::newRow("unicode spaces around")
            << QStringView(u"\u00A012\u3000\u2003").toString() << qint64(12);
        QTest::newRow("plus sign") << QStringLiteral("+15") << qint64(15);
        QTest::newRow("minus zero") << QStringLiteral("-0") << qint64(0);
        QTest::newRow("underscores between digits") << QStringLiteral("1_000_000") << qint64(1000000);
        QTest::newRow("leading zeros") << QStringLiteral("007") << qint64(7);
        QTest::newRow("largest") << QStringLiteral("9223372036854775807") << std::numeric_limits<qint64>::max();
        // The magnitude is 2^63, one more than the largest positive value. A reader that built the
        // positive number in a qint64 and negated it afterwards would overflow on this valid text.
        QTest::newRow("smallest") << QStringLiteral("-9223372036854775808") << std::numeric_limits<qint64>::min();
        // There are more digits here than the 19 of the largest value, so a reader cannot decide
        // on overflow by counting digits.
        QTest::newRow("many leading zeros")
            << QStringLiteral("000000000000000000000000000080") << qint64(80);
    }
    void reads_whole_numbers()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        const std::optional<qint64> parsed = parse_whole_number(text);
        // QVERIFY leaves the slot when it fails, so the optional is not dereferenced below when
        // the text was refused.
        QVERIFY(parsed);
        QCOMPARE(*parsed, value);
    }

    void rejects_whole_numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks only") << QStringLiteral(" \t ");
        // Together with the rows for the largest and smallest values this pins both ends of the
        // range: 9223372036854775807 is read and the next number is refused, not clamped.
        QTest::newRow("one past largest") << QStringLiteral("9223372036854775808");
        QTest::newRow("one past smallest") << QStringLiteral("-9223372036854775809");
        QTest::newRow("far too large") << QStringLiteral("99999999999999999999999");
        // Values that an unsigned 64-bit accumulator would wrap round to a small number.
        QTest::newRow("2^64 - 1") << QStringLiteral("18446744073709551615");
        QTest::newRow("2^64 wraps to 0") << QStringLiteral("18446744073709551616");
        QTest::newRow("2^64 + 80 wraps to 80") << QStringLiteral("18446744073709551696");
        QTest::newRow("2^64 + 502 with underscores") << QStringLiteral("18_446_744_073_709_552_118");
        QTest::newRow("minus 2^64 wraps to 0") << QStringLiteral("-18446744073709551616");
        // The first twenty digits make 2^64, which wraps to 0, and the last digit then gives 0 *
        // 10 + 1 = 1. Overflow has to be noticed at the digit where it happens, since the final
        // value looks harmless.
        QTest::newRow("10 * 2^64 + 1 wraps to 1") << QStringLiteral("184467440737095516161");
        QTest::newRow("double underscore") << QStringLiteral("1__0");
        QTest::newRow("leading underscore") << QStringLiteral("_1");
        QTest::newRow("trailing underscore") << QStringLiteral("1_");
        QTest::newRow("space inside") << QStringLiteral("1 0");
        QTest::newRow("space after sign") << QStringLiteral("- 1");
        QTest::newRow("hexadecimal") << QStringLiteral("0x10");
        QTest::newRow("fraction") << QStringLiteral("1.0");
        QTest::newRow("exponent") << QStringLiteral("1e3");
        QTest::newRow("letter after digits") << QStringLiteral("12a");
        QTest::newRow("sign alone") << QStringLiteral("-");
        QTest::newRow("two signs") << QStringLiteral("+-1");
        // These are the Arabic-Indic digits one and two. Unicode counts them as decimal digits, so
        // a reader built on a general digit test would take them; only 0 to 9 are allowed.
        QTest::newRow("non-ASCII digits") << QStringView(u"\u0661\u0662").toString();
    }
    void rejects_whole_numbers()
    {
        QFETCH(QString, text);
        // This asks whether the optional is empty, not whether the number is zero, so a text
        // wrongly read as 0 still fails the test.
        QVERIFY(!parse_whole_number(text));
    }

    // The expected values are mostly literals, which the compiler itself rounds to a double. A row
    // therefore passes only if the reader arrives at the same rounding.
    void reads_fractions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("whole") << QStringLiteral("5") << 5.0;
        QTest::newRow("point after digits") << QStringLiteral("5.") << 5.0;
        QTest::newRow("point before digits") << QStringLiteral(".5") << 0.5;
        QTest::newRow("fraction") << QStringLiteral("5.25") << 5.25;
        QTest::newRow("nearest double") << QStringLiteral("0.1") << 0.1;
        QTest::newRow("negative") << QStringLiteral("-3") << -3.0;
        // Unlike the whole number reader, which gives plain 0 for this text, the fraction reader
        // must keep the sign. An ordinary == would not see the difference, as -0.0 == 0.0 holds.
        QTest::newRow("minus zero keeps its sign") << QStringLiteral("-0") << -0.0;
        QTest::newRow("exponent with plus sign") << QStringLiteral("+4e2") << 400.0;
        QTest::newRow("uppercase exponent with sign") << QStringLiteral("4E+2") << 400.0;
        QTest::newRow("negative exponent") << QStringLiteral("1e-3") << 0.001;
        QTest::newRow("exponent after point") << QStringLiteral("5.e1") << 50.0;
        QTest::newRow("underscore in whole part") << QStringLiteral("1_000.5") << 1000.5;
        QTest::newRow("underscore in fraction") << QStringLiteral("1.2_5") << 1.25;
        QTest::newRow("underscore in exponent") << QStringLiteral("1e1_0") << 1e10;
        QTest::newRow("leading zeros") << QStringLiteral("00012") << 12.0;
        // Below 2^53, about 9.007e15, every whole number is a double, so fifteen digits must come
        // out with no rounding at all.
        QTest::newRow("fifteen digits exactly") << QStringLiteral("-999999999999999") << -999999999999999.0;
        // The text is 2^53 + 1, halfway between the doubles 2^53 and 2^53 + 2. The tie goes to the
        // even neighbour, which is 9007199254740992.
        QTest::newRow("sixteen digits to the nearest double") << QStringLiteral("9007199254740993") << 9007199254740992.0;
        // Doubles lie 2048 apart at this size, so most of the last digits cannot be kept and the
        // nearest neighbour must be chosen.
        QTest::newRow("twenty digits to the nearest double") << QStringLiteral("12345678901234567890") << 12345678901234567890.0;
        QTest::newRow("digits then a line ending") << QStringLiteral("789\r\n") << 789.0;
        QTest::newRow("line ending around") << QStringLiteral(" \t12.5\r\n") << 12.5;
        QTest::newRow("vertical tab and form feed around") << QStringLiteral("\v12.5\f") << 12.5;
        QTest::newRow("no-break and ideographic space around")
            << QStringView(u"\u00A012.5\u3000").toString() << 12.5;
        QTest::newRow("em space and line separator around")
            << QStringView(u"\u2003-1.5\u2028").toString() << -1.5;
        QTest::newRow("inf") << QStringLiteral("inf") << infinity;
        QTest::newRow("inf in capitals") << QStringLiteral("INF") << infinity;
        QTest::newRow("negative infinity mixed case") << QStringLiteral("-Infinity") << -infinity;
        QTest::newRow("plus infinity mixed case") << QStringLiteral("+iNfInItY") << infinity;
        QTest::newRow("nan") << QStringLiteral("nan") << not_a_number;
        QTest::newRow("NaN with sign") << QStringLiteral("-NaN") << not_a_number;
        QTest::newRow("overflow to infinity") << QStringLiteral("1e400") << infinity;
        QTest::newRow("overflow to negative infinity") << QStringLiteral("-1e400") << -infinity;
        // The value is 10^400 written out without an exponent, so overflow must also be found from
        // the number of digits.
        QTest::newRow("long whole part overflows") << QStringLiteral("1") + QString(400, '0') << infinity;
        // The exponent itself does not fit in 64 bits. It has to be capped while it is read, or it
        // could wrap round to a small exponent and give a finite number.
        QTest::newRow("huge exponent overflows") << QStringLiteral("1e99999999999999999999999") << infinity;
        // The largest double is about 1.79769313486231571e308 and the rounding edge above it lies
        // near 1.79769313486231581e308. A last digit of 9 is past that edge and gives infinity,
        // while the 8 two rows below is still under it.
        QTest::newRow("just past largest rounds to infinity")
            << QStringLiteral("1.7976931348623159e308") << infinity;
        QTest::newRow("largest double") << QStringLiteral("1.7976931348623157e308")
                                        << std::numeric_limits<double>::max();
        QTest::newRow("just below the rounding edge stays largest")
            << QStringLiteral("1.7976931348623158e308") << std::numeric_limits<double>::max();
        // Half the smallest subnormal is about 2.47032822920623272e-324. This text is just above
        // that, so it rounds up; anything below half would become zero.
        QTest::newRow("just above half the smallest subnormal rounds up to it")
            << QStringLiteral("2.4703282292062328e-324") << std::numeric_limits<double>::denorm_min();
        QTest::newRow("smallest subnormal") << QStringLiteral("5e-324")
                                            << std::numeric_limits<double>::denorm_min();
        QTest::newRow("underflow to zero") << QStringLiteral("1e-400") << 0.0;
        QTest::newRow("underflow to negative zero") << QStringLiteral("-1e-400") << -0.0;
        // The 1 stands in the 31st decimal place, so the value is 10^-31 * 10^-300 = 10^-331. The
        // exponent alone would still be in range, so the zeros after the point must count too.
        QTest::newRow("tiny after many zeros underflows")
            << QStringLiteral("0.") + QString(30, '0') + QStringLiteral("1e-300") << 0.0;
        // Zero stays zero whatever the exponent, so a large exponent must not be taken for
        // overflow before the digits have been looked at.
        QTest::newRow("zero with huge exponent") << QStringLiteral("0e99999999999") << 0.0;
        QTest::newRow("huge negative exponent") << QStringLiteral("7e-99999999999999999999") << 0.0;
    }
    void reads_fractions()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        const std::optional<double> parsed = parse_decimal_fraction(text);
        QVERIFY(parsed);
        // On failure the value is printed with 17 significant digits, which is enough to tell any
        // two doubles apart.
        QVERIFY2(same_double(*parsed, value), qPrintable(QString::number(*parsed, 'g', 17)));
    }

    void rejects_fractions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks only") << QStringLiteral(" \r\n");
        QTest::newRow("hexadecimal") << QStringLiteral("0x10");
        QTest::newRow("unit after number") << QStringLiteral("3.3V");
        QTest::newRow("double underscore") << QStringLiteral("1__0");
        QTest::newRow("space inside") << QStringLiteral("1 0");
        QTest::newRow("space after sign") << QStringLiteral("- 1");
        QTest::newRow("two points") << QStringLiteral("1.2.3");
        QTest::newRow("point alone") << QStringLiteral(".");
        QTest::newRow("sign and point alone") << QStringLiteral("-.");
        QTest::newRow("exponent without significand") << QStringLiteral("e5");
        QTest::newRow("exponent after point alone") << QStringLiteral(".e5");
        QTest::newRow("exponent without digits") << QStringLiteral("5e");
        QTest::newRow("exponent sign without digits") << QStringLiteral("5e+");
        QTest::newRow("fractional exponent") << QStringLiteral("1e5.5");
        QTest::newRow("trailing underscore") << QStringLiteral("1_");
        QTest::newRow("leading underscore") << QStringLiteral("_1");
        // An underscore needs a digit on both sides, in the whole part, the fraction and the
        // exponent alike. The point, the e and the ends of the text do not count as digits.
        QTest::newRow("underscore before point") << QStringLiteral("1_.5");
        QTest::newRow("underscore after point") << QStringLiteral("1._5");
        QTest::newRow("underscore starting exponent") << QStringLiteral("1e_5");
        QTest::newRow("underscore ending exponent") << QStringLiteral("1e5_");
        QTest::newRow("comma as decimal separator") << QStringLiteral("12,5");
        QTest::newRow("truncated infinity") << QStringLiteral("infinit");
        QTest::newRow("infinity with extra letter") << QStringLiteral("infinityy");
        // The C function strtod accepts this spelling, as it does the hexadecimal form above, so
        // neither may get through by way of a library conversion.
        QTest::newRow("nan with payload") << QStringLiteral("nan(1)");
        QTest::newRow("space inside word") << QStringLiteral("in f");
        QTest::newRow("digits after word") << QStringLiteral("inf5");
        QTest::newRow("two signs") << QStringLiteral("++1");
        QTest::newRow("sign alone") << QStringLiteral("+");
        QTest::newRow("non-ASCII digits") << QStringView(u"\u0661\u0662").toString();
        QTest::newRow("full-width digits") << QStringView(u"\uFF11\uFF12").toString();
    }
    void rejects_fractions()
    {
        QFETCH(QString, text);
        QVERIFY(!parse_decimal_fraction(text));
    }

    // The user's locale may use a comma as decimal separator; the program
    // still reads a point.
    // Settings fields take numbers only: the words that a chart field may
    // hold are not numbers there, while the digits read the same.
    void settings_numbers_refuse_the_words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<double>("value");
        // Plain string literals work in a QString column because Qt Test converts them. The 0.0 in
        // refused rows is not compared with anything.
        QTest::newRow("inf") << "inf" << false << 0.0;
        QTest::newRow("signed Infinity") << "-Infinity" << false << 0.0;
        QTest::newRow("nan") << " NaN " << false << 0.0;
        QTest::newRow("fraction with blanks") << " 0.25 " << true << 0.25;
        QTest::newRow("exponent and underscore") << "1_0e-1" << true << 1.0;
        // Infinity can still come back from this reader: the word is refused, but digits that
        // overflow are accepted. A caller that needs a finite value has to check for that itself.
        QTest::newRow("overflow still a number") << "1e309" << true << std::numeric_limits<double>::infinity();
    }
    void settings_numbers_refuse_the_words()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(double, value);
        const std::optional<double> read = parse_decimal_number(text);
        // A mismatch ends the slot here, so the value below is read only when there is one.
        QCOMPARE(read.has_value(), accepted);
        if (accepted)
            QCOMPARE(*read, value);
    }

    void ignores_a_decimal_comma_in_the_qt_locale()
    {
        // A default-constructed QLocale is a copy of the current default, so this keeps the
        // setting that is put back at the end.
        const QLocale saved_default;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Makes sure the comma is really in force; otherwise the two checks below would pass
        // without showing anything.
        QCOMPARE(QLocale().decimalPoint(), QChar(','));
        // Comparing whole optionals lets an empty result fail as an ordinary mismatch, with no
        // dereference.
        QCOMPARE(parse_decimal_fraction(QStringLiteral("12.5")), std::optional<double>(12.5));
        QVERIFY(!parse_decimal_fraction(QStringLiteral("12,5")));
        QLocale::setDefault(saved_default);
    }

    void ignores_a_decimal_comma_in_the_c_library_locale()
    {
        // With a null name setlocale only reports the current locale. The text it points to may be
        // overwritten by the next call, so it is copied into a string at once.
        const std::string saved_c_locale = std::setlocale(LC_ALL, nullptr);
        const char *comma_locale = nullptr;
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            // A locale that is not installed makes setlocale return null and changes nothing. One
            // that is installed counts only if its decimal point really is a comma.
            if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                comma_locale = name;
                break;
            }
        }
        if (!comma_locale) {
            // An installed candidate without a comma may still be in force here, and QSKIP leaves
            // the slot, so the old locale must be restored first.
            std::setlocale(LC_ALL, saved_c_locale.c_str());
            QSKIP("No C library locale with a decimal comma is installed");
        }
        const std::optional<double> point = parse_decimal_fraction(QStringLiteral("12.5"));
        const std::optional<double> comma = parse_decimal_fraction(QStringLiteral("12,5"));
        const std::optional<double> tiny = parse_decimal_fraction(QStringLiteral("2.4703282292062328e-324"));
        // All reading is done by now. Restoring before the checks matters because a failed check
        // returns at once and would leave the comma locale in force for the rest of the process.
        std::setlocale(LC_ALL, saved_c_locale.c_str());
        QCOMPARE(point, std::optional<double>(12.5));
        QVERIFY(!comma);
        QCOMPARE(tiny, std::optional<double>(std::numeric_limits<double>::denorm_min()));
    }
};

// No application object is created, as the readers need neither an event loop nor a window. The
// moc output is included below because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(NumbersTest)
#include "test_text_numbers.moc"
