// The Modbus page as a user sees it in the window: the reply table's room
// and columns, and the fields kept from one run to the next.

#include "app/serial_terminal.h"
#include "panels/modbus_widget.h"
#include "test_support.h"
#include "text/modbus_reply.h"

#include <QComboBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

// A reply of holding registers from address 65000 whose values are the
// widest texts each reading gives: the largest and the most negative
// numbers, floats with all their digits and an exponent; with an odd count
// the last pair lacks its second register.
ModbusReply widest_register_reply(bool odd_count = false)
{
    // Every two words form one 32-bit value: 0x8000, 0x0000 is -2147483648 as a signed number,
    // 0xFF7F, 0xFFFF the most negative finite float. Word-swapped readings take the second
    // register as the high half, so 0x0000, 0x8000 gives -2147483648 there.
    ModbusReply reply;
    reply.outcome = ModbusReply::Outcome::values;
    reply.request = ModbusReadRequest{17, 3, 65000, 21};
    reply.slave = 17;
    reply.function = 3;
    reply.byte_count = 42;
    reply.response_ms = 12;
    const quint16 words[] = {0xFFFF, 0xFFFF, 0x8000, 0x0000, 0xFF7F, 0xFFFF, 0x8080, 0x0001, 0xC2F6, 0xE979,
                             0x0000, 0x8000, 0x7F7F, 0xFFFF, 0xBF9D, 0xF3B6, 0x3EAA, 0xAAAB, 0x1234, 0x5678, 0xFFFF};
    for (const quint16 word : words)
        reply.registers.append(word);
    if (!odd_count)
        reply.registers.removeLast();
    // The count follows the list, so dropping the last word keeps request and reply in agreement:
    // 20 registers and 40 bytes, or 21 and 42 with an odd count.
    reply.request.count = reply.registers.size();
    reply.byte_count = 2 * reply.request.count;
    return reply;
}

ModbusReply coil_reply(int count)
{
    ModbusReply reply;
    reply.outcome = ModbusReply::Outcome::values;
    // Starting at 65535 - count keeps the addresses five digits wide without passing 65535: 2040
    // coils run from 63495 to 65534.
    reply.request = ModbusReadRequest{17, 1, 65535 - count, count};
    reply.slave = 17;
    reply.function = 1;
    // Coils are packed eight to a byte and a partly filled byte counts whole: 9 coils take 2
    // bytes, 2040 take 255.
    reply.byte_count = (count + 7) / 8;
    for (int i = 0; i < count; ++i)
        reply.bits.append(i % 3 == 0);
    return reply;
}

// Rows of the table wholly in view.
int whole_rows_in_view(const QTableView *table)
{
    int rows = 0;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        // The rectangle is in viewport coordinates, so a row scrolled off above has a negative
        // top. QRect::bottom() is the last pixel inside the cell, hence the strict comparison with
        // the height.
        const QRect cell = table->visualRect(table->model()->index(row, 0));
        if (cell.top() >= 0 && cell.bottom() < table->viewport()->height())
            ++rows;
    }
    return rows;
}

// The first cell whose text its column cuts, as "row, column: text"; empty
// when every text fits, with the margins the item delegate draws around it.
QString first_cut_cell(const QTableView *table)
{
    const QFontMetrics metrics(table->font());
    // The delegate pads the text on both sides by the style's focus margin plus one pixel; with a
    // style margin of 2 that makes 6 pixels in all.
    const int margins = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
    const QAbstractItemModel *model = table->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QString text = model->data(model->index(row, column)).toString();
            // A text that fits to the pixel passes. The cell's text is filled in last, so a
            // percent sign in it can't be taken for a placeholder. A table without rows also gives
            // an empty result, so check the row count first.
            if (metrics.horizontalAdvance(text) + margins > table->columnWidth(column))
                return QStringLiteral("%1, %2: %3").arg(row).arg(column).arg(text);
        }
    }
    return QString();
}

int columns_width(const QTableView *table)
{
    // The row header is not counted, which makes the sum comparable with the viewport's width.
    int width = 0;
    for (int column = 0; column < table->model()->columnCount(); ++column)
        width += table->columnWidth(column);
    return width;
}

} // namespace

