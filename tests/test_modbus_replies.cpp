/*
 * Checks how replies to Modbus read requests are decoded, timed and shown in the window. One group
 * of tests talks to a slave whose tables follow simple formulas, so the expected cells can be
 * computed from the address. The other group plays the device on a pseudo-terminal, where the test
 * itself chooses the bytes and their moment: split, damaged, late, from another slave or never
 * sent. Both groups send from the window, wait until the status line leaves its waiting text, and
 * then compare that line and the table's rows. The last test looks at the layout of the widget
 * alone.
 */
#include "app/serial_terminal.h"
#include "links/link_worker.h"
#include "panels/connection_widget.h"
#include "panels/history_widget.h"
#include "panels/modbus_reply_model.h"
#include "panels/modbus_widget.h"
#include "test_support.h"
#include "text/modbus_frame.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <chrono>

#include "modbus_slave.h"
#include "window_links.h"

namespace {

// fromHex skips the spaces, so frames can be written byte by byte: "11 03" gives two bytes.
QByteArray bytes_of(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// The slave's tables, filled by rule so that every address holds a value of
// its own; registers past 62 have their top bit set.
bool coil_at(int address)
{
    // On at 0, 3, 6 and so on. A period of 3 does not divide the 8 bits of a byte, so bits
    // unpacked from the wrong place do not match over a long read.
    return address % 3 == 0;
}
bool discrete_input_at(int address)
{
    // On at 0, 1, 5, 6, 10, 11: another pattern than the coils', so that reading the wrong bit
    // table is noticed.
    return address % 5 < 2;
}
quint16 holding_register_at(int address)
{
    // Register 1 holds 530 and register 107 holds 55968. From 126 on the sum passes 65535 and the
    // cast wraps it: 65905 becomes 369.
    return quint16(address * 523 + 7);
}
quint16 input_register_at(int address)
{
    // Counts down from 65535 by 3, so that register 199 holds 64938. The top bit is set throughout
    // the table, and the signed column is negative for each of them.
    return quint16(65535 - address * 3);
}

constexpr int slave_id = 17;
// Sized to the largest reads below: 2000 discrete inputs from 100 end exactly at 2100, and 125
// input registers from 75 exactly at 200. Requests over the protocol's limits, 2001 coils or 126
// registers from 0, still fit, so the slave refuses them for their count and not for their
// address.
constexpr int bit_count = 2100;
constexpr int register_count = 200;

// Writes all four tables; the sizes must not exceed those the slave was created with, as nothing
// here checks the bounds.
void fill_tables(ModbusSlave &slave)
{
    for (int i = 0; i < bit_count; ++i) {
        slave.mapping->tab_bits[i] = coil_at(i);
        slave.mapping->tab_input_bits[i] = discrete_input_at(i);
    }
    for (int i = 0; i < register_count; ++i) {
        slave.mapping->tab_registers[i] = holding_register_at(i);
        slave.mapping->tab_input_registers[i] = input_register_at(i);
    }
}

// Fills the fields of a read without sending it. The function field is left as it is, so this
// relies on the widget starting out with reading.
void set_request(ModbusWidget *modbus, const QString &register_type, int address, int count)
{
    modbus->slave_address_spinbox->setValue(slave_id);
    modbus->register_type_combo->setCurrentText(register_type);
    modbus->register_address_spinbox->setValue(address);
    modbus->register_count_spinbox->setValue(count);
}

// Reads through the table view's model, so the text is what the view displays and not the decoded
// reply behind it.
QString cell(const ModbusWidget *modbus, int row, int column)
{
    const QAbstractItemModel *model = modbus->reply_table->model();
    return model->data(model->index(row, column)).toString();
}

// Asks the model for its column count, since that changes with the content: two cells for a bit,
// four for an integer, three for a float.
QStringList row_cells(const ModbusWidget *modbus, int row)
{
    QStringList cells;
    for (int column = 0; column < modbus->reply_table->model()->columnCount(); ++column)
        cells << cell(modbus, row, column);
    return cells;
}

// Waits until the wait for the reply has ended, and gives its line; a
// line that still says "Waiting" when this gives up fails any comparison.
QString reply_line(const ModbusWidget *modbus)
{
    // Runs the event loop, without which no reply could come in. Call it right after a send: it
    // takes any line not starting with "Waiting" as the end, so the send must already have
    // replaced the line of an earlier request.
    const bool ended = QTest::qWaitFor(
        [modbus] { return !modbus->reply_status_label->text().startsWith(QLatin1String("Waiting")); }, 10000);
    // The prefix makes the text unlike any expected line while still showing, in the failure
    // message, where the wait stood.
    return ended ? modbus->reply_status_label->text() : QStringLiteral("never ended: ") + modbus->reply_status_label->text();
}

bool is_timed_reply_line(const QString &line)
{
    // Anchored at both ends, so that an error text which merely contains these words does not
    // pass. The 17 has to agree with slave_id.
    return QRegularExpression(QStringLiteral("^Reply from slave 17 in \\d+ ms$")).match(line).hasMatch();
}

// The response time a timed reply line shows; -1 for any other line.
qint64 shown_response_ms(const QString &line)
{
    // "Reply from slave 17 in 203 ms" gives 203. The -1 for other lines lies below each lower
    // bound used in the tests, so an error line fails them too.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Reply from slave 17 in (\\d+) ms$")).match(line);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Opens the serial device with this link time-out and rate.
bool connect_serial_with(SerialTerminal &window, const QString &path, const QString &timeout,
                         const QString &baud_rate = QStringLiteral("115200"))
{
    // Set before connecting, so that the link opens with them. The time-out is text in seconds,
    // such as "0.1".
    window.connection_widget->timeout_edit->setText(timeout);
    window.connection_widget->baud_combo->setCurrentText(baud_rate);
    return connect_serial(window, path);
}

} // namespace

// The tests with a slave fill and configure it before start(), so that it serves its first request
// from finished tables. Those with a pseudo-terminal read the request first and answer afterwards.
class ModbusRepliesTest : public SettingsFolderTest
{
    Q_OBJECT


private slots:
    void reply_of_the_slave_is_decoded_data()
    {
        QTest::addColumn<QString>("register_type");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        const QString coils = QStringLiteral("Coil (0x01)");
        const QString inputs = QStringLiteral("Discrete Input (0x02)");
        const QString input_registers = QStringLiteral("Input Register (0x04)");
        const QString holding = QStringLiteral("Holding Register (0x03)");
        // For each kind of table: the smallest read, a pair, and the most the protocol allows in
        // one request, which is 2000 bits or 125 registers.
        QTest::newRow("one coil") << coils << 0 << 1;
        QTest::newRow("two coils") << coils << 5 << 2;
        QTest::newRow("2000 coils, the most one request reads") << coils << 3 << 2000;
        QTest::newRow("one discrete input") << inputs << 1 << 1;
        QTest::newRow("two discrete inputs") << inputs << 3 << 2;
        QTest::newRow("2000 discrete inputs") << inputs << 100 << 2000;
        QTest::newRow("one holding register") << holding << 60 << 1;
        // Register 62 holds 32433, which reads the same signed and unsigned. Register 63 holds
        // 32956, which has to appear as -32580 in the signed column.
        QTest::newRow("two holding registers, the second with its top bit set") << holding << 62 << 2;
        // Covers 70 to 194 and so crosses address 126, where the values wrap around.
        QTest::newRow("125 holding registers, the most one request reads") << holding << 70 << 125;
        QTest::newRow("one input register") << input_registers << 0 << 1;
        QTest::newRow("two input registers") << input_registers << 9 << 2;
        QTest::newRow("125 input registers") << input_registers << 75 << 125;
    }
    void reply_of_the_slave_is_decoded()
    {
        QFETCH(QString, register_type);
        QFETCH(int, address);
        QFETCH(int, count);

        ModbusSlave slave(slave_id, bit_count, bit_count, register_count, register_count);
        QVERIFY(slave.ready);
        fill_tables(slave);
        slave.start();
        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial(window, slave.path));
        ModbusWidget *modbus = window.modbus_widget;
        set_request(modbus, register_type, address, count);
        modbus->send_request_button->click();

        const QString line = reply_line(modbus);
        QVERIFY2(is_timed_reply_line(line), qPrintable(line));
        QCOMPARE(slave.failures(), 0);
        QCOMPARE(modbus->reply_table->model()->rowCount(), count);
        // Turns the combo box text into the function code, which then picks the formula: 1 coils,
        // 2 discrete inputs, 3 holding registers, 4 input registers.
        const int function = modbus_function_code(register_type);
        for (int i = 0; i < count; ++i) {
            const int at = address + i;
            // Rows carry the slave's addresses, not offsets into the reply. Compared by itself
            // first, so that a shifted table fails with a plain message.
            QCOMPARE(cell(modbus, i, 0), QString::number(at));
            if (function == 1 || function == 2) {
                const bool bit = function == 1 ? coil_at(at) : discrete_input_at(at);
                QCOMPARE(row_cells(modbus, i), QStringList({QString::number(at), bit ? "1" : "0"}));
            } else {
                const quint16 value = function == 3 ? holding_register_at(at) : input_register_at(at);
                // Address, unsigned, signed, and hex padded to four digits. Holding register 63
                // gives 63, 32956, -32580, 0x80BC.
                QCOMPARE(row_cells(modbus, i),
                         QStringList({QString::number(at), QString::number(value), QString::number(qint16(value)),
                                      QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(4, '0')}));
            }
        }
    }

    void request_from_the_send_line_is_answered_too()
    {
        ModbusSlave slave(slave_id, bit_count, bit_count, register_count, register_count);
        QVERIFY(slave.ready);
        fill_tables(slave);
        slave.start();
        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial(window, slave.path));
        // A complete frame typed by hand, CRC included: slave 17, function 3, address 1, one
        // register. The Modbus fields are not used, so the reply has to be recognised from the
        // bytes sent. Register 1 holds 530, which is 0x0212.
        window.input_box->setText(QStringLiteral("0x11 0x03 0x00 0x01 0x00 0x01 0xD7 0x5A"));
        window.data_type_combo->setCurrentText(QStringLiteral("Hex"));
        window.send_button->click();

        ModbusWidget *modbus = window.modbus_widget;
        const QString line = reply_line(modbus);
        QVERIFY2(is_timed_reply_line(line), qPrintable(line));
        QCOMPARE(row_cells(modbus, 0), QStringList({"1", "530", "530", "0x0212"}));
    }

