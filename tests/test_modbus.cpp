/*
 * Checks the Modbus request builder: fields of a ModbusWidget are set or typed into, and the frame
 * it shows as hex text, or emits through packet_updated, is compared with known bytes. A test with
 * a partner named _data runs once per row of that partner's table, and QFETCH reads the row's
 * columns by name. Tests that need a panel build their own, so no state passes between them. The
 * checksum and the function code are also tested without a panel.
 */
#include "panels/modbus_widget.h"
#include "text/modbus_frame.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextEdit>
#include <QtTest>

class ModbusTest : public QObject
{
    Q_OBJECT

private slots:
    void default_frame_shows_from_the_start()
    {
        ModbusWidget panel;
        // Slave 1, function 1, address 0, count 1, then the two CRC bytes. Nothing is set first,
        // so construction alone must fill the text.
        QCOMPARE(panel.packet_data_text->toPlainText(), QStringLiteral("0x01 0x01 0x00 0x00 0x00 0x01 0xFD 0xCA"));
        QVERIFY(panel.packet_data_text->isReadOnly());
    }

    void form_limits_and_item_order()
    {
        ModbusWidget panel;
        QCOMPARE(panel.slave_address_spinbox->minimum(), 1);
        QCOMPARE(panel.slave_address_spinbox->maximum(), 255);
        QCOMPARE(panel.register_address_spinbox->minimum(), 0);
        QCOMPARE(panel.register_address_spinbox->maximum(), 65535);
        QCOMPARE(panel.register_count_spinbox->minimum(), 1);
        QCOMPARE(panel.register_count_spinbox->maximum(), 65535);
        QStringList items;
        for (int i = 0; i < panel.register_type_combo->count(); ++i)
            items << panel.register_type_combo->itemText(i);
        // Input Register comes before Holding Register, so the function code is not the index plus
        // one: index 2 means 4 and index 3 means 3.
        QCOMPARE(items, QStringList({"Coil (0x01)", "Discrete Input (0x02)", "Input Register (0x04)",
                                     "Holding Register (0x03)"}));
        QCOMPARE(panel.register_type_combo->currentIndex(), 0);
    }

    void packet_text_follows_the_fields_data()
    {
        QTest::addColumn<int>("slave");
        QTest::addColumn<QString>("register_type");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("packet_text");
        QTest::newRow("read discrete inputs") << 1 << "Discrete Input (0x02)" << 0 << 1
                                              << "0x01 0x02 0x00 0x00 0x00 0x01 0xB9 0xCA";
        QTest::newRow("read input registers, code 4 from the third item")
            << 1 << "Input Register (0x04)" << 0 << 1 << "0x01 0x04 0x00 0x00 0x00 0x01 0x31 0xCA";
        QTest::newRow("read holding registers, code 3 from the last item")
            << 1 << "Holding Register (0x03)" << 0 << 1 << "0x01 0x03 0x00 0x00 0x00 0x01 0x84 0x0A";
        // 107 is 0x006B and goes out as 0x00 0x6B. The CRC goes the other way, low byte first.
        QTest::newRow("address and count high byte first")
            << 17 << "Holding Register (0x03)" << 107 << 3 << "0x11 0x03 0x00 0x6B 0x00 0x03 0x76 0x87";
        QTest::newRow("largest values accepted")
            << 255 << "Input Register (0x04)" << 65535 << 65535 << "0xFF 0x04 0xFF 0xFF 0xFF 0xFF 0xE4 0x40";
        QTest::newRow("back to the defaults after other values")
            << 1 << "Coil (0x01)" << 0 << 1 << "0x01 0x01 0x00 0x00 0x00 0x01 0xFD 0xCA";
    }
    void packet_text_follows_the_fields()
    {
        QFETCH(int, slave);
        QFETCH(QString, register_type);
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(QString, packet_text);

        ModbusWidget panel;
        // Start every field away from its target so each one must recompute.
        panel.slave_address_spinbox->setValue(slave == 2 ? 3 : 2);
        // A change signal comes only when the value really changes, so a row whose target equals
        // the default would prove nothing without this detour.
        panel.register_type_combo->setCurrentIndex(register_type == "Coil (0x01)" ? 1 : 0);
        panel.register_address_spinbox->setValue(address == 5 ? 6 : 5);
        panel.register_count_spinbox->setValue(count == 5 ? 6 : 5);

        panel.slave_address_spinbox->setValue(slave);
        panel.register_type_combo->setCurrentText(register_type);
        // A combo box that is not editable ignores setCurrentText when no item matches, so a
        // misspelt row would otherwise go on with the wrong type.
        QCOMPARE(panel.register_type_combo->currentText(), register_type);
        panel.register_address_spinbox->setValue(address);
        panel.register_count_spinbox->setValue(count);
        QCOMPARE(panel.packet_data_text->toPlainText(), packet_text);
    }

