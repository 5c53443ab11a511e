/*
 * Checks how typed text with backslash escapes becomes the bytes to send, and how bad escapes are
 * refused. The two data tables feed one test each: accepted text must give exact bytes, and
 * refused text must give no value and an exact reason. Both go through macro_text_bytes, which
 * returns an optional and writes the reason through a pointer.
 */
#include "text/macro_text.h"

#include <QtTest>

class MacroTextTest : public QObject
{
    Q_OBJECT

private slots:
    void reads_escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // Empty text is valid input: the result must hold an empty array, since the test first
        // verifies that there is a value at all.
        QTest::newRow("empty text gives no bytes") << QString() << QByteArray();
        QTest::newRow("plain text unchanged") << QStringLiteral("AT+GMR") << QByteArray("AT+GMR");
        QTest::newRow("spaces kept") << QStringLiteral("  a b  ") << QByteArray("  a b  ");
        QTest::newRow("carriage return and line feed") << QStringLiteral("AT\\r\\n") << QByteArray("AT\r\n");
        QTest::newRow("tab") << QStringLiteral("a\\tb") << QByteArray("a\tb");
        QTest::newRow("backslash") << QStringLiteral("C:\\\\dir") << QByteArray("C:\\dir");
        // The text is two backslashes and an n. Reading from left to right uses up both
        // backslashes as one escape, so the n stays a letter; replacing \n first would wrongly
        // give a line feed.
        QTest::newRow("two backslashes then n stay a backslash and n")
            << QStringLiteral("\\\\n") << QByteArray("\\n");
        QTest::newRow("hex byte, upper case") << QStringLiteral("\\x1B[0m") << QByteArray("\x1B[0m");
        QTest::newRow("hex byte, lower case") << QStringLiteral("\\xff") << QByteArray("\xFF");
        // The length 3 is needed because QByteArray would otherwise stop at the zero byte and hold
        // just "a".
        QTest::newRow("zero byte") << QStringLiteral("a\\x00b") << QByteArray("a\0b", 3);
        QTest::newRow("only two digits are read") << QStringLiteral("\\x414") << QByteArray("A4");
        QTest::newRow("escapes back to back") << QStringLiteral("\\r\\n\\t\\x41\\\\") << QByteArray("\r\n\tA\\");
        QTest::newRow("non-ASCII text as UTF-8") << QStringLiteral("é\\r") << QByteArray("\xC3\xA9\r");
        // In UTF-16 this character is two code units, which must be converted together to give one
        // four-byte sequence.
        QTest::newRow("character outside the BMP as UTF-8")
            << QStringView(u"\U0001F600").toString() << QByteArray("\xF0\x9F\x98\x80");
        QTest::newRow("no escapes in hex digits themselves") << QStringLiteral("x41") << QByteArray("x41");
    }
    void reads_escapes()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QString failure;
        const std::optional<QByteArray> read = macro_text_bytes(text, &failure);
        QVERIFY2(read, qPrintable(failure));
        QCOMPARE(*read, bytes);
    }

    void refuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("failure");
        // Positions count from 1 and point at the backslash: it is the third character of AT\.
        QTest::newRow("lone backslash at the end") << QStringLiteral("AT\\") << "a lone \\ at character 3";
        QTest::newRow("unknown escape") << QStringLiteral("a\\q") << "unknown escape \\q at character 2";
        QTest::newRow("escape letters are lower case only") << QStringLiteral("\\N") << "unknown escape \\N at character 1";
        QTest::newRow("\\x without digits") << QStringLiteral("\\x") << "\\x without two hex digits at character 1";
        QTest::newRow("\\x with one digit") << QStringLiteral("ab\\x4") << "\\x without two hex digits at character 3";
        QTest::newRow("\\x with a non-hex digit") << QStringLiteral("\\x4G") << "\\x without two hex digits at character 1";
        // A general number parser would take +1 as a hex number, so both characters must be
        // checked as digits.
        QTest::newRow("\\x with a sign") << QStringLiteral("\\x+1") << "\\x without two hex digits at character 1";
    }
    void refuses()
    {
        QFETCH(QString, text);
        QFETCH(QString, failure);
        QString reason;
        QVERIFY(!macro_text_bytes(text, &reason));
        QCOMPARE(reason, failure);
        // The reason pointer may be left out, and the refusal must stay the same.
        QVERIFY(!macro_text_bytes(text));
    }
};

QTEST_APPLESS_MAIN(MacroTextTest)
#include "test_text_macro_text.moc"
