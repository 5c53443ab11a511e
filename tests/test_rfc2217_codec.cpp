// The remote serial port's protocol on its own: the Telnet bytes a server
// sends and what they mean, the bytes this client sends, and how answers are
// held against what was asked. Exact bytes, stated literally.

#include "links/rfc2217_codec.h"
#include "links/rfc2217_confirmations.h"

#include <QByteArray>
#include <QTest>

#include <string>

// Lets the enum be a column of the test table, which stores its cells as QVariant.
Q_DECLARE_METATYPE(Rfc2217Codec::ComPort)

namespace {

// The string keeps its length, so 00 bytes inside it survive; the tests depend on that for values
// such as 00004b00.
std::string bytes(const char *hex)
{
    return QByteArray::fromHex(hex).toStdString();
}

// Puts a space between bytes. Expected values are therefore written "41 ff", while inputs may be
// written without spaces.
QByteArray hex(const std::string &data)
{
    return QByteArray::fromStdString(data).toHex(' ');
}

// What the server's bytes yield, with the COM-PORT commands as hex lines
// "command: value".
struct Outcome
{
    QByteArray data;
    QByteArray answers;
    QStringList commands;
};

Outcome decode(Rfc2217Codec &codec, const std::string &input, bool byte_by_byte)
{
    // One Decoded goes to each call, so in the byte by byte case the results of all the calls
    // gather in it and can be compared with those of a single call.
    Rfc2217Codec::Decoded decoded;
    if (byte_by_byte) {
        for (const char c : input)
            codec.decode(std::string_view(&c, 1), &decoded);
    } else {
        codec.decode(input, &decoded);
    }
    Outcome outcome;
    outcome.data = hex(decoded.data);
    outcome.answers = hex(decoded.answers);
    // The command is padded to two hex digits, so a modem state notice of b0 reads "6b: b0".
    for (const Rfc2217Codec::ServerCommand &command : decoded.commands)
        outcome.commands << QStringLiteral("%1: %2").arg(command.command, 2, 16, QLatin1Char('0')).arg(QString::fromLatin1(hex(command.value)));
    return outcome;
}

} // namespace

class Rfc2217CodecTest : public QObject
{
    Q_OBJECT

private slots:
    void opening_asks_for_the_port_and_binary_both_ways()
    {
        Rfc2217Codec codec;
        // ff fb is WILL and ff fd is DO. The client offers option 44 (2c) and binary (00) for what
        // it sends, and asks for binary in what it receives.
        QCOMPARE(hex(codec.opening()), QByteArray("ff fb 2c ff fb 00 ff fd 00"));
        // Sending the opening changes nothing but the port's state to asked; binary counts in
        // either direction only once the server agrees.
        QCOMPARE(codec.com_port(), Rfc2217Codec::ComPort::asked);
        QVERIFY(!codec.sends_binary());
        QVERIFY(!codec.receives_binary());
    }

    void server_bytes_decode_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("answers");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<Rfc2217Codec::ComPort>("com_port");
        QTest::addColumn<bool>("binary");
        using P = Rfc2217Codec::ComPort;

