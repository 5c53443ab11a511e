/*
 * Drives the real window against a Modbus slave on a serial link. Each data row has the Modbus
 * panel build a request, copies it into the input box, sends it and waits for the slave's answer
 * in the hex log. The slave's tables are filled before it starts and hold the same values for
 * every row; the row's register type, address and count decide which part is read. The window must
 * be connected before anything is sent, and the slave's own record of requests is compared
 * afterwards.
 */
#include "logs/log_view.h"
#include "app/serial_terminal.h"
#include "panels/connection_widget.h"
#include "panels/history_widget.h"
#include "panels/modbus_widget.h"
#include "test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "modbus_slave.h"

namespace {

QByteArray bytes_of(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// The hex log shows each received chunk as one line of byte values; an
// answer may come in more than one chunk, so the lines are joined.
QByteArray hex_log_bytes(const SerialTerminal &window)
{
    QString text = window.hex_box->to_plain_text();
    text.remove(QLatin1Char('\t')).remove(QLatin1Char('\n'));
    return QByteArray::fromHex(text.toLatin1());
}

} // namespace

class ModbusSlaveTest : public SettingsFolderTest
{
    Q_OBJECT


private slots:
    void slave_answers_the_built_request_data()
    {
        QTest::addColumn<QString>("register_type");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");

        // Frames are address (17 is 11 in hex), function, data, then a CRC with its low byte
        // first. Coils pack lowest bit first: 1,0,1,1,0,0,1,1 gives 1 + 4 + 8 + 64 + 128 = 205,
        // which is CD.
        QTest::newRow("read coils") << "Coil (0x01)" << 0 << 8 << bytes_of("11 01 00 00 00 08 3F 5C")
                                    << bytes_of("11 01 01 CD 94 DD");
        // Inputs 2 to 4 hold 1, 1, 0, so the data byte is 1 + 2 = 3 and its five unused high bits
        // stay zero.
        QTest::newRow("read discrete inputs") << "Discrete Input (0x02)" << 2 << 3
                                              << bytes_of("11 02 00 02 00 03 9B 5B") << bytes_of("11 02 01 03 E5 49");
        // The answer holds a line feed, so the serial link may hand it over
        // in two chunks.
        QTest::newRow("read input registers") << "Input Register (0x04)" << 8 << 1
                                              << bytes_of("11 04 00 08 00 01 B2 98") << bytes_of("11 04 02 00 0A F8 F4");
        QTest::newRow("read holding registers") << "Holding Register (0x03)" << 107 << 3
                                                << bytes_of("11 03 00 6B 00 03 76 87")
                                                << bytes_of("11 03 06 02 2B 00 00 00 64 C8 BA");
    }
    void slave_answers_the_built_request()
    {
        QFETCH(QString, register_type);
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);

        ModbusSlave slave(17);
        QVERIFY(slave.ready);
        const uint8_t coils[8] = {1, 0, 1, 1, 0, 0, 1, 1};
        std::copy(coils, coils + 8, slave.mapping->tab_bits);
        const uint8_t inputs[3] = {1, 1, 0};
        // Shifted by 2 to match the row that reads from address 2.
        std::copy(inputs, inputs + 3, slave.mapping->tab_input_bits + 2);
        slave.mapping->tab_input_registers[8] = 0x000A;
        slave.mapping->tab_registers[107] = 0x022B;
        slave.mapping->tab_registers[108] = 0x0000;
        slave.mapping->tab_registers[109] = 0x0064;
        slave.start();

        SerialTerminal window(offline_update_options());
        ConnectionWidget *panel = window.connection_widget;
        panel->serial_radio->click();
        // Appended by hand and then chosen as the last item, so the ports this machine happens to
        // have do not matter.
        panel->com_combo->addItem(slave.path);
        panel->com_combo->setCurrentIndex(panel->com_combo->count() - 1);
        panel->connect_button->click();
        QTRY_COMPARE(panel->status_label->text(), QStringLiteral("Status: Connected to serial port"));

        ModbusWidget *modbus = window.modbus_widget;
        modbus->slave_address_spinbox->setValue(17);
        modbus->register_type_combo->setCurrentText(register_type);
        // A combo box that is not editable ignores a text it does not list, so a misspelt row
        // would otherwise test the wrong type.
        QCOMPARE(modbus->register_type_combo->currentText(), register_type);
        modbus->register_address_spinbox->setValue(address);
        modbus->register_count_spinbox->setValue(count);
        modbus->copy_button->click();
        QCOMPARE(window.input_box->text(), modbus->packet_data_text->toPlainText());

        window.data_type_combo->setCurrentText(QStringLiteral("Hex"));
        // Line end bytes would follow the CRC and make the frame differ from the row's request.
        window.line_ending_combo->setCurrentText(QStringLiteral("No Line End"));
        window.send_button->click();

        QTRY_COMPARE(hex_log_bytes(window), answer);
        QCOMPARE(slave.requests(), QList<QByteArray>{request});
        QCOMPARE(slave.failures(), 0);
        QCOMPARE(window.history_widget->get_messages(), QStringList{window.input_box->text()});

        panel->connect_button->click();
        // Compared without waiting, unlike connecting: the click itself must have changed the
        // status.
        QCOMPARE(panel->status_label->text(), QStringLiteral("Status: Disconnected from serial port"));
    }
};

QTEST_MAIN(ModbusSlaveTest)
#include "test_modbus_slave.moc"