    void typed_value_recomputes_at_once()
    {
        ModbusWidget panel;
        panel.show();
        panel.slave_address_spinbox->setFocus();
        panel.slave_address_spinbox->selectAll();
        // The first key replaces the selected text, so the value ends at 17 (0x11). No Enter
        // follows, and the frame must be up to date anyway.
        QTest::keyClicks(panel.slave_address_spinbox, "17");
        QCOMPARE(panel.packet_data_text->toPlainText().left(4), QStringLiteral("0x11"));
    }

    void checksum_known_answers_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("checksum");
        QTest::newRow("ASCII 1 to 9") << QByteArray("123456789") << QByteArray("\x37\x4B", 2);
        QTest::newRow("no bytes gives the start value") << QByteArray() << QByteArray("\xFF\xFF", 2);
        // The lengths are given because the data holds zero bytes; without the 6 the array would
        // end after its first two bytes.
        QTest::newRow("default request") << QByteArray("\x01\x01\x00\x00\x00\x01", 6) << QByteArray("\xFD\xCA", 2);
    }
    void checksum_known_answers()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, checksum);
        QCOMPARE(ModbusWidget::calculate_checksum(data), checksum);
        // The panel's static method and the free function must give the same two bytes.
        QCOMPARE(modbus_crc(data), checksum);
    }

    void function_code_from_item_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::newRow("coil") << "Coil (0x01)" << 1;
        QTest::newRow("discrete input") << "Discrete Input (0x02)" << 2;
        QTest::newRow("input register") << "Input Register (0x04)" << 4;
        QTest::newRow("holding register") << "Holding Register (0x03)" << 3;
    }
    void function_code_from_item_text()
    {
        QFETCH(QString, text);
        QFETCH(int, code);
        QCOMPARE(modbus_function_code(text), code);
    }

    void copy_to_send_emits_the_frame_once_and_changes_nothing()
    {
        ModbusWidget panel;
        panel.slave_address_spinbox->setValue(17);
        panel.register_type_combo->setCurrentIndex(3);
        panel.register_address_spinbox->setValue(107);
        panel.register_count_spinbox->setValue(3);
        const QString before = panel.packet_data_text->toPlainText();

        // The spy starts after the fields are set, so signals from the setup are not counted as
        // coming from the click.
        QSignalSpy spy(&panel, &ModbusWidget::packet_updated);
        QTest::mouseClick(panel.copy_button, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray("\x11\x03\x00\x6B\x00\x03\x76\x87", 8));

        QCOMPARE(panel.packet_data_text->toPlainText(), before);
        QCOMPARE(panel.slave_address_spinbox->value(), 17);
        QCOMPARE(panel.register_type_combo->currentIndex(), 3);
        QCOMPARE(panel.register_address_spinbox->value(), 107);
        QCOMPARE(panel.register_count_spinbox->value(), 3);
    }
};

// The macro supplies main() with the application object that widgets need. The moc include after
// it is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(ModbusTest)
#include "test_modbus.moc"