        // What ser2net 4.3 sends on connect: go-ahead suppressed and echo
        // offered, binary both ways, and the port option.
        QTest::newRow("ser2net's greeting: go-ahead taken, echo refused, binary and the port granted")
            << QByteArray("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c") << QByteArray()
            << QByteArray("ff fd 03 ff fb 03 ff fe 01") << QStringList() << P::accepted << true;
        // The refusal replies to the client's own offer, so nothing is sent back.
        QTest::newRow("the port option refused") << QByteArray("fffe2c") << QByteArray() << QByteArray()
                                                 << QStringList() << P::refused << false;
        // Binary is not on here, yet the last 00 stays: a NUL is padding only straight after a CR,
        // and this one follows LF.
        QTest::newRow("data passes unchanged, CR LF too")
            << QByteArray("41420d0a00") << QByteArray("41 42 0d 0a 00") << QByteArray() << QStringList() << P::asked
            << false;
        // The fifth ff stands alone at the end of the input. It may begin a command, so it is held
        // and yields no data.
        QTest::newRow("IAC IAC is one 0xFF") << QByteArray("41ffff42ffffff") << QByteArray("41 ff 42 ff")
                                             << QByteArray() << QStringList() << P::asked << false;
        QTest::newRow("no-operation and go-ahead carry nothing")
            << QByteArray("41fff142fff943") << QByteArray("41 42 43") << QByteArray() << QStringList() << P::asked
            << false;
        QTest::newRow("modem state notice") << QByteArray("fffa2c6bb0fff0") << QByteArray() << QByteArray()
                                            << QStringList{"6b: b0"} << P::asked << false;
        // The four ff bytes are two doubled ones, so the value is 00 ff ff 00. The 41 after ff f0
        // is data again.
        QTest::newRow("an answer whose value holds 0xFF, escaped")
            << QByteArray("fffa2c6500ffffffff00fff041") << QByteArray("41") << QByteArray()
            << QStringList{"65: 00 ff ff 00"} << P::asked << false;
        QTest::newRow("two answers back to back")
            << QByteArray("fffa2c6607fff0fffa2c6703fff0") << QByteArray() << QByteArray()
            << QStringList{"66: 07", "67: 03"} << P::asked << false;
        QTest::newRow("another option's subnegotiation is left out")
            << QByteArray("fffa1801fff041") << QByteArray("41") << QByteArray() << QStringList() << P::asked << false;
        // ff fb 03 arrives before the closing ff f0. The unfinished answer 65 is dropped, the
        // offer of option 3 is taken with ff fd 03, and the 41 that follows is data.
        QTest::newRow("a command inside a subnegotiation ends it and counts")
            << QByteArray("fffa2c6500fffb0341") << QByteArray("41") << QByteArray("ff fd 03") << QStringList()
            << P::asked << false;
        // Direction matters for option 44: the client offers to do it itself, so a server saying
        // WILL 44 gets DONT 44, and the port's state stays at asked.
        QTest::newRow("options this client does not do are refused")
            << QByteArray("fffd18fffb05fffb2c") << QByteArray() << QByteArray("ff fc 18 ff fe 05 ff fe 2c")
            << QStringList() << P::asked << false;
        // The grant replies to the opening and gets no answer. Taking it back is a change the
        // server starts, so it is acknowledged with WONT 44.
        QTest::newRow("the port granted, then taken back")
            << QByteArray("fffd2cfffe2c") << QByteArray() << QByteArray("ff fc 2c") << QStringList() << P::refused
            << false;
        // ff fc 00 is the server declining binary. Then 0d 00 becomes 0d, while 0d 0a keeps both
        // bytes.
        QTest::newRow("outside binary, CR NUL is a CR") << QByteArray("fffc000d00410d0a") << QByteArray("0d 41 0d 0a")
                                                       << QByteArray() << QStringList() << P::asked << false;
        // ff fb 00 agrees to the opening's request for binary, so it needs no answer, and from
        // there on a NUL after CR is real data.
        QTest::newRow("in binary, CR NUL is two bytes") << QByteArray("fffb000d0041") << QByteArray("0d 00 41")
                                                        << QByteArray() << QStringList() << P::asked << true;
        // Only a change of state is answered. Answering repeats could keep two ends replying to
        // each other without end.
        QTest::newRow("the same option twice is answered once")
            << QByteArray("fffb03fffb03") << QByteArray() << QByteArray("ff fd 03") << QStringList() << P::asked
            << false;
    }

    void server_bytes_decode()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, answers);
        QFETCH(QStringList, commands);
        QFETCH(Rfc2217Codec::ComPort, com_port);
        QFETCH(bool, binary);
        // Whole, and split at every byte: a command that straddles two
        // receives means the same.
        for (const bool byte_by_byte : {false, true}) {
            // A new codec for each pass, since option states and half-read commands carry over
            // between calls.
            Rfc2217Codec codec;
            // The opening comes first because a grant or refusal is judged against what was asked;
            // without it the server's replies would look like requests of its own.
            codec.opening();
            const Outcome outcome = decode(codec, bytes(input.constData()), byte_by_byte);
            QCOMPARE(outcome.data, data);
            QCOMPARE(outcome.answers, answers);
            QCOMPARE(outcome.commands, commands);
            QCOMPARE(codec.com_port(), com_port);
            QCOMPARE(codec.receives_binary(), binary);
        }
    }

    // A subnegotiation that grows too long is given up whole: its 100000 bytes become neither a
    // command nor data. Its end must still be recognised, so that the 41 after ff f0 comes through
    // as data.
    void an_endless_subnegotiation_is_not_held()
    {
        Rfc2217Codec codec;
        codec.opening();
        std::string input = bytes("fffa2c00");
        input += std::string(100000, 'x');
        input += bytes("fff041");
        const Outcome outcome = decode(codec, input, false);
        QCOMPARE(outcome.data, QByteArray("41"));
        QVERIFY(outcome.commands.isEmpty());
    }

    void client_bytes_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("expected");
        using C = Rfc2217Codec;
        // The encoded bytes are worked out while the table is built; the test function itself only
        // compares two hex texts, which read well when they differ.
        const auto row = [](const char *name, const std::string &encoded, const char *expected) {
            QTest::newRow(name) << hex(encoded) << QByteArray(expected);
        };
        row("data in binary: 0xFF doubled, CR LF unchanged", C::escape_data(bytes("41ff0d0a"), true),
            "41 ff ff 0d 0a");
        // Each CR gets its NUL even when LF follows, so 0d 0a goes out as 0d 00 0a. The CR at the
        // end gets one too, without waiting for the next call's data.
        row("data outside binary: CR followed by NUL", C::escape_data(bytes("41ff0d0a0d"), false),
            "41 ff ff 0d 00 0a 0d 00");
        // The rate goes out as four bytes, highest first: 115200 is 0x0001c200, so 00 01 c2 00.
        row("baud rate 115200", C::subnegotiation(C::set_baud_rate, C::baud_rate_value(115200)),
            "ff fa 2c 01 00 01 c2 00 ff f0");
        row("baud rate 4000000", C::subnegotiation(C::set_baud_rate, C::baud_rate_value(4000000)),
            "ff fa 2c 01 00 3d 09 00 ff f0");
        // The value ff ff 00 ff has each ff doubled. Without that, its last ff and the closing ff
        // f0 would read as an escaped ff followed by plain f0, and the end would be lost.
        row("a baud rate with 0xFF bytes, escaped", C::subnegotiation(C::set_baud_rate, C::baud_rate_value(0xFFFF00FF)),
            "ff fa 2c 01 ff ff ff ff 00 ff ff ff f0");
        row("7 data bits", C::subnegotiation(C::set_data_size, std::string(1, char(C::data_size_value(7)))),
            "ff fa 2c 02 07 ff f0");
        // The same doubling for a value of a single byte: ff becomes ff ff, then ff f0 closes.
        row("modem state mask: every line, escaped", C::subnegotiation(C::set_modem_state_mask, bytes("ff")),
            "ff fa 2c 0b ff ff ff f0");
        // RTS, DTR, the break and the flow control share command 5; the value alone tells which of
        // them is meant.
        row("RTS off", C::subnegotiation(C::set_control, std::string(1, char(C::rts_off))), "ff fa 2c 05 0c ff f0");
        row("break on", C::subnegotiation(C::set_control, std::string(1, char(C::break_on))), "ff fa 2c 05 05 ff f0");
    }

    void client_bytes()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, expected);
        QCOMPARE(encoded, expected);
    }

    void setting_values_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");
        using C = Rfc2217Codec;
        // The cast to int matches the column's type, which Qt Test checks, and makes a failure
        // print a number.
        QTest::newRow("parity None") << int(C::parity_value('N')) << 1;
        QTest::newRow("parity Odd") << int(C::parity_value('O')) << 2;
        QTest::newRow("parity Even") << int(C::parity_value('E')) << 3;
        QTest::newRow("parity Mark") << int(C::parity_value('M')) << 4;
        QTest::newRow("parity Space") << int(C::parity_value('S')) << 5;
        QTest::newRow("1 stop bit") << int(C::stop_size_value(1)) << 1;
        QTest::newRow("2 stop bits") << int(C::stop_size_value(2)) << 2;
        // The codes do not follow the size: 1.5 comes after 2, as 3.
        QTest::newRow("1.5 stop bits") << int(C::stop_size_value(1.5)) << 3;
        QTest::newRow("no flow control") << int(C::flow_control_value(FlowControl::none)) << 1;
        QTest::newRow("XON/XOFF") << int(C::flow_control_value(FlowControl::xon_xoff)) << 2;
        QTest::newRow("RTS/CTS") << int(C::flow_control_value(FlowControl::rts_cts)) << 3;
        // For data bits the code is the count itself.
        QTest::newRow("5 data bits") << int(C::data_size_value(5)) << 5;
    }

    void setting_values()
    {
        QFETCH(int, value);
        QFETCH(int, expected);
        QCOMPARE(value, expected);
    }

    void modem_state_lines_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("cts");
        QTest::addColumn<bool>("dsr");
        QTest::addColumn<bool>("ri");
        QTest::addColumn<bool>("dcd");
        // The high four bits of the state are the line levels; a state of 0 is still a valid
        // report.
        QTest::newRow("all low") << 0x00 << false << false << false << false;
        QTest::newRow("CTS") << 0x10 << true << false << false << false;
        QTest::newRow("DSR") << 0x20 << false << true << false << false;
        QTest::newRow("RI") << 0x40 << false << false << true << false;
        QTest::newRow("DCD") << 0x80 << false << false << false << true;
        QTest::newRow("CTS, DSR and DCD") << 0xB0 << true << true << false << true;
        // The low four bits tell which lines changed, not how they stand, so 0x0F must read as all
        // low.
        QTest::newRow("the change bits alone light nothing") << 0x0F << false << false << false << false;
    }

    void modem_state_lines()
    {
        QFETCH(int, state);
        const ModemLines lines = Rfc2217Codec::modem_lines(std::uint8_t(state));
        // Holds for each row, also when all lines are low: a notice from the server means the
        // lines exist.
        QVERIFY(lines.present);
        // QTEST compares with the named column of the current row, so these columns need no
        // QFETCH.
        QTEST(lines.cts, "cts");
        QTEST(lines.dsr, "dsr");
        QTEST(lines.ri, "ri");
        QTEST(lines.dcd, "dcd");
    }

    void answers_held_against_asks_data()
    {
        // Asks and answers as hex "command value" pairs; the sentences the
        // answers give, one per answer.
        QTest::addColumn<QStringList>("asks");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("sentences");
        QTest::addColumn<int>("left_waiting");
        // An answer carries the command asked plus 100: 0x01 is answered by 0x65. An empty
        // sentence means it agreed.
        QTest::newRow("the baud rate confirmed") << QStringList{"01 00004b00"} << QStringList{"65 00004b00"}
                                                 << QStringList{""} << 0;
        // 0x4b00 is 19200 and 0x2580 is 9600. The ask stops waiting although the answer differs,
        // so nothing is left.
        QTest::newRow("another baud rate set")
            << QStringList{"01 00004b00"} << QStringList{"65 00002580"}
            << QStringList{"The server set the baud rate to 9600 instead of 19200"} << 0;
        QTest::newRow("another parity set") << QStringList{"03 02"} << QStringList{"67 03"}
                                            << QStringList{"The server set the parity to Even instead of Odd"} << 0;
        QTest::newRow("other data bits set") << QStringList{"02 07"} << QStringList{"66 08"}
                                             << QStringList{"The server set the data bits to 8 instead of 7"} << 0;
        // Values are put back into the user's terms: code 3 is told as 1.5, not as 3.
        QTest::newRow("other stop bits set") << QStringList{"04 03"} << QStringList{"68 01"}
                                             << QStringList{"The server set the stop bits to 1 instead of 1.5"} << 0;
        QTest::newRow("no flow control instead of RTS/CTS")
            << QStringList{"05 03"} << QStringList{"69 01"}
            << QStringList{"The server set the flow control to None instead of RTS/CTS"} << 0;
        // Value 08 is DTR on and 09 is DTR off, so the sentence names DTR although the command is
        // the shared 5.
        QTest::newRow("DTR left off") << QStringList{"05 08"} << QStringList{"69 09"}
                                      << QStringList{"The server set DTR to off instead of on"} << 0;
        QTest::newRow("RTS confirmed") << QStringList{"05 0c"} << QStringList{"69 0c"} << QStringList{""} << 0;
        QTest::newRow("break on refused") << QStringList{"05 05"} << QStringList{"69 06"}
                                          << QStringList{"The server set the break to off instead of on"} << 0;
        // Answer 05 says break on where 06, off, was asked, and still counts as confirmation. The
        // other way round, in the row above, a difference is told.
        QTest::newRow("break off answered with the state before")
            << QStringList{"05 06"} << QStringList{"69 05"} << QStringList{""} << 0;
        // RTS off and then on: both asks wait at once, and each answer goes to the older. Held
        // against the newer ask, the first answer 0c would be reported as a difference.
        QTest::newRow("answers in the order asked")
            << QStringList{"05 0c", "05 0b"} << QStringList{"69 0c", "69 0b"} << QStringList{"", ""} << 0;
        // Answers to different commands may come in any order. The RTS ask gets none and is the
        // one left waiting.
        QTest::newRow("each setting's answer finds its own ask")
            << QStringList{"01 00004b00", "05 0c", "03 03"} << QStringList{"67 03", "65 00004b00"}
            << QStringList{"", ""} << 1;
        // 6b is a modem state notice, and 69 answers a control command though none was asked.
        // Neither may use up the baud rate's ask.
        QTest::newRow("a notice nothing asked for says nothing")
            << QStringList{"01 00004b00"} << QStringList{"6b 30", "69 09"} << QStringList{"", ""} << 1;
    }

    void answers_held_against_asks()
    {
        QFETCH(QStringList, asks);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, sentences);
        // "01 00004b00" splits at the space: the first part is read as a hex number, 1, the second
        // as the bytes of the value.
        const auto command_of = [](const QString &pair) { return std::uint8_t(pair.section(' ', 0, 0).toInt(nullptr, 16)); };
        const auto value_of = [](const QString &pair) { return bytes(pair.section(' ', 1, 1).toLatin1().constData()); };
        Rfc2217Confirmations confirmations;
        // Far enough off that no ask runs out of time during the test.
        const auto later = Rfc2217Confirmations::Clock::now() + std::chrono::hours(1);
        for (const QString &ask : asks)
            confirmations.asked(command_of(ask), value_of(ask), later);
        QStringList said;
        // Empty sentences are kept, so the list has one entry for each answer and lines up with
        // the expected one.
        for (const QString &answer : answers)
            said << QString::fromStdString(confirmations.answered(command_of(answer), value_of(answer)));
        QCOMPARE(said, sentences);
        QTEST(int(confirmations.waiting()), "left_waiting");
    }

    void unanswered_asks_are_told_once_their_time_is_up()
    {
        using Clock = Rfc2217Confirmations::Clock;
        Rfc2217Confirmations confirmations;
        // All times are reckoned from this one point and handed to expire(), so the test passes
        // through six seconds without waiting.
        const Clock::time_point start = Clock::now();
        confirmations.asked(Rfc2217Codec::set_stop_size, bytes("03"), start + std::chrono::seconds(3));
        confirmations.asked(Rfc2217Codec::set_control, bytes("0c"), start + std::chrono::seconds(3));
        confirmations.asked(Rfc2217Codec::set_baud_rate, bytes("0001c200"), start + std::chrono::seconds(5));
        // The earliest deadline of the three, not that of the last ask.
        QCOMPARE(*confirmations.next_deadline(), start + std::chrono::seconds(3));
        QCOMPARE(confirmations.expire(start + std::chrono::seconds(2)), std::string());
        // An ask is given up at its deadline exactly, not only after it. Those that run out
        // together share one sentence, in the order they were asked.
        QCOMPARE(confirmations.expire(start + std::chrono::seconds(3)),
                 std::string("The server did not confirm the stop bits 1.5, RTS off"));
        // The baud rate, due at five seconds, is untouched by the expiry at three.
        QCOMPARE(confirmations.waiting(), std::size_t(1));
        // A late answer to what was given up on is not held against anything.
        QCOMPARE(confirmations.answered(105, bytes("0b")), std::string());
        QCOMPARE(confirmations.expire(start + std::chrono::seconds(6)),
                 std::string("The server did not confirm the baud rate 115200"));
        // With no ask waiting there is no deadline to give, so the result is empty.
        QVERIFY(!confirmations.next_deadline());
    }
};

// Nothing here needs a window, so a core application without a display is enough.
QTEST_GUILESS_MAIN(Rfc2217CodecTest)
#include "test_rfc2217_codec.moc"