    void register_pairs_are_read_as_chosen_data()
    {
        QTest::addColumn<QString>("reading");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<QStringList>("row");
        // The first register is the high half: 0xFFFF and 0xFFFE make 0xFFFFFFFE, 4294967294
        // unsigned and -2 signed.
        QTest::newRow("32-bit big-endian") << "32-bit big-endian" << 0xFFFF << 0xFFFE
                                           << QStringList{"20", "4294967294", "-2", "0xFFFFFFFE"};
        // Here the second register is the high half: 0x0002 and 0x0001 make 0x00010002 = 65538.
        QTest::newRow("32-bit word-swapped") << "32-bit word-swapped" << 0x0002 << 0x0001
                                             << QStringList{"20", "65538", "65538", "0x00010002"};
        // The same joining, but the 32 bits are read as an IEEE 754 float: 0x40490FDB is the
        // nearest one to pi. Floats have no signed column, hence three cells.
        QTest::newRow("32-bit float big-endian") << "32-bit float big-endian" << 0x4049 << 0x0FDB
                                                 << QStringList{"20", "3.1415927", "0x40490FDB"};
        QTest::newRow("32-bit float word-swapped") << "32-bit float word-swapped" << 0xE979 << 0xC2F6
                                                   << QStringList{"20", "-123.456", "0xC2F6E979"};
        // Without pairing, row 0 shows register 20 alone and the second register does not enter
        // it.
        QTest::newRow("16-bit") << "16-bit" << 0xFFFF << 0xFFFE << QStringList{"20", "65535", "-1", "0xFFFF"};
    }
    void register_pairs_are_read_as_chosen()
    {
        QFETCH(QString, reading);
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(QStringList, row);

        ModbusSlave slave(slave_id, bit_count, bit_count, register_count, register_count);
        QVERIFY(slave.ready);
        slave.mapping->tab_registers[20] = quint16(first);
        slave.mapping->tab_registers[21] = quint16(second);
        slave.start();
        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial(window, slave.path));
        ModbusWidget *modbus = window.modbus_widget;
        QCOMPARE(modbus->register_reading_combo->currentText(), QStringLiteral("16-bit"));
        set_request(modbus, QStringLiteral("Holding Register (0x03)"), 20, 2);
        modbus->send_request_button->click();
        QVERIFY(is_timed_reply_line(reply_line(modbus)));

