/*
 * Follows a Modbus read from its request bytes to the text and table rows shown to a user. A
 * parsed request tells a ModbusReplyCollector what to expect; chunks are added until add() reports
 * the end, and result() then gives the reply that the summary and details functions put into
 * words. Other tests cover the time to wait for a reply, the names of exception codes, the limit
 * on buffered bytes and the reading of registers as integers or floats. Most are driven by data
 * tables with frames written as hex.
 */
#include "text/modbus_reply.h"
#include "text/modbus_values.h"

#include <QRandomGenerator>
#include <QtTest>

#include <limits>

namespace {

QByteArray bytes_of(const char *hex)
{
    // fromHex skips characters that are not hex digits, so the frames can be written with spaces
    // between the bytes.
    return QByteArray::fromHex(hex);
}

// Each argument is one chunk, written as hex.
QList<QByteArray> chunks_of(std::initializer_list<const char *> hex_chunks)
{
    QList<QByteArray> chunks;
    for (const char *hex : hex_chunks)
        chunks << bytes_of(hex);
    return chunks;
}

QList<QByteArray> single_bytes(const QByteArray &bytes)
{
    // Puts each byte in a chunk of its own, so the collector has to carry a partial frame over
    // from one add() to the next.
    QList<QByteArray> chunks;
    for (const char byte : bytes)
        chunks << QByteArray(1, byte);
    return chunks;
}

// The decoded values as one line: registers or bits in order.
QString values_text(const ModbusReply &reply)
{
    // A reply without decoded values gives an empty string, which is how the error rows check that
    // no registers or bits are left in the result.
    QStringList values;
    for (const quint16 value : reply.registers)
        values << QString::number(value);
    for (const bool bit : reply.bits)
        values << (bit ? QStringLiteral("1") : QStringLiteral("0"));
    return values.join(QLatin1Char(' '));
}

// Slave 17, holding registers 107 to 109; its reply holds 555, 0 and 100.
const char holding_request[] = "11 03 00 6B 00 03 76 87";
// The third byte, 06, is the number of data bytes: 3 registers of 2 bytes. With slave, function
// and byte count before them and two CRC bytes after them the frame has 3 + 6 + 2 = 11 bytes, the
// total quoted in the "too short" summaries.
const char holding_reply[] = "11 03 06 02 2B 00 00 00 64 C8 BA";

} // namespace

