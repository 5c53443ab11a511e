/*
 * Drives the terminal window against a Modbus slave on a serial device and checks what comes of
 * writing to the slave and of polling it. Requests are set up in the window's own Modbus fields
 * and go out by the send button or the poll box; the outcome is then read from the reply labels,
 * the slave's tables, the chart and the history. The test that needs a damaged reply and a
 * vanishing device plays the device itself on a pseudo-terminal. Building a frame from the fields
 * and restoring the fields in a second window are checked with no device at all. Where a slave is
 * used, it is started before the window connects to it.
 */
#include "app/serial_terminal.h"
#include "panels/chart_widget.h"
#include "panels/connection_widget.h"
#include "panels/history_widget.h"
#include "panels/modbus_reply_model.h"
#include "panels/modbus_widget.h"
#include "session/modbus_reply_watcher.h"
#include "session/terminal_session.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QtTest>

#include "link_peers.h"
#include "modbus_slave.h"
#include "window_links.h"

namespace {

// 17 is 0x11, the first byte of the frames spelled out below.
constexpr int slave_id = 17;

using Values = QVector<quint16>;

// The slave's table of the write's kind, from `address` on.
Values table_values(const ModbusSlave &slave, bool coils, int address, int count)
{
    // Coils and registers both end up as quint16, so one expected list serves either table: a coil
    // that is on reads as 1.
    Values values;
    for (int i = 0; i < count; ++i)
        values.append(coils ? slave.mapping->tab_bits[address + i] : slave.mapping->tab_registers[address + i]);
    return values;
}

// Gives each table a known start that the writes below can be told from. Odd coils are on, even
// ones off. Registers rise by 523 from 7 and wrap at 16 bits: register 7 holds 3668, register 126
// holds 65905 - 65536 = 369.
void fill_tables(ModbusSlave &slave)
{
    for (int i = 0; i < 16; ++i)
        slave.mapping->tab_bits[i] = i % 2;
    for (int i = 0; i < 200; ++i)
        slave.mapping->tab_registers[i] = quint16(i * 523 + 7);
}

// Fills the fields for a write but sends nothing. A combo box that is not editable keeps its old
// item when asked for a text it does not have, so the comparison catches a misspelled function. A
// failed QCOMPARE returns from this helper alone; the calling test runs on, already marked as
// failed.
void set_write(ModbusWidget *modbus, const QString &function, int address, const QString &values)
{
    modbus->slave_address_spinbox->setValue(slave_id);
    modbus->function_combo->setCurrentText(function);
    QCOMPARE(modbus->function_combo->currentText(), function);
    modbus->register_address_spinbox->setValue(address);
    modbus->write_values_edit->setText(values);
}

// Takes the slave as a parameter, unlike set_write, because one of the poll tests has to address a
// slave that is not there.
void set_read(ModbusWidget *modbus, int slave, int address, int count)
{
    modbus->slave_address_spinbox->setValue(slave);
    modbus->function_combo->setCurrentText(QStringLiteral("Read"));
    modbus->register_type_combo->setCurrentText(QStringLiteral("Holding Register (0x03)"));
    modbus->register_address_spinbox->setValue(address);
    modbus->register_count_spinbox->setValue(count);
}

} // namespace

// Qt Test runs a slot whose name ends in _data first, then the slot of the same name without it
// once per row. Tests share no objects: whatever device a test uses is declared ahead of its
// window, so the window is destroyed before the device it is connected to.
class ModbusPollTest : public SettingsFolderTest
{
    Q_OBJECT

private slots:
    void writes_change_the_slave_table_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("values");
        QTest::addColumn<bool>("coils");
        QTest::addColumn<Values>("written");
        QTest::addColumn<QString>("details");