        // Chosen after the reply came: the table reads it again.
        modbus->register_reading_combo->setCurrentText(reading);
        // Confirms that the combo box has an item of this text; otherwise the old reading would
        // stay chosen and the row comparison would mislead.
        QCOMPARE(modbus->register_reading_combo->currentText(), reading);
        QCOMPARE(row_cells(modbus, 0), row);
    }

    // The function code comes back with 0x80 added: 3 as 0x83, 4 as 0x84, 1 as 0x81. Code 02 is
    // for an address outside the table, code 03 for a count over the limit, although 126 registers
    // and 2001 coils exist in the slave.
    void exception_is_named_data()
    {
        QTest::addColumn<QString>("register_type");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("details");
        QTest::newRow("address past the table") << "Holding Register (0x03)" << 1000 << 1 << "Illegal Data Address"
                                                << "Slave 17, function 0x83: exception code 02";
        QTest::newRow("more registers than one request may read")
            << "Input Register (0x04)" << 0 << 126 << "Illegal Data Value"
            << "Slave 17, function 0x84: exception code 03";
        QTest::newRow("more coils than one request may read")
            << "Coil (0x01)" << 0 << 2001 << "Illegal Data Value" << "Slave 17, function 0x81: exception code 03";
    }
    void exception_is_named()
    {
        QFETCH(QString, register_type);
        QFETCH(int, address);
        QFETCH(int, count);

        ModbusSlave slave(slave_id, bit_count, bit_count, register_count, register_count);
        QVERIFY(slave.ready);
        slave.start();
        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial(window, slave.path));
        ModbusWidget *modbus = window.modbus_widget;
        set_request(modbus, register_type, address, count);
        modbus->send_request_button->click();
        // QTEST compares with the named column of the current row, which is why "line" and
        // "details" are not fetched above.
        QTEST(reply_line(modbus), "line");
        QTEST(modbus->reply_details_label->text(), "details");
        QCOMPARE(modbus->reply_table->model()->rowCount(), 0);
    }

    // A device on a pseudo-terminal that answers what the test tells it.
    void answer_of_a_device_is_told_data()
    {
        QTest::addColumn<QString>("register_type");
        QTest::addColumn<int>("address");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QString>("line"); // empty: a timed reply line
        // Empty when no values may be shown; the test then expects a table without rows.
        QTest::addColumn<QStringList>("first_row");

        const QString holding = QStringLiteral("Holding Register (0x03)");
        const QByteArray holding_request = bytes_of("11 03 00 6B 00 03 76 87");
        // Slave 17, function 3, six data bytes, the registers 0x022B = 555, 0 and 0x0064 = 100,
        // then the CRC: 3 + 6 + 2 = 11 bytes.
        const QByteArray holding_reply = bytes_of("11 03 06 02 2B 00 00 00 64 C8 BA");
        const QStringList holding_row{"107", "555", "555", "0x022B"};
        QList<QByteArray> single_bytes;
        // Eleven writes of one byte each, so the reply has to be put together from however many
        // reads it arrives in.
        for (const char byte : holding_reply)
            single_bytes << QByteArray(1, byte);
        QTest::newRow("reply in single bytes") << holding << 107 << holding_request << single_bytes << QString()
                                               << holding_row;
        // A serial read ends at a line feed: the reply comes in two chunks.
        QTest::newRow("reply with a line feed inside")
            << "Input Register (0x04)" << 8 << bytes_of("11 04 00 08 00 01 B2 98")
            << QList<QByteArray>{bytes_of("11 04 02 00 0A F8 F4")} << QString()
            << QStringList{"8", "10", "10", "0x000A"};
        // The bytes ahead of the reply include a line end and belong to no frame; the reply has to
        // be found behind them.
        QTest::newRow("noise before the reply")
            << holding << 107 << holding_request << QList<QByteArray>{bytes_of("41 42 0D 0A FF"), holding_reply}
            << QString() << holding_row;
        // Only the last byte differs from the good reply, BB for BA. The message quotes both CRCs
        // in the order they have on the wire.
        QTest::newRow("corrupted CRC") << holding << 107 << holding_request
                                       << QList<QByteArray>{bytes_of("11 03 06 02 2B 00 00 00 64 C8 BB")}
                                       << "CRC error: expected 0xC8 0xBA, received 0xC8 0xBB" << QStringList();
        // A second, and the 11-byte reply's 121 bit times at 115200 baud.
        QTest::newRow("no reply") << holding << 107 << holding_request << QList<QByteArray>()
                                  << "No reply within 1002 ms" << QStringList();
        // The third byte announces six data bytes, but the frame ends there. The 11 in the message
        // is the length the request calls for.
        QTest::newRow("reply cut short") << holding << 107 << holding_request
                                         << QList<QByteArray>{bytes_of("11 03 06 02")}
                                         << "Reply too short: 4 of 11 bytes within 1002 ms" << QStringList();
        // 0x12 is slave 18. The frame has a CRC of its own, so it is turned down for its sender
        // and not as a damaged one.
        QTest::newRow("reply from another slave")
            << holding << 107 << holding_request
            << QList<QByteArray>{bytes_of("12 03 06 02 2B 00 00 00 64 DC 4A")}
            << "Reply from slave 18, function 0x03, but the request went to slave 17, function 0x03" << QStringList();
    }
    void answer_of_a_device_is_told()
    {
        QFETCH(QString, register_type);
        QFETCH(int, address);
        QFETCH(QByteArray, request);
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QString, line);
        QFETCH(QStringList, first_row);

        PseudoTerminal device;
        QVERIFY(!device.slave_path.isEmpty());
        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial(window, device.slave_path));
        ModbusWidget *modbus = window.modbus_widget;
        // Byte 5 of the request is the low byte of the count, 3 or 1 in these rows; the high byte
        // before it is zero.
        set_request(modbus, register_type, address, request.at(5));
        modbus->send_request_button->click();
        // Checks the exact frame and also sets the order: the answer is written after the request
        // has arrived, so it cannot come before the wait began.
        QCOMPARE(device.read_bytes(8), request);
        // qAsConst keeps the loop from detaching, and thus copying, the shared Qt list.
        for (const QByteArray &bytes : qAsConst(writes))
            QVERIFY(device.write_all(bytes));

        const QString shown = reply_line(modbus);
        if (line.isEmpty())
            QVERIFY2(is_timed_reply_line(shown), qPrintable(shown));
        else
            QCOMPARE(shown, line);
        if (first_row.isEmpty())
            QCOMPARE(modbus->reply_table->model()->rowCount(), 0);
        else
            QCOMPARE(row_cells(modbus, 0), first_row);
    }

    // The time shown is the slave's: from the end of the request's write
    // to the read of the reply's last byte. A serial read holds a reply
    // without a line feed until its time-out (1.5 s here), which must count
    // neither in the time nor against the wait. Upper bounds are generous.
    void response_time_is_the_slaves_delay_data()
    {
        QTest::addColumn<QString>("link_timeout");
        QTest::addColumn<int>("delay_ms");
        QTest::newRow("link time-out 0.1 s, answer after 200 ms") << "0.1" << 200;
        QTest::newRow("link time-out 0.1 s, answer after 500 ms") << "0.1" << 500;
        QTest::newRow("link time-out 1.5 s, answer after 200 ms") << "1.5" << 200;
        QTest::newRow("link time-out 1.5 s, answer after 500 ms") << "1.5" << 500;
    }
    void response_time_is_the_slaves_delay()
    {
        QFETCH(QString, link_timeout);
        QFETCH(int, delay_ms);

        ModbusSlave slave(slave_id, bit_count, bit_count, register_count, register_count);
        QVERIFY(slave.ready);
        fill_tables(slave);
        // The delay is set before the slave starts, so the first request already meets it.
        slave.answer_after(std::chrono::milliseconds(delay_ms));
        slave.start();
        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial_with(window, slave.path, link_timeout));
        ModbusWidget *modbus = window.modbus_widget;
        set_request(modbus, QStringLiteral("Holding Register (0x03)"), 107, 3);
        // The first request right after the link opened, the second at
        // whatever point of a read the first left.
        for (int round = 0; round < 2; ++round) {
            // The second click must put the waiting line back at once, or reply_line would return
            // the first round's line.
            modbus->send_request_button->click();
            const QString line = reply_line(modbus);
            // A delay of 200 ms passes with 197 to 299, one of 500 ms with 497 to 599. With the
            // 1.5 s link time-out added in, the figure would be far above either.
            const qint64 shown = shown_response_ms(line);
            // The slave may take the request before the write that sent it
            // has returned and been stamped, and whole milliseconds are shown:
            // a millisecond or two under its delay is the same reading.
            QVERIFY2(shown >= delay_ms - 3 && shown < delay_ms + 100, qPrintable(line));
            QCOMPARE(row_cells(modbus, 0).at(1), QString::number(holding_register_at(107)));
        }
        QCOMPARE(slave.failures(), 0);
    }

    // 125 registers are 255 bytes, 1.17 s on the wire at 2400 baud: more
    // than the shortest wait. The slave sends them at that pace.
    void long_reply_on_a_slow_line_is_decoded()
    {
        ModbusSlave slave(slave_id, bit_count, bit_count, register_count, register_count);
        QVERIFY(slave.ready);
        fill_tables(slave);
        // A pseudo-terminal does not slow data down to the baud rate, so the slave has to space
        // out its bytes itself. The 2400 set in the window below is the rate the wait has to allow
        // for.
        slave.pace_answers(2400);
        slave.start();
        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial_with(window, slave.path, QStringLiteral("0.1"), QStringLiteral("2400")));
        ModbusWidget *modbus = window.modbus_widget;
        set_request(modbus, QStringLiteral("Holding Register (0x03)"), 70, 125);
        modbus->send_request_button->click();

        const QString line = reply_line(modbus);
        // It did take its time on the wire.
        QVERIFY2(shown_response_ms(line) >= 1100, qPrintable(line));
        QCOMPARE(slave.failures(), 0);
        QCOMPARE(modbus->reply_table->model()->rowCount(), 125);
        // The last row, 70 + 124 = 194, shows that the reply was decoded to its end. That register
        // holds 101469 - 65536 = 35933.
        QCOMPARE(row_cells(modbus, 124).at(1), QString::number(holding_register_at(194)));
    }

    // A line 300 ms after the request starts a serial read anew; the reply
    // right behind it has no line feed, so that read holds it for its
    // 1.5 s time-out, past the end of the wait. It came within the wait all
    // the same.
    void reply_held_past_the_wait_by_a_read_counts()
    {
        PseudoTerminal device;
        QVERIFY(!device.slave_path.isEmpty());
        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial_with(window, device.slave_path, QStringLiteral("1.5")));
        ModbusWidget *modbus = window.modbus_widget;
        set_request(modbus, QStringLiteral("Holding Register (0x03)"), 107, 3);
        modbus->send_request_button->click();
        QCOMPARE(device.read_bytes(8), bytes_of("11 03 00 6B 00 03 76 87"));
        // The line feed in "noise" ends the read under way, and the next one holds the reply until
        // about 300 + 1500 = 1800 ms, while the wait is over after about a second. The window is
        // the timer's context, so the call is dropped if the window goes first; the device,
        // captured by reference, is declared earlier and outlives it.
        QTimer::singleShot(300, &window, [&device] {
            device.write_all("noise\n");
            device.write_all(bytes_of("11 03 06 02 2B 00 00 00 64 C8 BA"));
        });

        const QString line = reply_line(modbus);
        const qint64 shown = shown_response_ms(line);
        // The time has to be that of the bytes' arrival, a little over 300 ms. The moment the read
        // handed them over would give about 1800.
        QVERIFY2(shown >= 300 && shown < 400, qPrintable(line));
        QCOMPARE(row_cells(modbus, 0), (QStringList{"107", "555", "555", "0x022B"}));
    }

    // A send queued right after the request, which the device does not take
    // while the test looks: the request's wait and its time run from the
    // request's own write all the same.
    void wait_runs_from_the_requests_own_write_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("answered") << true;
        QTest::newRow("not answered") << false;
    }
    void wait_runs_from_the_requests_own_write()
    {
        QFETCH(bool, answered);

        PseudoTerminal device;
        QVERIFY(!device.slave_path.isEmpty());
        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial(window, device.slave_path));
        LinkSession *session = window.connection_widget->link_session;
        // Set up before the click, so that the request's own write is the first one recorded.
        QSignalSpy writes(session, &LinkSession::data_written);
        ModbusWidget *modbus = window.modbus_widget;
        set_request(modbus, QStringLiteral("Holding Register (0x03)"), 107, 3);
        modbus->send_request_button->click();
        // Far more than a pseudo-terminal holds: its write lasts until the
        // device reads, which it does not.
        QVERIFY(session->open_link());
        // One mebibyte. At most a part of it is taken while the device does not read, so this send
        // can still be under way when the request's wait ends.
        session->open_link()->send_data(QByteArray(1 << 20, 'x'));
        // Compared by its start, as bytes of the large send may already follow the request in what
        // is read.
        QVERIFY(device.read_bytes(8).startsWith(bytes_of("11 03 00 6B 00 03 76 87")));
        if (answered)
            QVERIFY(device.write_all(bytes_of("11 03 06 02 2B 00 00 00 64 C8 BA")));

        const QString line = reply_line(modbus);
        if (answered) {
            const qint64 shown = shown_response_ms(line);
            // The answer goes out at once, so a large figure would mean that the time was mixed up
            // with the send behind the request.
            QVERIFY2(shown >= 0 && shown < 100, qPrintable(line));
            QCOMPARE(row_cells(modbus, 0), (QStringList{"107", "555", "555", "0x022B"}));
        } else {
            // The same 1002 ms as with nothing queued behind the request: the second send neither
            // restarts nor lengthens the wait.
            QCOMPARE(line, QStringLiteral("No reply within 1002 ms"));
        }
        // The request's own write was told first; how much of the send after
        // it a pseudo-terminal has taken by now (some or all, as the kernel
        // buffers it) is the machine's, not the wait's.
        QVERIFY(writes.count() >= 1);
        QCOMPARE(writes.at(0).at(0).toByteArray(), bytes_of("11 03 00 6B 00 03 76 87"));
    }

    // Follows the send button through a link's life: off before it opens, on while it is open, off
    // again after it closes. Closing while a reply is awaited ends the wait with a message of its
    // own.
    void send_request_works_only_while_a_link_is_open()
    {
        PseudoTerminal device;
        QVERIFY(!device.slave_path.isEmpty());
        SerialTerminal window(offline_update_options());
        ModbusWidget *modbus = window.modbus_widget;
        QVERIFY(!modbus->send_request_button->isEnabled());

        QVERIFY(connect_serial(window, device.slave_path));
        QVERIFY(modbus->send_request_button->isEnabled());
        set_request(modbus, QStringLiteral("Holding Register (0x03)"), 107, 3);
        // Text in the send line that the request must neither send nor clear.
        window.input_box->setText(QStringLiteral("left as it was"));
        modbus->send_request_button->click();
        // The frame alone, with no line ending whatever the send row says.
        QCOMPARE(device.read_bytes(8), bytes_of("11 03 00 6B 00 03 76 87"));
        // The history keeps the frame as text in the same 0x notation that the send line accepts
        // in its Hex mode.
        QCOMPARE(window.history_widget->get_messages(),
                 QStringList{QStringLiteral("0x11 0x03 0x00 0x6B 0x00 0x03 0x76 0x87")});
        QCOMPARE(window.input_box->text(), QStringLiteral("left as it was"));
        QCOMPARE(modbus->reply_status_label->text(), QStringLiteral("Waiting for the reply from slave 17"));

        // Closing the link ends the wait, and sending with it.
        window.connection_widget->connect_button->click();
        // Compared without waiting: the click has to end the wait before it returns.
        QCOMPARE(modbus->reply_status_label->text(), QStringLiteral("Link closed before the reply came"));
        QVERIFY(!modbus->send_request_button->isEnabled());
    }

    void reply_section_sits_beside_the_builder()
    {
        // The widget stands alone here, since its layout depends on neither window nor link.
        ModbusWidget modbus;
        QCOMPARE(modbus.reply_box->title(), QStringLiteral("Reply"));
        QStringList readings;
        for (int i = 0; i < modbus.register_reading_combo->count(); ++i)
            readings << modbus.register_reading_combo->itemText(i);
        // Both the texts and their order are fixed; the register pair test selects its readings by
        // these texts.
        QCOMPARE(readings, QStringList({"16-bit", "32-bit big-endian", "32-bit word-swapped", "32-bit float big-endian",
                                        "32-bit float word-swapped"}));
        QCOMPARE(modbus.reply_table->editTriggers(), QAbstractItemView::NoEditTriggers);
        auto *page = qobject_cast<QHBoxLayout *>(modbus.layout());
        // Each cast or nested layout is checked before it is used, so that a changed layout fails
        // the test and does not crash it through a null pointer.
        QVERIFY(page);
        QCOMPARE(page->count(), 2);
        // The builder's own items, in their order, on the left.
        auto *layout = qobject_cast<QVBoxLayout *>(page->itemAt(0)->layout());
        QVERIFY(layout);
        // The form is a layout and not a widget, so the item is asked for its layout(); a widget()
        // call would give null here.
        QVERIFY(qobject_cast<QFormLayout *>(layout->itemAt(0)->layout()));
        QCOMPARE(layout->itemAt(1)->widget(), modbus.packet_data_text);
        // Item 0 of that row is left open; only the copy button's place as the second item is
        // fixed.
        QCOMPARE(layout->itemAt(2)->layout()->itemAt(1)->widget(), modbus.copy_button);
        QCOMPARE(layout->count(), 3);
        // Beside them the box: the reply's line with the button, the details
        // with the reading, then the values.
        QCOMPARE(page->itemAt(1)->widget(), modbus.reply_box);
        QLayout *box = modbus.reply_box->layout();
        QLayout *reply_row = box->itemAt(0)->layout();
        QVERIFY(reply_row);
        QCOMPARE(reply_row->itemAt(0)->widget(), modbus.reply_status_label);
        QCOMPARE(reply_row->itemAt(1)->widget(), modbus.send_request_button);
        QLayout *details_row = box->itemAt(1)->layout();
        QVERIFY(details_row);
        QCOMPARE(details_row->itemAt(0)->widget(), modbus.reply_details_label);
        QCOMPARE(details_row->itemAt(1)->widget(), modbus.register_reading_combo);
        QCOMPARE(box->itemAt(2)->widget(), modbus.reply_table);
        // With the count fixed as well, a new item in the box has to be added to this test.
        QCOMPARE(box->count(), 3);
    }
};

// Supplies main() with an application object, which widgets cannot do without; the moc output
// follows because the class is declared in this source file.
QTEST_MAIN(ModbusRepliesTest)
#include "test_modbus_replies.moc"