// Drives the page through its own widgets, either inside a whole terminal window or alone. A slot
// ending in _data supplies the rows for the slot of the same name, whose QFETCH names and types
// must match the columns.
class ModbusPageTest : public SettingsFolderTest
{
    Q_OBJECT


private slots:
    void reply_shows_eight_whole_rows_at_800_by_800_data()
    {
        QTest::addColumn<bool>("bits");
        QTest::addColumn<bool>("odd_count");
        QTest::addColumn<QString>("reading");
        QTest::addColumn<int>("rows");
        // The 32-bit readings join two registers into one row, so 20 registers give 10 rows. With
        // 21, the register left over gets a row of its own: 11.
        QTest::newRow("16-bit") << false << false << "16-bit" << 20;
        QTest::newRow("32-bit big-endian") << false << false << "32-bit big-endian" << 10;
        QTest::newRow("32-bit word-swapped") << false << false << "32-bit word-swapped" << 10;
        QTest::newRow("32-bit float big-endian") << false << false << "32-bit float big-endian" << 10;
        QTest::newRow("32-bit float word-swapped") << false << false << "32-bit float word-swapped" << 10;
        QTest::newRow("16-bit, odd count") << false << true << "16-bit" << 21;
        QTest::newRow("32-bit, a register without its pair") << false << true << "32-bit big-endian" << 11;
        QTest::newRow("float, a register without its pair") << false << true << "32-bit float big-endian" << 11;
        // The byte count of a reply is a single byte, so 255 bytes of 8 coils are the ceiling:
        // 2040.
        QTest::newRow("the most coils a reply holds") << true << false << "16-bit" << 2040;
    }
    void reply_shows_eight_whole_rows_at_800_by_800()
    {
        QFETCH(bool, bits);
        QFETCH(bool, odd_count);
        QFETCH(QString, reading);
        QFETCH(int, rows);
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.resize(800, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A minimum size above 800 in either direction would make the window larger than asked,
        // and the row count below would then prove nothing about this size.
        QCOMPARE(window.size(), QSize(800, 800));
        // The page has to be the current tab, or its table isn't laid out on screen and the
        // geometry can't be measured.
        window.tab_widget->setCurrentWidget(window.modbus_widget);
        ModbusWidget *modbus = window.modbus_widget;
        modbus->register_reading_combo->setCurrentText(reading);
        modbus->show_reply(bits ? coil_reply(rows) : widest_register_reply(odd_count));
        QTableView *table = modbus->reply_table;
        QCOMPARE(table->model()->rowCount(), rows);
        // Layout settles through the event loop, so the row count is polled; the width checks
        // after it rely on that wait.
        QTRY_VERIFY2(whole_rows_in_view(table) >= 8, qPrintable(QString::number(whole_rows_in_view(table))));
        QVERIFY2(first_cut_cell(table).isEmpty(), qPrintable(first_cut_cell(table)));
        // All columns in view at once: no reading hides to the right. The
        // note of a register without its pair may make room for itself.
        if (!odd_count || reading == QLatin1String("16-bit")) {
            QVERIFY(columns_width(table) <= table->viewport()->width());
            QVERIFY(!table->horizontalScrollBar()->isVisible());
        }
    }

    void reply_table_grows_with_the_page()
    {
        ModbusWidget page;
        page.show_reply(widest_register_reply());
        page.resize(800, 372);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTableView *table = page.reply_table;
        QTRY_VERIFY(whole_rows_in_view(table) >= 8);
        // The baseline is taken after the wait above, so it describes a finished layout.
        const int rows_before = whole_rows_in_view(table);
        const int width_before = table->width();
        page.resize(1200, 560);
        // The page gains 400 pixels in width and 188 in height. Waiting for the table to widen
        // shows that the new layout has arrived before the rows are counted again.
        QTRY_VERIFY(table->width() > width_before + 200);
        QVERIFY(whole_rows_in_view(table) >= rows_before + 5);
        // The last column takes what the contents leave.
        QCOMPARE(columns_width(table), table->viewport()->width());
        QVERIFY(first_cut_cell(table).isEmpty());
    }

    void fields_are_remembered_across_a_restart()
    {
        {
            // This block ends the first window's life before the second is built, so the second
            // can get the values only from what was stored.
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            ModbusWidget *modbus = window.modbus_widget;
            // A fresh store: the defaults and their frame.
            QCOMPARE(modbus->slave_address_spinbox->value(), 1);
            QCOMPARE(modbus->register_type_combo->currentText(), QStringLiteral("Coil (0x01)"));
            QCOMPARE(modbus->register_address_spinbox->value(), 0);
            QCOMPARE(modbus->register_count_spinbox->value(), 1);
            QCOMPARE(modbus->register_reading_combo->currentText(), QStringLiteral("16-bit"));
            // Slave 1, function 1, address 0 and count 1 as two bytes each, high byte first, then
            // the CRC with its low byte first.
            QCOMPARE(modbus->packet_data_text->toPlainText(), QStringLiteral("0x01 0x01 0x00 0x00 0x00 0x01 0xFD 0xCA"));
            modbus->slave_address_spinbox->setValue(17);
            modbus->register_type_combo->setCurrentText(QStringLiteral("Holding Register (0x03)"));
            modbus->register_address_spinbox->setValue(107);
            modbus->register_count_spinbox->setValue(3);
            modbus->register_reading_combo->setCurrentText(QStringLiteral("32-bit float word-swapped"));
        }
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        ModbusWidget *modbus = window.modbus_widget;
        QCOMPARE(modbus->slave_address_spinbox->value(), 17);
        QCOMPARE(modbus->register_type_combo->currentText(), QStringLiteral("Holding Register (0x03)"));
        QCOMPARE(modbus->register_address_spinbox->value(), 107);
        QCOMPARE(modbus->register_count_spinbox->value(), 3);
        QCOMPARE(modbus->register_reading_combo->currentText(), QStringLiteral("32-bit float word-swapped"));
        // The frame must follow the restored fields as well: 17 is 0x11, 107 is 0x00 0x6B and 3 is
        // 0x00 0x03.
        QCOMPARE(modbus->packet_data_text->toPlainText(), QStringLiteral("0x11 0x03 0x00 0x6B 0x00 0x03 0x76 0x87"));
    }

    void garbage_fields_read_as_the_defaults_data()
    {
        // QVariant columns let a row hold values of the wrong type, such as a number or a list
        // where a text belongs.
        QTest::addColumn<QVariant>("slave");
        QTest::addColumn<QVariant>("type");
        QTest::addColumn<QVariant>("address");
        QTest::addColumn<QVariant>("count");
        QTest::addColumn<QVariant>("reading");
        // The numbers lie just outside their ranges: 256 doesn't fit the one-byte slave address,
        // 65536 doesn't fit a 16-bit register address, and a count of 0 asks for nothing.
        QTest::newRow("beyond the ranges") << QVariant("256") << QVariant("Coil (0x05)") << QVariant("65536")
                                           << QVariant("0") << QVariant("64-bit");
        // The stored list starts with a valid reading, yet the default must come from rejecting
        // the list, not from taking its first entry.
        QTest::newRow("not numbers") << QVariant("seventeen") << QVariant(3) << QVariant("0x10") << QVariant("1.5")
                                     << QVariant(QStringList{"16-bit", "32-bit big-endian"});
        QTest::newRow("broadcast and negatives") << QVariant("0") << QVariant(QString()) << QVariant("-1")
                                                 << QVariant("-3") << QVariant(QVariantList{1});
    }
    void garbage_fields_read_as_the_defaults()
    {
        QFETCH(QVariant, slave);
        QFETCH(QVariant, type);
        QFETCH(QVariant, address);
        QFETCH(QVariant, count);
        QFETCH(QVariant, reading);
        {
            // Leaving this block destroys the QSettings object, which writes its pending changes
            // before the window is built.
            QSettings settings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
            // Group and keys must stay those the page reads. Under other names the garbage would
            // go unseen and the defaults would pass without being tested.
            settings.beginGroup(QStringLiteral("remembered/modbus"));
            settings.setValue(QStringLiteral("slave_address"), slave);
            settings.setValue(QStringLiteral("register_type"), type);
            settings.setValue(QStringLiteral("register_address"), address);
            settings.setValue(QStringLiteral("register_count"), count);
            settings.setValue(QStringLiteral("register_reading"), reading);
        }
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        ModbusWidget *modbus = window.modbus_widget;
        QCOMPARE(modbus->slave_address_spinbox->value(), 1);
        QCOMPARE(modbus->register_type_combo->currentText(), QStringLiteral("Coil (0x01)"));
        QCOMPARE(modbus->register_address_spinbox->value(), 0);
        QCOMPARE(modbus->register_count_spinbox->value(), 1);
        QCOMPARE(modbus->register_reading_combo->currentText(), QStringLiteral("16-bit"));
        QCOMPARE(modbus->packet_data_text->toPlainText(), QStringLiteral("0x01 0x01 0x00 0x00 0x00 0x01 0xFD 0xCA"));
    }
};

// Widgets need the QApplication this macro creates. The moc file is included after it because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(ModbusPageTest)
#include "test_modbus_page.moc"