        QTest::newRow("single coil on") << "Write Single Coil (0x05)" << 4 << "on" << true << Values{1}
                                        << "Slave 17, function 0x05: coil 4 set to on";
        // Coil 5 is odd and so starts on; only then does writing "0" leave a trace in the table.
        QTest::newRow("single coil off") << "Write Single Coil (0x05)" << 5 << "0" << true << Values{0}
                                         << "Slave 17, function 0x05: coil 5 set to off";
        QTest::newRow("single register") << "Write Single Register (0x06)" << 7 << "0x1234" << false
                                         << Values{0x1234} << "Slave 17, function 0x06: register 7 set to 4660";
        // Mixes digits with on and off, separated by spaces. Nine coils take a second data byte in
        // the frame, so the packing has to go past a byte's end.
        QTest::newRow("multiple coils") << "Write Multiple Coils (0x0F)" << 3 << "1 1 off on 0 0 1 1 1" << true
                                        << Values{1, 1, 0, 1, 0, 0, 1, 1, 1}
                                        << "Slave 17, function 0x0F: 9 coils written from address 3";
        // Commas as separators, decimal and hex side by side, and 65535 as the largest value a
        // register holds.
        QTest::newRow("multiple registers") << "Write Multiple Registers (0x10)" << 100 << "1, 2, 65535, 0x0A0B"
                                            << false << Values{1, 2, 65535, 0x0A0B}
                                            << "Slave 17, function 0x10: 4 registers written from address 100";
    }
    void writes_change_the_slave_table()
    {
        QFETCH(QString, function);
        QFETCH(int, address);
        QFETCH(QString, values);
        QFETCH(bool, coils);
        QFETCH(Values, written);
        QFETCH(QString, details);

        ModbusSlave slave(slave_id);
        QVERIFY(slave.ready);
        fill_tables(slave);
        // The table must differ from the expected values beforehand, or the comparison at the end
        // would pass without any write.
        QVERIFY(table_values(slave, coils, address, written.size()) != written);
        slave.start();

        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial(window, slave.path));
        ModbusWidget *modbus = window.modbus_widget;
        set_write(modbus, function, address, values);
        // A write takes its count from the values typed, so the count field is off while the
        // values field is on.
        QVERIFY(!modbus->register_count_spinbox->isEnabled());
        QVERIFY(modbus->write_values_edit->isEnabled());
        // Read before the click, to be compared with the history entry at the end.
        const QString frame = modbus->packet_data_text->toPlainText();
        QVERIFY(!frame.isEmpty());
        modbus->send_request_button->click();

        // Waits for the confirmation while events are processed. The table is looked at after
        // that, since a look right after the click could still find the old values.
        QTRY_COMPARE(modbus->reply_details_label->text(), details);
        QVERIFY2(modbus->reply_status_label->text().startsWith(QStringLiteral("Write confirmed by slave 17 in ")),
                 qPrintable(modbus->reply_status_label->text()));
        QCOMPARE(table_values(slave, coils, address, written.size()), written);
        QCOMPARE(slave.requests().size(), 1);
        QCOMPARE(slave.failures(), 0);
        // Sent like any request: kept in the history.
        QCOMPARE(window.history_widget->get_messages(), QStringList{frame});
    }

    // An exception reply carries the function code with its top bit set: 0x06 becomes 0x86, 0x0F
    // becomes 0x8F, 0x10 becomes 0x90. The two multiple writes start inside the table and end
    // outside it: coils 14 and 15 exist but 16 does not, register 199 exists but 200 does not.
    void writes_the_slave_refuses_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("values");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("details");

        QTest::newRow("register past the table") << "Write Single Register (0x06)" << 500 << "1"
                                                 << "Illegal Data Address"
                                                 << "Slave 17, function 0x86: exception code 02";
        QTest::newRow("coils past the table") << "Write Multiple Coils (0x0F)" << 14 << "1 1 1" << "Illegal Data Address"
                                              << "Slave 17, function 0x8F: exception code 02";
        QTest::newRow("registers past the table") << "Write Multiple Registers (0x10)" << 199 << "5 6"
                                                  << "Illegal Data Address"
                                                  << "Slave 17, function 0x90: exception code 02";
    }
    void writes_the_slave_refuses()
    {
        QFETCH(QString, function);
        QFETCH(int, address);
        QFETCH(QString, values);
        QFETCH(QString, summary);
        QFETCH(QString, details);

        ModbusSlave slave(slave_id);
        QVERIFY(slave.ready);
        fill_tables(slave);
        // Both tables are copied whole, so that a partial write, or one to the wrong table, shows
        // up afterwards.
        const Values coils_before = table_values(slave, true, 0, 16);
        const Values registers_before = table_values(slave, false, 0, 200);
        slave.start();

        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial(window, slave.path));
        ModbusWidget *modbus = window.modbus_widget;
        set_write(modbus, function, address, values);
        modbus->send_request_button->click();

        // Only the status line is waited for. The details and the empty value table are compared
        // at once, so the widget must have them in place by the time events return here.
        QTRY_COMPARE(modbus->reply_status_label->text(), summary);
        QCOMPARE(modbus->reply_details_label->text(), details);
        QCOMPARE(modbus->reply_model->rowCount(), 0);
        QCOMPARE(table_values(slave, true, 0, 16), coils_before);
        QCOMPARE(table_values(slave, false, 0, 200), registers_before);
    }

    // Uses the widget alone, without window or link, since building a frame needs neither. Two
    // values for a single-register write give no frame: the packet field is empty, a placeholder
    // text stands in it, and the copy button emits nothing.
    void values_that_do_not_suit_build_no_request()
    {
        ModbusWidget modbus;
        set_write(&modbus, QStringLiteral("Write Single Register (0x06)"), 1, QStringLiteral("1 2"));
        QCOMPARE(modbus.packet_data_text->toPlainText(), QString());
        QVERIFY(!modbus.packet_data_text->placeholderText().isEmpty());
        QSignalSpy copied(&modbus, &ModbusWidget::packet_updated);
        modbus.copy_button->click();
        QCOMPARE(copied.count(), 0);
        modbus.write_values_edit->setText(QStringLiteral("0x2A"));
        // Slave 17, function 6, address 1, value 0x2A = 42, then the two CRC bytes.
        QCOMPARE(modbus.packet_data_text->toPlainText(), QStringLiteral("0x11 0x06 0x00 0x01 0x00 0x2A 0x5B 0x45"));
        QVERIFY(modbus.packet_data_text->placeholderText().isEmpty());
        // Back to reading: the read request of the fields, as before.
        modbus.function_combo->setCurrentText(QStringLiteral("Read"));
        QVERIFY(modbus.register_count_spinbox->isEnabled());
        QVERIFY(!modbus.write_values_edit->isEnabled());
        // The address 1 entered for the write stays. The register type and the count were never
        // touched, so the frame asks for the starting ones: function 1 and a count of 1.
        QCOMPARE(modbus.packet_data_text->toPlainText(), QStringLiteral("0x11 0x01 0x00 0x01 0x00 0x01 0xAE 0x9A"));
    }

    // Follows a poll from the fields to the chart: one reply adds one row, and each register read
    // has a column of its own. It then checks that disconnecting unticks the box and that nothing
    // more is sent.
    void poll_is_plotted_until_disconnect()
    {
        ModbusSlave slave(slave_id);
        QVERIFY(slave.ready);
        fill_tables(slave);
        slave.start();

        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial(window, slave.path));
        ModbusWidget *modbus = window.modbus_widget;
        QVERIFY(!modbus->poll_checkbox->isChecked());
        QCOMPARE(modbus->poll_checkbox->text(), QStringLiteral("Poll every"));
        QCOMPARE(modbus->poll_interval_spinbox->suffix(), QStringLiteral(" ms"));
        set_read(modbus, slave_id, 10, 3);
        modbus->poll_interval_spinbox->setValue(20);
        modbus->poll_checkbox->setChecked(true);

        // A reference to the chart's live store, so its row count grows while the next line waits
        // and lets events run.
        const ChartPointStore &store = window.chart_widget->stored_points();
        QTRY_VERIFY(store.row_count() >= 5);
        QCOMPARE(window.chart_widget->column_names(), (QStringList{"reg 10", "reg 11", "reg 12"}));
        // The columns are registers 10 to 12, filled with 5237, 5760 and 6283; as nobody writes to
        // the slave, each poll has to bring the same three values.
        for (qint64 row = 0; row < store.row_count(); ++row) {
            for (int column = 0; column < 3; ++column)
                QCOMPARE(store.value(column, row), double(slave.mapping->tab_registers[10 + column]));
        }
        QCOMPARE(modbus->misses_label->text(), QStringLiteral("Misses: 0"));
        // Qt calls a child visible only when its parents are shown too, so a hidden page leaves
        // this open.
        QVERIFY(modbus->misses_label->isVisible() || !modbus->isVisible());
        // Polls are sends like any other, but not kept in the history.
        QVERIFY(window.history_widget->get_messages().isEmpty());

        window.connection_widget->connect_button->click();
        QCOMPARE(window.connection_widget->status_label->text(), QStringLiteral("Status: Disconnected from serial port"));
        QVERIFY(!modbus->poll_checkbox->isChecked());
        // Counted after the disconnect. The 100 ms that follow are five poll intervals, enough for
        // a timer left running to show itself.
        const int requests = slave.requests().size();
        QSignalSpy polls(modbus, &ModbusWidget::poll_requested);
        QTest::qWait(100);
        QCOMPARE(polls.count(), 0);
        QCOMPARE(slave.requests().size(), requests);
        QCOMPARE(slave.failures(), 0);
    }

    // Two ways to miss: register 500 is past the table and brings an exception, and slave 5 does
    // not exist, so nothing answers.
    void poll_misses_are_counted_data()
    {
        QTest::addColumn<int>("slave_address");
        QTest::addColumn<int>("address");
        QTest::newRow("exception") << slave_id << 500;
        QTest::newRow("no reply") << 5 << 0;
    }
    void poll_misses_are_counted()
    {
        QFETCH(int, slave_address);
        QFETCH(int, address);

        ModbusSlave slave(slave_id);
        QVERIFY(slave.ready);
        slave.start();
        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial(window, slave.path));
        ModbusWidget *modbus = window.modbus_widget;
        set_read(modbus, slave_address, address, 1);
        modbus->poll_interval_spinbox->setValue(20);
        modbus->poll_checkbox->setChecked(true);
        // A poll without reply counts as missed once its wait has run out, far longer than the 20
        // ms interval, so two misses get up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(modbus->poll_misses() >= 2, 10000);
        QCOMPARE(modbus->misses_label->text(), QStringLiteral("Misses: %1").arg(modbus->poll_misses()));
        // A miss leaves no row in the chart, not even an empty one.
        QCOMPARE(window.chart_widget->stored_points().row_count(), qint64(0));
        modbus->poll_checkbox->setChecked(false);
    }

    void poll_counts_a_crc_error_and_stops_when_the_link_is_lost()
    {
        PseudoTerminal device;
        QVERIFY(!device.slave_path.isEmpty());
        SerialTerminal window(offline_update_options());
        QVERIFY(connect_serial(window, device.slave_path));
        ModbusWidget *modbus = window.modbus_widget;
        set_read(modbus, slave_id, 107, 1);
        QSignalSpy replies(window.session->modbus_replies(), &ModbusReplyWatcher::reply_decoded);
        modbus->poll_interval_spinbox->setValue(20);
        modbus->poll_checkbox->setChecked(true);
        // The first poll, answered with a damaged reply.
        QCOMPARE(device.read_bytes(8), QByteArray::fromHex("11 03 00 6B 00 01 F7 46"));
        // Well formed up to the CRC: slave 17, function 3, two data bytes holding 0x022B. The two
        // zero bytes in the CRC's place are what is wrong, so the outcome must be a CRC error and
        // not a short reply.
        QVERIFY(device.write_all(QByteArray::fromHex("11 03 02 02 2B 00 00")));
        QTRY_COMPARE(modbus->misses_label->text(), QStringLiteral("Misses: 1"));
        QCOMPARE(replies.count(), 1);
        QCOMPARE(replies.at(0).at(0).value<ModbusReply>().outcome, ModbusReply::Outcome::crc_error);
        // The next poll follows; then the device goes away.
        QCOMPARE(device.read_bytes(8), QByteArray::fromHex("11 03 00 6B 00 01 F7 46"));
        // The device vanishes while the second poll is still unanswered. Unlike in the disconnect
        // test nobody clicks a button, so the window has to notice the loss and untick the box
        // itself.
        device.close_master();
        QTRY_VERIFY(!modbus->poll_checkbox->isChecked());
        // A poll cut short by the link is no miss.
        QCOMPARE(modbus->misses_label->text(), QStringLiteral("Misses: 1"));
    }

    void write_and_poll_fields_are_remembered()
    {
        {
            // The inner block destroys this window before the next one is built; the second can
            // know the values only from the settings store.
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            ModbusWidget *modbus = window.modbus_widget;
            // A fresh store: reading once, as the page always did.
            QCOMPARE(modbus->function_combo->currentText(), QStringLiteral("Read"));
            QCOMPARE(modbus->write_values_edit->text(), QString());
            QVERIFY(!modbus->poll_checkbox->isChecked());
            QCOMPARE(modbus->poll_interval_spinbox->value(), 1000);
            // isVisibleTo asks whether the label would show if the page did, so the answer does
            // not depend on the window being shown.
            QVERIFY(!modbus->misses_label->isVisibleTo(modbus));
            set_write(modbus, QStringLiteral("Write Multiple Registers (0x10)"), 3, QStringLiteral("7, 8"));
            modbus->poll_interval_spinbox->setValue(100);
            modbus->poll_checkbox->setChecked(true);
        }
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        ModbusWidget *modbus = window.modbus_widget;
        QCOMPARE(modbus->function_combo->currentText(), QStringLiteral("Write Multiple Registers (0x10)"));
        QCOMPARE(modbus->write_values_edit->text(), QStringLiteral("7, 8"));
        QCOMPARE(modbus->poll_interval_spinbox->value(), 100);
        QVERIFY(modbus->poll_checkbox->isChecked());
        // The frame is built anew from the restored fields: slave 17, function 0x10, address 3,
        // two registers, four data bytes, the values 7 and 8, CRC. It thus covers the slave and
        // register addresses too, which are not compared on their own.
        QCOMPARE(modbus->packet_data_text->toPlainText(),
                 QStringLiteral("0x11 0x10 0x00 0x03 0x00 0x02 0x04 0x00 0x07 0x00 0x08 0x57 0x7D"));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ModbusPollTest)
#include "test_modbus_poll.moc"
