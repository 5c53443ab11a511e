// Ports beyond the system's list, flow control and the modem-line buttons'
// look, through the real window and pseudo-terminals.

#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "links/serial_thread.h"
#include "logs/log_view.h"
#include "panels/connection_widget.h"
#include "panels/line_button.h"
#include "test_support.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QtTest>

#include "link_peers.h"
#include "window_links.h"

#include <termios.h>

#include <memory>

namespace {

// The texts come in list order with duplicates kept, so comparing whole lists also catches a port
// listed twice.
QStringList items_of(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// Asks for `name` through "Open Port by Name…" in the Connection menu, as a
// user types it into the dialog.
bool open_port_by_name(SerialTerminal &window, const QString &name)
{
    // Stays null when the menu or the entry is missing, which makes the helper return false like a
    // disabled entry does.
    QAction *entry = nullptr;
    for (QAction *menu_action : window.menuBar()->actions()) {
        if (menu_action->text() != QLatin1String("&Connection"))
            continue;
        for (QAction *action : menu_action->menu()->actions()) {
            if (action->text() == QStringLiteral("Open Port by Name\u2026"))
                entry = action;
        }
    }
    if (!entry || !entry->isEnabled())
        return false;
    entry->trigger();
    // Looked up right after trigger() returns, so the entry has to open its dialog without
    // blocking. A dialog run with exec() would hold the call above until it closed.
    auto *dialog = window.findChild<QInputDialog *>(QStringLiteral("port_name_dialog"));
    if (!dialog || !dialog->isVisible())
        return false;
    auto *line = dialog->findChild<QLineEdit *>();
    if (!line)
        return false;
    // Typing then replaces whatever text the dialog started with.
    line->selectAll();
    QTest::keyClicks(line, name);
    QTest::keyClick(line, Qt::Key_Return);
    // True says only that the name was entered; whether the port was listed or can be opened is
    // for the caller to check.
    return true;
}

// Reads the store anew on each call. The result is an invalid QVariant when the key is absent,
// which the tests use to tell that nothing is remembered.
QVariant stored_named_ports()
{
    QSettings store(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
    return store.value(QStringLiteral("remembered/named_ports"));
}

// Waits until the text log's paragraphs read `lines`.
bool text_log_shows(const SerialTerminal &window, const QStringList &lines)
{
    // The whole list must match, including the empty paragraph that follows a line end: "ok" and a
    // line feed read as "ok" and an empty text. Returns false when the wait runs out.
    return QTest::qWaitFor([&] {
        QStringList shown;
        for (qint64 paragraph = 0; paragraph < window.text_box->paragraph_count(); ++paragraph)
            shown << window.text_box->paragraph_text(paragraph);
        return shown == lines;
    });
}

// The colour in the middle of a button's left padding, away from its text
// and its rounded corners, as drawn.
QColor padding_colour(QPushButton *button)
{
    // grab() draws the button in its present state, so a change of enabled or checked shows
    // without waiting for a repaint.
    const QImage image = button->grab().toImage();
    return image.pixelColor(QPoint(8, image.height() / 2));
}

} // namespace

// A pseudo-terminal plays the device: the window opens its slave path, or a link to it, and the
// test talks to it from the other end. Tests of what is remembered destroy one window before
// building the next, so the second can learn the choice only from the settings store.
class PortsTest : public SettingsFolderTest
{
    Q_OBJECT


private slots:
    void port_by_name_opens_what_the_list_does_not_show()
    {
        PseudoTerminal device;
        QVERIFY(!device.slave_path.isEmpty());
        // A /dev/serial/by-id/… name is a link of this kind.
        const QString link = store->file_path(QStringLiteral("usb-Orvandel_Bridge_0042-if00-port0"));
        QVERIFY(QFile::link(device.slave_path, link));
        // Without this the test would prove nothing, since the port could be chosen from the list
        // anyway.
        QVERIFY(!SerialThread::available_ports().contains(link));

        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ConnectionWidget *panel = window.connection_widget;
        // From the TCP settings too: the name is a serial port's.
        panel->tcp_radio->click();
        // Taken before the name is entered, as the baseline: the named port must come after the
        // system's ports and leave them unchanged.
        const QStringList system_ports = items_of(panel->com_combo);
        // The spaces around the name must be trimmed, because the bare link is what the list is
        // compared with below.
        QVERIFY(open_port_by_name(window, QStringLiteral("  ") + link + QStringLiteral(" ")));
        QVERIFY(panel->serial_radio->isChecked());
        QCOMPARE(items_of(panel->com_combo), system_ports + QStringList{link});
        QCOMPARE(panel->com_combo->currentText(), link);

        QVERIFY(click_connect_and_wait(panel, QStringLiteral("Connected to serial port")));
        // Nothing else is opened by name while the link is open.
        QVERIFY(!panel->open_port_by_name_action->isEnabled());
        QVERIFY(device.write_all("from the device\r\n"));
        // The carriage return and line feed count as one line end, so just one empty paragraph
        // follows the text.
        QVERIFY(text_log_shows(window, {QStringLiteral("from the device"), QString()}));
        window.input_box->setText(QStringLiteral("to the device"));
        window.line_ending_combo->setCurrentText(QStringLiteral("LF"));
        window.send_button->click();
        // Thirteen characters and the chosen LF make 14 bytes. A terminal that turned LF into CR
        // LF on output would fail here, as the fourteenth byte would be the CR.
        QCOMPARE(device.read_bytes(14), QByteArray("to the device\n"));
        panel->connect_button->click();
        QVERIFY(panel->open_port_by_name_action->isEnabled());
        // toString() gives the text of a single string or of a list with exactly one string, and
        // an empty text for a longer list, so this also shows that no second name was stored.
        QCOMPARE(stored_named_ports().toString(), link);
    }

    void named_port_is_kept_while_it_exists_data()
    {
        QTest::addColumn<bool>("still_there");
        QTest::newRow("link still there: listed again") << true;
        QTest::newRow("link gone: forgotten") << false;
    }
    void named_port_is_kept_while_it_exists()
    {
        QFETCH(bool, still_there);
        PseudoTerminal device;
        const QString link = store->file_path(QStringLiteral("ttyBridge"));
        QVERIFY(QFile::link(device.slave_path, link));
        {
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            QVERIFY(open_port_by_name(window, link));
            // The name is used for a working connection first, so that there is something
            // remembered for the second window to find.
            QVERIFY(click_connect_and_wait(window.connection_widget, QStringLiteral("Connected to serial port")));
        }
        // Only the link goes. The pseudo-terminal behind it stays open, so what is tested is
        // whether the name still exists, not whether the device does.
        if (!still_there)
            QVERIFY(QFile::remove(link));

        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        ConnectionWidget *panel = window.connection_widget;
        const QStringList system_ports = SerialThread::available_ports();
        if (still_there) {
            QCOMPARE(items_of(panel->com_combo), system_ports + QStringList{link});
            // The last link's port is chosen again, as any listed port is.
            QCOMPARE(panel->com_combo->currentText(), link);
            // Until it goes: the next refresh drops it.
            QVERIFY(QFile::remove(link));
            // Refreshing has to check the named ports again, not just ask the system for its list.
            panel->refresh_button->click();
        }
        // Both rows end in the same state by different ways: a link gone before the start is
        // dropped while the window is built, the other one by the refresh.
        QCOMPARE(items_of(panel->com_combo), system_ports);
        // The key itself must be gone; an empty list left in the store would still be a valid
        // value.
        QVERIFY(!stored_named_ports().isValid());
    }

    void name_that_leads_nowhere_is_tried_but_not_kept()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        ConnectionWidget *panel = window.connection_widget;
        // A path in the test's own folder where nothing is ever created.
        const QString missing = store->file_path(QStringLiteral("ttyNothing"));
        QVERIFY(open_port_by_name(window, missing));
        // Entering a name does not check that it exists; the failure comes only when connecting.
        QCOMPARE(panel->com_combo->currentText(), missing);
        // Set up before the click, so that a status sent during the click is caught too.
        QSignalSpy statuses(panel->link_session, &LinkSession::status_changed);
        panel->connect_button->click();
        // Only the latest status is compared, so progress messages before it do no harm. The words
        // after the colon are the system's own text for a missing file.
        QTRY_VERIFY(!statuses.isEmpty()
                    && statuses.last().at(0).toString()
                           == QStringLiteral("Failed to open serial port: No such file or directory"));
        QVERIFY(!stored_named_ports().isValid());
    }

    void garbage_named_ports_are_left_out_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("numbers") << QVariant(QVariantList{1, 2.5}) << false;
        QTest::newRow("empty text") << QVariant(QString()) << false;
        QTest::newRow("a path that is not there") << QVariant(QStringLiteral("/nonexistent/ttyX")) << false;
        // LINK stands for the real link, whose path is not known until the test itself runs and
        // puts it in.
        QTest::newRow("a path that is there, among numbers") << QVariant(QVariantList{7, QStringLiteral("LINK")}) << true;
    }
    void garbage_named_ports_are_left_out()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, kept);
        PseudoTerminal device;
        const QString link = store->file_path(QStringLiteral("ttyKept"));
        QVERIFY(QFile::link(device.slave_path, link));
        {
            QSettings settings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
            // For a row that is not a list, toList() gives an empty list and the loop does
            // nothing; such a value is then stored as it stands.
            QVariantList items = stored.toList();
            for (QVariant &item : items) {
                if (item.toString() == QLatin1String("LINK"))
                    item = link;
            }
            settings.setValue(QStringLiteral("remembered/named_ports"),
                              stored.userType() == QMetaType::QVariantList ? QVariant(items) : stored);
        }
        // The panel is built alone, after the store has been filled, because it reads the named
        // ports while it is constructed.
        ConnectionWidget panel;
        const QStringList system_ports = SerialThread::available_ports();
        // Entries are judged one by one: the number 7 is left out without taking the link beside
        // it along.
        QCOMPARE(items_of(panel.com_combo), kept ? system_ports + QStringList{link} : system_ports);
        // With no last link to return to, the first port is chosen. A machine without serial ports
        // has an empty list, where the index is -1.
        QCOMPARE(panel.com_combo->currentIndex(), panel.com_combo->count() > 0 ? 0 : -1);
    }

    void flow_control_reaches_the_device_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("rts_cts");
        QTest::addColumn<bool>("xon_xoff");
        QTest::newRow("none") << "None" << false << false;
        QTest::newRow("RTS/CTS") << "RTS/CTS" << true << false;
        QTest::newRow("XON/XOFF") << "XON/XOFF" << false << true;
    }
    void flow_control_reaches_the_device()
    {
        QFETCH(QString, choice);
        QFETCH(bool, rts_cts);
        QFETCH(bool, xon_xoff);
        PseudoTerminal device;
        {
            // The terminal as another program left it: the other two kinds on.
            termios before{};
            QCOMPARE(::tcgetattr(device.slave, &before), 0);
            // Each flag starts as the opposite of what the row expects. For RTS/CTS, CRTSCTS is
            // cleared while IXON and IXOFF are set, so connecting has to switch one kind on and
            // the other off; a flag left untouched would fail.
            before.c_cflag = rts_cts ? (before.c_cflag & ~tcflag_t(CRTSCTS)) : (before.c_cflag | CRTSCTS);
            before.c_iflag = xon_xoff ? (before.c_iflag & ~tcflag_t(IXON | IXOFF)) : (before.c_iflag | IXON | IXOFF);
            QCOMPARE(::tcsetattr(device.slave, TCSANOW, &before), 0);
        }
        {
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            ConnectionWidget *panel = window.connection_widget;
            QCOMPARE(items_of(panel->flow_control_combo), (QStringList{"None", "RTS/CTS", "XON/XOFF"}));
            // The device has flow control switched on at this point, yet the choice reads None: it
            // comes from the settings and not from the terminal.
            QCOMPARE(panel->flow_control_combo->currentText(), QStringLiteral("None"));
            panel->flow_control_combo->setCurrentText(choice);
            QVERIFY(connect_serial(window, device.slave_path));
            // The choice is applied on connecting, so it is locked until the link closes.
            QVERIFY(!panel->flow_control_combo->isEnabled());

            termios settings{};
            // On Linux the master side reports the settings of the slave side, so this reads what
            // the window's serial link has set.
            QCOMPARE(::tcgetattr(device.master, &settings), 0);
            // The mask leaves either zero or the flag's own bit, so it is turned into a bool
            // before it is compared.
            QCOMPARE(bool(settings.c_cflag & CRTSCTS), rts_cts);
            QCOMPARE(bool(settings.c_iflag & IXON), xon_xoff);
            QCOMPARE(bool(settings.c_iflag & IXOFF), xon_xoff);
            if (xon_xoff) {
                // DC1 and DC3, the usual XON and XOFF characters. They have to be set as well,
                // since the flags alone would act on whatever characters the terminal had before.
                QCOMPARE(int(settings.c_cc[VSTART]), 0x11);
                QCOMPARE(int(settings.c_cc[VSTOP]), 0x13);
            }
            // Bytes go both ways whatever the choice.
            QVERIFY(device.write_all("ok\n"));
            QVERIFY(text_log_shows(window, {QStringLiteral("ok"), QString()}));
            panel->connect_button->click();
            QVERIFY(panel->flow_control_combo->isEnabled());
        }
        // Remembered with the rest of the last link's settings.
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QCOMPARE(window.connection_widget->flow_control_combo->currentText(), choice);
    }

    void garbage_flow_control_reads_as_none_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("unknown word") << QVariant(QStringLiteral("DSR/DTR"));
        // Both words are valid choices, but a list of them is not one choice, so neither may be
        // picked.
        QTest::newRow("list") << QVariant(QStringList{"RTS/CTS", "XON/XOFF"});
        // 2 is also the position of XON/XOFF in the list, so a number must not be taken as an
        // index.
        QTest::newRow("number") << QVariant(2);
    }
    void garbage_flow_control_reads_as_none()
    {
        QFETCH(QVariant, stored);
        {
            QSettings settings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
            // A valid connection type stands beside the bad value, so None can be put down to the
            // flow control entry alone.
            settings.setValue(QStringLiteral("remembered/connection/type"), QStringLiteral("Serial"));
            settings.setValue(QStringLiteral("remembered/connection/flow_control"), stored);
        }
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QCOMPARE(window.connection_widget->flow_control_combo->currentText(), QStringLiteral("None"));
    }

    void disabled_line_buttons_look_disabled()
    {
        ConnectionWidget panel;
        panel.resize(800, 300);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        for (QPushButton *button : {panel.rts_control_button, panel.dtr_control_button}) {
            // The panel's buttons are handled here as plain QPushButtons; the drawing under test
            // belongs to LineButton.
            QVERIFY(qobject_cast<LineButton *>(button));
            // At start: checked and disabled, so green behind the veil.
            QVERIFY(!button->isEnabled() && button->isChecked());
            const QColor disabled = padding_colour(button);
            // Enabled directly, with no link open, since only the look matters here. The disabled
            // colour has to be sampled before this.
            button->setEnabled(true);
            const QColor enabled = padding_colour(button);
            QCOMPARE(enabled, QColor("green"));
            // Nearer the page's colour than to the green of a live button.
            const QColor page = panel.serial_controls_group->palette().color(QPalette::Window);
            // Sums the differences of the three channels, from 0 for equal colours to 765 for
            // black and white. From green (0, 128, 0) to red (255, 0, 0) it is 255 + 128 + 0 =
            // 383.
            const auto distance = [](const QColor &a, const QColor &b) {
                return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
            };
            // A relative test, because the page colour depends on the palette and the exact blend
            // is not fixed. The message names the colour that was drawn.
            QVERIFY2(distance(disabled, page) < distance(disabled, enabled), qPrintable(disabled.name()));
            // Faded, but still leaning to green, so that the line's state can be read on a
            // disabled button.
            QVERIFY(disabled.green() > disabled.red());
            button->setChecked(false);
            QCOMPARE(padding_colour(button), QColor("red"));
            button->setEnabled(false);
            const QColor disabled_red = padding_colour(button);
            QVERIFY2(distance(disabled_red, page) < distance(disabled_red, QColor("red")), qPrintable(disabled_red.name()));
            // Leaves the button checked and disabled, as it was at the start.
            button->setChecked(true);
        }
    }
};

QTEST_MAIN(PortsTest)
#include "test_ports.moc"