class ModbusReplyTest : public QObject
{
    Q_OBJECT

private slots:
    void read_requests_are_recognised_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("is_request");
        QTest::addColumn<int>("slave");
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::newRow("holding registers") << bytes_of(holding_request) << true << 17 << 3 << 107 << 3;
        QTest::newRow("coils") << bytes_of("01 01 00 00 00 01 FD CA") << true << 1 << 1 << 0 << 1;
        // Address and count must come out as 65535 and not as -1, so the 16-bit fields have to be
        // read as unsigned. The parser also accepts this count as it stands.
        QTest::newRow("largest values") << bytes_of("FF 04 FF FF FF FF E4 40") << true << 255 << 4 << 65535
                                        << 65535;
        // The last byte is 88 where the valid frame has 87.
        QTest::newRow("wrong CRC") << bytes_of("11 03 00 6B 00 03 76 88") << false << 0 << 0 << 0 << 0;
        // The first eight bytes are a valid request, but the frame must fill the input exactly, so
        // one extra byte is enough to refuse it.
        QTest::newRow("with a line ending") << bytes_of("11 03 00 6B 00 03 76 87 0D") << false << 0 << 0 << 0 << 0;
        // The frame is well formed, but function 6 writes, and this parser takes reads.
        QTest::newRow("write single register, not a read")
            << bytes_of("01 06 00 01 00 03 98 0B") << false << 0 << 0 << 0 << 0;
        QTest::newRow("no bytes") << QByteArray() << false << 0 << 0 << 0 << 0;
    }
    void read_requests_are_recognised()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, is_request);
        const std::optional<ModbusReadRequest> request = parse_modbus_read_request(bytes);
        QCOMPARE(request.has_value(), is_request);
        // The rows that are no requests end here, as an empty optional must not be dereferenced.
        if (!request)
            return;
        QTEST(request->slave, "slave");
        QTEST(request->function, "function");
        QTEST(request->address, "address");
        QTEST(request->count, "count");
    }

    void reply_is_collected_and_decoded_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QList<QByteArray>>("chunks");
        // Tells whether the last chunk ends the wait. Where it is false, the result is taken as it
        // would be after the time ran out.
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("values");

        const QByteArray holding = bytes_of(holding_request);
        const QString holding_summary = QStringLiteral("Reply from slave 17");
        QTest::newRow("whole reply in one chunk")
            << holding << chunks_of({holding_reply}) << true << holding_summary << "555 0 100";
        QTest::newRow("reply split into single bytes")
            << holding << single_bytes(bytes_of(holding_reply)) << true << holding_summary << "555 0 100";
        // The register value 10 puts a 0x0A in the data, and the first chunk ends right after it.
        // The end must come from the byte count, 3 + 2 + 2 = 7 bytes, and not from a line feed.
        QTest::newRow("reply split after the line feed inside it")
            << bytes_of("11 04 00 08 00 01 B2 98") << chunks_of({"11 04 02 00 0A", "F8 F4"}) << true
            << holding_summary << "10";
        QTest::newRow("noise before the reply")
            << holding << chunks_of({"FF 00 41 42 0D 0A", "11 03 06 02 2B 00 00", "00 64 C8 BA"}) << true
            << holding_summary << "555 0 100";
        // FA promises 250 data bytes, a frame of 255 bytes in all. Waiting for that many would
        // hide the real reply that starts four bytes later, so later starting points must be tried
        // as well.
        QTest::newRow("noise that begins like a long reply")
            << holding << chunks_of({"11 03 FA 00", holding_reply}) << true << holding_summary << "555 0 100";
        QTest::newRow("echo of the request before the reply")
            << holding << chunks_of({holding_request, holding_reply}) << true << holding_summary << "555 0 100";
        // This request asks for one register at address 0x0200. Read as a reply, its third byte 02
        // is the byte count that is expected, 00 00 the data and 01 87 a wrong CRC. Unless it is
        // recognised as an echo, it would end the wait with a CRC error before the true reply,
        // 0x1234 = 4660, arrives.
        QTest::newRow("echo that reads like a damaged reply")
            << bytes_of("11 03 02 00 00 01 87 22") << chunks_of({"11 03 02 00 00 01 87 22", "11 03 02 12 34 74 F0"})
            << true << holding_summary << "4660";
        // The end of the reply falls inside the chunk, so the two bytes after it must not disturb
        // the result.
        QTest::newRow("other bytes after the reply")
            << holding << chunks_of({"11 03 06 02 2B 00 00 00 64 C8 BA AA BB"}) << true << holding_summary
            << "555 0 100";
        // Bits are taken from the lowest up: 0xCD is 1100 1101 and gives 1 0 1 1 0 0 1 1. Of the
        // second byte, 0x01, just the first two bits count, 1 and 0, because ten coils were asked
        // for; the other six are padding.
        QTest::newRow("coils, only as many bits as asked for")
            << bytes_of("11 01 00 00 00 0A BE 9D") << chunks_of({"11 01 02 CD 01 ED 6F"}) << true << holding_summary
            << "1 0 1 1 0 0 1 1 1 0";
        // An exception repeats the function with its top bit set, 0x03 becoming 0x83, followed by
        // the code and the CRC. The frame is 5 bytes long instead of the 11 expected.
        QTest::newRow("exception with a name")
            << holding << chunks_of({"11 83 02 C1 34"}) << true << "Illegal Data Address" << "";
        QTest::newRow("exception without a name")
            << bytes_of("11 01 00 00 00 0A BE 9D") << chunks_of({"11 81 07 00 57"}) << true << "Exception 07" << "";
        // Slave, function and byte count all fit the request, so this frame is taken as the
        // damaged reply and ends the wait at once. The summary shows the CRC bytes in the order
        // they have on the wire.
        QTest::newRow("corrupted CRC")
            << holding << chunks_of({"11 03 06 02 2B 00 00 00 64 C8 BB"}) << true
            << "CRC error: expected 0xC8 0xBA, received 0xC8 0xBB" << "";
        QTest::newRow("corrupted CRC of a reply with a line feed inside")
            << bytes_of("01 03 00 00 00 02 C4 0B") << chunks_of({"01 03 04 00 0A 01 02 9B 2D"}) << true
            << "CRC error: expected 0x5A 0x60, received 0x9B 0x2D" << "";
        // One data byte differs from the good reply while its CRC is unchanged. The expected value
        // in the summary is calculated from the data received, so it is that one which moves.
        QTest::newRow("corrupted data")
            << holding << chunks_of({"11 03 06 02 2B 00 01 00 64 C8 BA"}) << true
            << "CRC error: expected 0x99 0x7A, received 0xC8 0xBA" << "";
        // Two matching bytes turn up in noise too often to end the wait.
        QTest::newRow("damaged exception, told when the wait ends")
            << holding << chunks_of({"11 83 02 C1 35"}) << false
            << "CRC error: expected 0xC1 0x34, received 0xC1 0x35" << "";
        // The CRC is right, so this is a whole frame from another device, 0x12 = 18. It ends the
        // wait and is reported as a mismatch instead of being skipped as noise.
        QTest::newRow("reply from another slave")
            << holding << chunks_of({"12 03 06 02 2B 00 00 00 64 DC 4A"}) << true
            << "Reply from slave 18, function 0x03, but the request went to slave 17, function 0x03" << "";
        QTest::newRow("reply to another function")
            << holding << chunks_of({"11 04 06 02 2B 00 00 00 64 89 5C"}) << true
            << "Reply from slave 17, function 0x04, but the request went to slave 17, function 0x03" << "";
        // The frame is intact by its CRC, but it carries 4 bytes where 3 registers need 6.
        // Decoding it would give fewer values than were requested.
        QTest::newRow("byte count that contradicts the request")
            << holding << chunks_of({"11 03 04 02 2B 00 00 9A 42"}) << true
            << "Reply from slave 17 holds 4 data bytes, but the request asks for 6" << "";
        QTest::newRow("reply cut short") << holding << chunks_of({"11 03 06 02 2B 00"}) << false
                                         << "Reply too short: 6 of 11 bytes within 1000 ms" << "";
        // The 41 in front is not counted: the summary counts from the slave address, so 2 bytes
        // and not 3.
        QTest::newRow("only slave and function came")
            << holding << chunks_of({"41 11 03"}) << false << "Reply too short: 2 of 11 bytes within 1000 ms" << "";
        QTest::newRow("no reply") << holding << QList<QByteArray>() << false << "No reply within 1000 ms" << "";
        // Bytes that hold no start of a reply count as no reply, not as one that was cut short.
        QTest::newRow("only noise") << holding << chunks_of({"41 42 43 0D 0A"}) << false
                                    << "No reply within 1000 ms" << "";
    }
    void reply_is_collected_and_decoded()
    {
        QFETCH(QByteArray, request);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, complete);
        QFETCH(QString, summary);
        QFETCH(QString, values);

        const std::optional<ModbusReadRequest> read = parse_modbus_read_request(request);
        QVERIFY(read);
        ModbusReplyCollector collector(*read);
        bool ended = false;
        for (const QByteArray &chunk : qAsConst(chunks)) {
            // A row may not hold chunks beyond the one that completes the reply, so a collector
            // that finishes too early fails here instead of passing unnoticed.
            QVERIFY2(!ended, "a chunk after the end of the wait");
            ended = collector.add(chunk);
        }
        QCOMPARE(ended, complete);
        QCOMPARE(collector.is_complete(), complete);
        ModbusReply reply = collector.result();
        // The waiting time is filled in by the code around the collector. The test sets it because
        // the summaries of missing and short replies quote it.
        reply.waited_ms = 1000;
        QCOMPARE(modbus_reply_summary(reply), summary);
        QCOMPARE(values_text(reply), values);
    }

    void response_time_is_part_of_the_summary()
    {
        ModbusReplyCollector collector(*parse_modbus_read_request(bytes_of(holding_request)));
        QVERIFY(collector.add(bytes_of(holding_reply)));
        ModbusReply reply = collector.result();
        // Set by the caller like waited_ms. Without it the summary leaves out the time, as the
        // rows above expect.
        reply.response_ms = 12;
        QCOMPARE(modbus_reply_summary(reply), QStringLiteral("Reply from slave 17 in 12 ms"));
        QCOMPARE(modbus_reply_details(reply), QStringLiteral("Slave 17, function 0x03: 3 holding registers from address 107"));
    }

    // A second for the slave, the reply's 11 bits a byte on the wire, or the
    // link's own time-out when that is longer.
    void reply_wait_grows_with_the_reply_on_the_wire_data()
    {
        QTest::addColumn<int>("reply_bytes");
        QTest::addColumn<qint64>("baud_rate");
        QTest::addColumn<double>("link_timeout");
        QTest::addColumn<int>("wait_ms");
        // 11 bytes of 11 bits are 121 bits, which take 1.05 ms at 115200 baud. Parts of a
        // millisecond are rounded up, so the wait is 1000 + 2 ms.
        QTest::newRow("3 registers at 115200 baud: 121 bit times, 1.05 ms") << 11 << qint64(115200) << 0.1 << 1002;
        QTest::newRow("125 registers at 115200 baud: 2805 bit times") << 255 << qint64(115200) << 0.1 << 1025;
        QTest::newRow("125 registers at 9600 baud") << 255 << qint64(9600) << 0.1 << 1293;
        // 255 bytes are 2805 bits: 1168.75 ms, rounded up to 1169 and added to the second for the
        // slave.
        QTest::newRow("125 registers at 2400 baud: 1168.75 ms on the wire") << 255 << qint64(2400) << 0.1 << 2169;
        // The link's time-out is an alternative to the calculated wait and is not added to it:
        // 1500 is less than 2169, so it changes nothing, while the 3 s of the next row replace the
        // calculated time.
        QTest::newRow("125 registers at 2400 baud, a link time-out of 1.5 s") << 255 << qint64(2400) << 1.5 << 2169;
        QTest::newRow("125 registers at 2400 baud, a link time-out of 3 s") << 255 << qint64(2400) << 3.0 << 3000;
        QTest::newRow("one coil at 2400 baud: 6 bytes, 27.5 ms") << 6 << qint64(2400) << 0.1 << 1028;
        QTest::newRow("a link time-out of 1.5 s is longer") << 11 << qint64(115200) << 1.5 << 1500;
        // In floating point 1.1 * 1000 comes out slightly above 1100, and simply rounding up would
        // give 1101. The next row sets the other bound: 1000.1 ms is a real fraction and must
        // become 1001.
        QTest::newRow("a link time-out of 1.1 s, not 1100.0000000000002 ms") << 11 << qint64(115200) << 1.1 << 1100;
        QTest::newRow("a link time-out of 1.0001 s is waited out whole") << 11 << qint64(0) << 1.0001 << 1001;
        QTest::newRow("4,000,000 baud adds a millisecond at most") << 255 << qint64(4000000) << 0.0 << 1001;
        QTest::newRow("50 baud: 56.1 s on the wire") << 255 << qint64(50) << 0.1 << 57100;
        // A rate of 0 means there is no time on the wire to add, and it must not be used as a
        // divisor.
        QTest::newRow("tcp has no rate") << 255 << qint64(0) << 0.0 << 1000;
        QTest::newRow("tcp with a time-out of 5 s") << 255 << qint64(0) << 5.0 << 5000;
        // Comparisons with a NaN are false, so it needs care in a maximum. The wait must equal
        // that of the first row.
        QTest::newRow("a time-out that is no number counts as none")
            << 11 << qint64(115200) << std::numeric_limits<double>::quiet_NaN() << 1002;
        // 1e9 s would be 1e12 ms, too large for the int result. The cap of 86,400,000 ms fits.
        QTest::newRow("a time-out past a day waits a day") << 11 << qint64(9600) << 1e9 << 24 * 3600 * 1000;
    }
    void reply_wait_grows_with_the_reply_on_the_wire()
    {
        QFETCH(int, reply_bytes);
        QFETCH(qint64, baud_rate);
        QFETCH(double, link_timeout);
        QTEST(modbus_reply_wait_ms(reply_bytes, baud_rate, link_timeout), "wait_ms");
    }

    void exceptions_are_named_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("01") << 0x01 << "Illegal Function";
        QTest::newRow("02") << 0x02 << "Illegal Data Address";
        QTest::newRow("03") << 0x03 << "Illegal Data Value";
        QTest::newRow("04") << 0x04 << "Server Device Failure";
        QTest::newRow("05") << 0x05 << "Acknowledge";
        QTest::newRow("06") << 0x06 << "Server Device Busy";
        // A code without a name is shown as two upper-case hex digits, so 12 appears as 0C.
        QTest::newRow("07 has no name") << 0x07 << "Exception 07";
        QTest::newRow("08") << 0x08 << "Memory Parity Error";
        QTest::newRow("09 has no name") << 0x09 << "Exception 09";
        QTest::newRow("0A") << 0x0A << "Gateway Path Unavailable";
        QTest::newRow("0B") << 0x0B << "Gateway Target Device Failed to Respond";
        QTest::newRow("0C has no name") << 0x0C << "Exception 0C";
        QTest::newRow("FF has no name") << 0xFF << "Exception FF";
    }
    void exceptions_are_named()
    {
        QFETCH(int, code);
        QTEST(modbus_exception_name(code), "name");
    }

    // A flood of other bytes while a reply is awaited: the collector keeps
    // no more than its limit, and the reply after the flood is still found.
    void flood_keeps_the_buffer_bounded_data()
    {
        QTest::addColumn<QByteArray>("flood");
        QByteArray random(1 << 20, '\0');
        // The fixed seed gives the same bytes on every run, so a failure can be repeated.
        QRandomGenerator generator(20240115);
        for (char &byte : random)
            byte = char(generator.bounded(256));
        QTest::newRow("random bytes") << random;
        // Every third byte starts what looks like a 255-byte frame, so there is nearly always an
        // unfinished candidate. The buffer has to stay within its limit even so.
        QTest::newRow("starts of the longest frame again and again") << QByteArray("\x11\x03\xFA").repeated(300000);
        QTest::newRow("lines of text") << QByteArray("12.5,13.25,-7\r\n").repeated(60000);
        // There is no line feed in it, so trimming at line ends would not keep the buffer small.
        QTest::newRow("one megabyte line") << QByteArray(1 << 20, 'x');
    }
    void flood_keeps_the_buffer_bounded()
    {
        QFETCH(QByteArray, flood);
        ModbusReplyCollector collector(*parse_modbus_read_request(bytes_of(holding_request)));
        bool ended = false;
        // Since 1000 is not a multiple of 3, the cuts between chunks fall at changing places in
        // the repeated frame start.
        for (int offset = 0; offset < flood.size() && !ended; offset += 1000) {
            ended = collector.add(flood.mid(offset, 1000));
            QVERIFY(collector.buffered_bytes() <= ModbusReplyCollector::buffer_limit);
        }
        QVERIFY2(!ended, qPrintable(modbus_reply_summary(collector.result())));
        // Whatever is left of the flood in the buffer must not keep the real reply from being
        // found.
        QVERIFY(collector.add(bytes_of(holding_reply)));
        QCOMPARE(values_text(collector.result()), QStringLiteral("555 0 100"));
    }

    void one_long_chunk_is_taken_in_pieces()
    {
        ModbusReplyCollector collector(*parse_modbus_read_request(bytes_of(holding_request)));
        // 0x11 is the slave's own address, so each byte of this chunk could begin a reply, yet
        // none is followed by the function.
        QVERIFY(!collector.add(QByteArray(1 << 20, '\x11')));
        QVERIFY(collector.buffered_bytes() <= ModbusReplyCollector::buffer_limit);
        // The reply lies in the middle, with 65536 bytes on either side. Keeping just the head or
        // the tail of a long chunk could lose it, so the search has to go through the chunk piece
        // by piece.
        QVERIFY(collector.add(QByteArray(1 << 16, 'x') + bytes_of(holding_reply) + QByteArray(1 << 16, 'y')));
        QCOMPARE(values_text(collector.result()), QStringLiteral("555 0 100"));
    }

    void registers_are_read_as_chosen_data()
    {
        QTest::addColumn<QVector<quint16>>("registers");
        QTest::addColumn<int>("reading");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QStringList>("first_row");
        QTest::addColumn<int>("row_count");
        const QStringList integer_columns{"Address", "Unsigned", "Signed", "Hex"};
        const QStringList float_columns{"Address", "Value", "Hex"};
        // Each register gives a row of its own, hence 2 rows. With the top bit set the signed
        // value is 32768 - 65536 = -32768.
        QTest::newRow("16-bit, top bit set") << QVector<quint16>{0x8000, 1} << int(RegisterReading::bits16)
                                             << integer_columns << QStringList{"100", "32768", "-32768", "0x8000"} << 2;
        // The first register is the high half: 1 * 65536 + 2 = 65538. Two registers make one row.
        QTest::newRow("32-bit big-endian") << QVector<quint16>{0x0001, 0x0002}
                                           << int(RegisterReading::int32_big_endian) << integer_columns
                                           << QStringList{"100", "65538", "65538", "0x00010002"} << 1;
        QTest::newRow("32-bit big-endian, negative")
            << QVector<quint16>{0xFFFF, 0xFFFE} << int(RegisterReading::int32_big_endian) << integer_columns
            << QStringList{"100", "4294967294", "-2", "0xFFFFFFFE"} << 1;
        // Here the low half comes first, so the registers are exchanged and the result is the
        // same. The hex column shows the joined value, not the registers in the order received.
        QTest::newRow("32-bit word-swapped") << QVector<quint16>{0x0002, 0x0001}
                                             << int(RegisterReading::int32_word_swapped) << integer_columns
                                             << QStringList{"100", "65538", "65538", "0x00010002"} << 1;
        // The value has enough digits to identify the 32-bit float and no more. Four registers
        // make two rows.
        QTest::newRow("float big-endian") << QVector<quint16>{0x4049, 0x0FDB, 0xC2F6, 0xE979}
                                          << int(RegisterReading::float32_big_endian) << float_columns
                                          << QStringList{"100", "3.1415927", "0x40490FDB"} << 2;
        QTest::newRow("float word-swapped") << QVector<quint16>{0x0FDB, 0x4049}
                                            << int(RegisterReading::float32_word_swapped) << float_columns
                                            << QStringList{"100", "3.1415927", "0x40490FDB"} << 1;
        // All exponent bits are set and the fraction is not zero, which makes it a NaN; with a
        // zero fraction, as in the next row, it is an infinity.
        QTest::newRow("float, not a number") << QVector<quint16>{0x7FC0, 0x0000}
                                             << int(RegisterReading::float32_big_endian) << float_columns
                                             << QStringList{"100", "nan", "0x7FC00000"} << 1;
        QTest::newRow("float, minus infinity") << QVector<quint16>{0xFF80, 0x0000}
                                               << int(RegisterReading::float32_big_endian) << float_columns
                                               << QStringList{"100", "-inf", "0xFF800000"} << 1;
        // A register left over at the end keeps its row and its raw hex value, so no received data
        // disappears. The signed column stays empty to keep the row as wide as the header.
        QTest::newRow("32-bit, a register without a partner")
            << QVector<quint16>{0x1234} << int(RegisterReading::int32_big_endian) << integer_columns
            << QStringList{"100", "no second register", "", "0x1234"} << 1;
        QTest::newRow("float, a register without a partner")
            << QVector<quint16>{0x1234} << int(RegisterReading::float32_word_swapped) << float_columns
            << QStringList{"100", "no second register", "0x1234"} << 1;
    }
    void registers_are_read_as_chosen()
    {
        QFETCH(QVector<quint16>, registers);
        QFETCH(int, reading);
        QFETCH(QStringList, first_row);
        QFETCH(int, row_count);
        QTEST(register_columns(RegisterReading(reading)), "columns");
        // The enum passes through the table as an int and is turned back here. 100 is the address
        // of the first register.
        const QVector<QStringList> rows = register_rows(registers, 100, RegisterReading(reading));
        QCOMPARE(rows.size(), row_count);
        QCOMPARE(rows.first(), first_row);
    }

    void pairs_follow_each_other()
    {
        const QVector<QStringList> rows =
            register_rows({0x4049, 0x0FDB, 0xC2F6, 0xE979}, 65534, RegisterReading::float32_big_endian);
        // The second pair starts two registers on, at 65534 + 2 = 65536. The address column must
        // not wrap round to 0 there, although a 16-bit address would.
        QCOMPARE(rows.at(1), QStringList({"65536", "-123.456", "0xC2F6E979"}));
    }

    void bits_are_rows_of_address_and_value()
    {
        // Bits take one address each, counting up from 7.
        const QVector<QStringList> rows = bit_rows({true, false, true}, 7);
        QCOMPARE(rows, QVector<QStringList>({{"7", "1"}, {"8", "0"}, {"9", "1"}}));
    }
};

QTEST_APPLESS_MAIN(ModbusReplyTest)
#include "test_text_modbus_reply.moc"
