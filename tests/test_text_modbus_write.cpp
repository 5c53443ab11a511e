/*
 * Covers Modbus writes from typed values to the slave's confirmation. Text is parsed into 16-bit
 * values for a given function, the values are built into a frame, and that frame is parsed back
 * into a request. The request then sets up a ModbusReplyCollector, this time together with its raw
 * bytes, so that the reply can be told from an echo and compared with what was sent. Functions 5
 * and 6 write one coil or register, and 15 and 16 write several.
 */
#include "text/modbus_reply.h"
#include "text/modbus_write_frame.h"

#include <QtTest>

namespace {

QByteArray bytes_of(const char *hex)
{
    return QByteArray::fromHex(hex);
}

using Values = QVector<quint16>;

} // namespace

class ModbusWriteTest : public QObject
{
    Q_OBJECT

private slots:
    void values_are_read_from_text_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<Values>("values");

        // The function decides what the text may contain: on and off are accepted for coils but
        // not for registers, and the single writes take exactly one value.
        QTest::newRow("one register") << 6 << "1234" << true << Values{1234};
        // Spaces around a number are ignored, and the 0x prefix selects hex: 0x2a = 42.
        QTest::newRow("hex register") << 6 << " 0x2a " << true << Values{42};
        QTest::newRow("upper hex") << 6 << "0XFFFF" << true << Values{65535};
        QTest::newRow("too large") << 6 << "65536" << false << Values{};
        QTest::newRow("negative") << 6 << "-1" << false << Values{};
        // A sign is refused even where the number would fit, so plain digits are required.
        QTest::newRow("plus sign") << 6 << "+1" << false << Values{};
        QTest::newRow("not a number") << 6 << "twelve" << false << Values{};
        QTest::newRow("two for a single write") << 6 << "1 2" << false << Values{};
        QTest::newRow("empty") << 16 << "  " << false << Values{};
        QTest::newRow("coil on") << 5 << "ON" << true << Values{1};
        QTest::newRow("coil off") << 5 << "off" << true << Values{0};
        QTest::newRow("coil as a number") << 5 << "1" << true << Values{1};
        QTest::newRow("coil of 2") << 5 << "2" << false << Values{};
        QTest::newRow("on is no register") << 6 << "on" << false << Values{};
        // A comma with spaces around it is one separator and leaves no empty value between the
        // numbers. 0x102 is 258.
        QTest::newRow("registers by commas and spaces") << 16 << "10, 0x102 ,7" << true << Values{10, 258, 7};
        QTest::newRow("coils mixed") << 15 << "1 off on,0" << true << Values{1, 0, 1, 0};
        // The repeated text ends in a space, which must not count as one more, empty value. This
        // row sits exactly at the limit, and the next goes one past it and is refused as a whole
        // instead of being shortened.
        QTest::newRow("most registers") << 16 << QString("5 ").repeated(max_written_registers) << true
                                        << Values(max_written_registers, 5);
        QTest::newRow("one register too many") << 16 << QString("5 ").repeated(max_written_registers + 1) << false
                                               << Values{};
        QTest::newRow("most coils") << 15 << QString("1 ").repeated(max_written_coils) << true
                                    << Values(max_written_coils, 1);
        QTest::newRow("one coil too many") << 15 << QString("1 ").repeated(max_written_coils + 1) << false << Values{};
        QTest::newRow("a read function") << 3 << "1" << false << Values{};
    }
    void values_are_read_from_text()
    {
        QFETCH(int, function);
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(Values, values);

        const std::optional<Values> parsed = parse_modbus_write_values(text, function);
        QCOMPARE(parsed.has_value(), valid);
        // A refused text has no value to look at, so the comparison is made for valid rows alone.
        if (valid)
            QCOMPARE(*parsed, values);
    }

    void write_requests_are_built_data()
    {
        QTest::addColumn<int>("slave");
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("address");
        QTest::addColumn<Values>("values");
        QTest::addColumn<QByteArray>("frame");

        // A single coil is sent as a 16-bit word, FF 00 for on and 00 00 for off, so the value 1
        // does not appear as such in the frame.
        QTest::newRow("coil on") << 0x11 << 5 << 0xAC << Values{1} << bytes_of("11 05 00 AC FF 00 4E 8B");
        QTest::newRow("coil off") << 1 << 5 << 0 << Values{0} << bytes_of("01 05 00 00 00 00 CD CA");
        QTest::newRow("one register") << 0x11 << 6 << 1 << Values{3} << bytes_of("11 06 00 01 00 03 9A 9B");
        // The coils are packed from the lowest bit up: 1 0 1 1 0 0 1 1 gives 0xCD, and the
        // remaining 1 0 gives 0x01. The frame carries both the number of coils, 00 0A, and the
        // number of data bytes, 02.
        QTest::newRow("ten coils") << 0x11 << 15 << 0x13 << Values{1, 0, 1, 1, 0, 0, 1, 1, 1, 0}
                                   << bytes_of("11 0F 00 13 00 0A 02 CD 01 BF 0B");
        // Each register goes out high byte first. The count is 2 and the byte count 2 * 2 = 4.
        QTest::newRow("two registers") << 0x11 << 16 << 1 << Values{0x000A, 0x0102}
                                       << bytes_of("11 10 00 01 00 02 04 00 0A 01 02 C6 F0");
        // Values that do not suit the function give an empty array, so a caller can tell that
        // there is nothing to send.
        QTest::newRow("no values") << 0x11 << 16 << 1 << Values{} << QByteArray();
        QTest::newRow("two values for one register") << 0x11 << 6 << 1 << Values{1, 2} << QByteArray();
        QTest::newRow("a coil of 2") << 0x11 << 15 << 1 << Values{1, 2} << QByteArray();
        QTest::newRow("a read function") << 0x11 << 3 << 1 << Values{1} << QByteArray();
    }
    void write_requests_are_built()
    {
        QFETCH(int, slave);
        QFETCH(int, function);
        QFETCH(int, address);
        QFETCH(Values, values);
        QFETCH(QByteArray, frame);

        // Compared as hex text, so that a failure shows readable bytes.
        QCOMPARE(modbus_write_request(slave, function, address, values).toHex(' '), frame.toHex(' '));
        // The sent frame is recognised as the request it is.
        const std::optional<ModbusReadRequest> request = parse_modbus_request(frame);
        QCOMPARE(request.has_value(), !frame.isEmpty());
        if (request) {
            QCOMPARE(request->slave, slave);
            QCOMPARE(request->function, function);
            QCOMPARE(request->address, address);
            QCOMPARE(request->count, values.size());
            // A normal write reply has 8 bytes however long the request was: slave, function, two
            // for the address, two for the value or count, and two for the CRC.
            QCOMPARE(request->reply_length(), 8);
        }
    }

    void malformed_write_requests_are_no_requests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The last byte is 9C where the valid frame has 9B.
        QTest::newRow("wrong CRC") << bytes_of("11 06 00 01 00 03 9A 9C");
        QTest::newRow("coil neither on nor off") << bytes_of("11 05 00 AC 12 34 00 00");
        QTest::newRow("byte count against the count") << bytes_of("11 10 00 01 00 03 04 00 0A 01 02 00 00");
        // The byte count promises 4 data bytes, but 2 are there and the CRC is absent: 9 bytes of
        // the 13 that make up the whole frame.
        QTest::newRow("cut short") << bytes_of("11 10 00 01 00 02 04 00 0A");
        QTest::newRow("an unknown function") << bytes_of("11 07 00 01 00 03 00 00");
    }
    void malformed_write_requests_are_no_requests()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!parse_modbus_request(bytes));
    }

    void write_replies_are_decoded_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("details");

        const QByteArray coil = bytes_of("11 05 00 AC FF 00 4E 8B");
        const QByteArray registers = bytes_of("11 10 00 01 00 02 04 00 0A 01 02 C6 F0");
        // A slave confirms a single write by repeating the request byte for byte. The collector
        // knows the request, yet must accept these same bytes as the reply and not drop them as an
        // echo.
        QTest::newRow("coil echoed") << coil << coil << int(ModbusReply::Outcome::written)
                                     << "Write confirmed by slave 17" << "Slave 17, function 0x05: coil 172 set to on";
        QTest::newRow("register echoed")
            << bytes_of("11 06 00 01 00 03 9A 9B") << bytes_of("11 06 00 01 00 03 9A 9B")
            << int(ModbusReply::Outcome::written) << "Write confirmed by slave 17"
            << "Slave 17, function 0x06: register 1 set to 3";
        // The reply to a multiple write gives the address and the count without the data: 0x13 =
        // 19 and 0x0A = 10.
        QTest::newRow("coils counted")
            << bytes_of("11 0F 00 13 00 0A 02 CD 01 BF 0B") << bytes_of("11 0F 00 13 00 0A 26 99")
            << int(ModbusReply::Outcome::written) << "Write confirmed by slave 17"
            << "Slave 17, function 0x0F: 10 coils written from address 19";
        QTest::newRow("registers counted") << registers << bytes_of("11 10 00 01 00 02 12 98")
                                           << int(ModbusReply::Outcome::written) << "Write confirmed by slave 17"
                                           << "Slave 17, function 0x10: 2 registers written from address 1";
        // The details show the function as received, 0x05 with its top bit set, and the code in
        // hex.
        QTest::newRow("exception") << coil << bytes_of("11 85 02 C2 94") << int(ModbusReply::Outcome::exception)
                                   << "Illegal Data Address" << "Slave 17, function 0x85: exception code 02";
        QTest::newRow("exception of a multiple write")
            << registers << bytes_of("11 90 03 0D C4") << int(ModbusReply::Outcome::exception) << "Illegal Data Value"
            << "Slave 17, function 0x90: exception code 03";
        QTest::newRow("CRC error") << coil << bytes_of("11 05 00 AC FF 00 4E 8C") << int(ModbusReply::Outcome::crc_error)
                                   << "CRC error: expected 0x4E 0x8B, received 0x4E 0x8C"
                                   << "Slave 17, function 0x05";
        // The CRC is right and the address agrees, but the slave confirms 4 where 3 was sent. An
        // intact reply alone is therefore not enough to count as written.
        QTest::newRow("another value confirmed")
            << bytes_of("11 06 00 01 00 03 9A 9B") << bytes_of("11 06 00 01 00 04 DB 59")
            << int(ModbusReply::Outcome::write_mismatch)
            << "Reply from slave 17 confirms address 1 and 4, but the request gave address 1 and 3"
            << "Slave 17, function 0x06";
    }
    void write_replies_are_decoded()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(int, outcome);
        QFETCH(QString, summary);
        QFETCH(QString, details);

        const std::optional<ModbusReadRequest> parsed = parse_modbus_request(request);
        QVERIFY(parsed);
        // As the watcher gathers it: from the bytes after the request.
        ModbusReplyCollector collector(*parsed, request);
        // Two unrelated bytes come first in the same chunk, so the reply has to be found behind
        // them.
        QVERIFY(collector.add(bytes_of("00 FF") + reply));
        const ModbusReply decoded = collector.result();
        QCOMPARE(int(decoded.outcome), outcome);
        QCOMPARE(modbus_reply_summary(decoded), summary);
        QCOMPARE(modbus_reply_details(decoded), details);
    }

    void echo_of_a_multiple_write_is_not_its_reply()
    {
        // On a two-wire bus the request comes back before the reply.
        const QByteArray request = bytes_of("11 10 00 01 00 02 04 00 0A 01 02 C6 F0");
        ModbusReplyCollector collector(*parse_modbus_request(request), request);
        // The first 8 bytes of the echo have the shape of a reply, with 04 00 in the place of the
        // CRC. Taken for one, they would end the wait with a CRC error.
        QVERIFY(!collector.add(request));
        QVERIFY(collector.add(bytes_of("11 10 00 01 00 02 12 98")));
        QCOMPARE(collector.result().outcome, ModbusReply::Outcome::written);
        // The 13 bytes of the echo are counted as bytes that do not belong to the reply.
        QCOMPARE(collector.result().other_bytes, qint64(request.size()));
    }
};

QTEST_MAIN(ModbusWriteTest)
#include "test_text_modbus_write.moc"
