/*
 * Drives a connection panel the way a user would, through its radio buttons, fields and Connect
 * button, and checks the status line, the enabled controls and the bytes handed on. The far end is
 * real: a pseudo-terminal for serial links and a loopback server for TCP, both run by the test
 * itself. A test fills in the settings, clicks Connect, waits with the QTRY macros, which keep the
 * event loop running, and clicks again to disconnect. Slots ending in _data supply the rows for
 * the slot of the same name, and a fresh panel per row keeps cases apart.
 */
#include "panels/connection_widget.h"
#include "links/link_session.h"
#include "links/serial_thread.h"
#include "links/tcp_thread.h"
#include "test_support.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

#include "link_peers.h"

#include <termios.h>

#include <memory>
#include <thread>

namespace {

// The batches a link session hands on, each as the list of its chunks.
struct BatchRecorder
{
    // Subscribes at construction, so it has to exist before the bytes of interest are sent. The
    // lambda keeps a pointer to this recorder; the QObject member rules out copying, so that
    // pointer stays good for the recorder's life.
    explicit BatchRecorder(LinkSession *session)
    {
        QObject::connect(session, &LinkSession::chunk_span_received, &context,
                         [this](const ChunkSpan &chunks) { lists.append(chunks.to_list()); });
    }
    // Receiver of the connection: when the recorder goes out of scope this object is destroyed and
    // Qt drops the connection, so the lambda cannot run on a dead recorder.
    QObject context;
    QList<QList<QByteArray>> lists;
};


// Reads the entries in display order, so comparing the result checks the order as well as the
// contents. An empty combo box gives an empty list.
QStringList items_of(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

class ConnectionWidgetTest : public QObject
{
    Q_OBJECT

private:
    // Fills in the TCP side without connecting and leaves the timeout at the panel's default. Some
    // callers pass a port that is merely a placeholder and overwrite the text before they click.
    void choose_tcp(ConnectionWidget &panel, quint16 port)
    {
        panel.tcp_radio->setChecked(true);
        panel.tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
        panel.tcp_port_edit->setText(QString::number(port));
    }

    // The path is added as an entry first, because setCurrentText on a combo box that is not
    // editable selects only text that is already in the list, and a pseudo-terminal need not be
    // among the ports found.
    void choose_serial(ConnectionWidget &panel, const QString &path)
    {
        panel.serial_radio->setChecked(true);
        panel.com_combo->addItem(path);
        panel.com_combo->setCurrentText(path);
    }

    // Checks the state at this instant and waits for nothing, so callers first wait for the link
    // to end or rely on the click having ended it. A failed check returns from this helper only:
    // the failure is recorded, but the calling test goes on.
    void expect_idle(ConnectionWidget &panel)
    {
        QCOMPARE(panel.connect_button->text(), QStringLiteral("Connect"));
        QVERIFY(panel.serial_radio->isEnabled());
        QVERIFY(panel.tcp_radio->isEnabled());
        QVERIFY(panel.baud_combo->isEnabled());
        QVERIFY(panel.tcp_port_edit->isEnabled());
        QVERIFY(!panel.rts_control_button->isEnabled());
        QVERIFY(!panel.dtr_control_button->isEnabled());
        // Idle line buttons are disabled yet checked, so the next link begins with both lines
        // shown as set.
        QVERIFY(panel.rts_control_button->isChecked());
        QVERIFY(panel.dtr_control_button->isChecked());
        // The panel has to let go of its worker as well: a pointer left behind would mean that a
        // link still counts as open.
        QVERIFY(panel.serial_thread() == nullptr);
        QVERIFY(panel.tcp_thread() == nullptr);
    }

private slots:
    // A passing notice gives way to the link's state after a few seconds, and
    // at once to a new state of the link; a loss stays in sight for ten
    // seconds whatever else is said meanwhile, unless a newer loss comes.
    void notices_give_way_to_the_link_state()
    {
        ConnectionWidget panel;
        const QLabel *status = panel.status_label;
        panel.show_notice(QStringLiteral("Saved to log.txt"), ConnectionWidget::Notice::passing);
        QCOMPARE(status->text(), QStringLiteral("Status: Saved to log.txt"));
        // The notice goes by itself, with no call from the test. The nine seconds are an upper
        // bound that stays below the ten a loss is shown.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Status: Not connected"), 9000);
        panel.show_notice(QStringLiteral("Saved to log.txt"), ConnectionWidget::Notice::passing);
        panel.update_status(QStringLiteral("Connected to serial port"));
        QCOMPARE(status->text(), QStringLiteral("Status: Connected to serial port"));

        // Started before the first loss is shown, so the time measured at the end cannot come out
        // shorter than the time a loss stood in the status line.
        QElapsedTimer shown;
        shown.start();
        panel.show_notice(QStringLiteral("Window fell behind: 10 received bytes were dropped"), ConnectionWidget::Notice::loss);
        // This state is held back while the loss is in sight, but it must be remembered: it is the
        // text expected once the loss has had its time.
        panel.update_status(QStringLiteral("Connection lost"));
        panel.show_notice(QStringLiteral("Saved to log.txt"), ConnectionWidget::Notice::passing);
        QCOMPARE(status->text(), QStringLiteral("Status: Window fell behind: 10 received bytes were dropped"));
        panel.show_notice(QStringLiteral("Capture fell behind: 5 bytes left out"), ConnectionWidget::Notice::loss);
        QCOMPARE(status->text(), QStringLiteral("Status: Capture fell behind: 5 bytes left out"));
        // Fifteen seconds leave five to spare over the ten for which the newer loss may stay.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Status: Connection lost"), 15000);
        QVERIFY(shown.elapsed() >= ConnectionWidget::loss_notice_ms);
    }

    // While the window is busy a serial device's lines wait for it: the
    // reader waits for room and the device is held back, so nothing is lost.
    void busy_window_loses_nothing_from_a_serial_device()
    {
        PseudoTerminal device;
        QVERIFY(!device.slave_path.isEmpty());
        ConnectionWidget panel;
        choose_serial(panel, device.slave_path);
        panel.connect_button->click();
        QVERIFY(panel.serial_thread());
        // The thread exists as soon as the click returns, so the limits are in place before the
        // test writes a byte. Ten lines of 100 bytes make 1000, below 1024, so the limit of four
        // chunks is the one that fills up.
        panel.serial_thread()->set_pending_limits(4, 1024);
        QTRY_COMPARE(panel.status_label->text(), QStringLiteral("Status: Connected to serial port"));
        QSignalSpy received(&panel, &ConnectionWidget::data_received);
        QByteArray sent;
        // The first take sends lines of 'a' and the second lines of 'b', so the final comparison
        // also shows that the order holds across takes. The second take shows that reading resumes
        // after the device was held back.
        for (int take = 0; take < 2; ++take) {
            // Ten lines of 100 bytes while the GUI thread is busy: four fit.
            const QByteArray lines = QByteArray(99, char('a' + take)).append('\n').repeated(10);
            QVERIFY(device.write_all(lines));
            sent += lines;
            // qSleep blocks this thread without running its event loop, which is what makes the
            // window busy. QTest::qWait would deliver the pending chunks meanwhile and the queue
            // would not fill.
            QTest::qSleep(500);
            QTRY_COMPARE(joined_bytes(received).size(), sent.size());
        }
        // The loop waited for the size only; this compares the contents, so lines that were
        // swapped or damaged would show up here.
        QCOMPARE(joined_bytes(received), sent);
        panel.connect_button->click();
    }

    // A window far behind the link says how far, and says the status again
    // once it has caught up.
    void catching_up_is_said_and_ends()
    {
        LoopbackServer listener;
        ConnectionWidget panel;
        panel.tcp_radio->setChecked(true);
        panel.tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
        panel.tcp_port_edit->setText(QString::number(listener.port));
        // Each report carries the amount still outstanding, and zero means that the window has
        // caught up.
        QSignalSpy behind(panel.link_session, &LinkSession::catching_up);
        // A window that takes a millisecond for every slice it is handed.
        connect(panel.link_session, &LinkSession::chunk_span_received, &panel, [] { QTest::qSleep(1); });
        panel.connect_button->click();
        QVERIFY(listener.accept_client());
        QTRY_COMPARE(panel.status_label->text(), QStringLiteral("Status: Connected to TCP server"));
        const QString connected = panel.status_label->text();
        // Room for 8,388,608 bytes is twice the 4,194,304 sent, so the backlog can build up
        // instead of the reader being held back early.
        panel.tcp_thread()->set_pending_limits(1 << 20, 8 << 20);
        // Four megabytes arrive while the GUI thread is busy.
        std::thread sender([&listener] { listener.send_all(QByteArray(4 << 20, 'x')); });
        // The sending runs on its own thread because a socket write of this size can block until
        // the other end reads. The sender refers to the local listener, so it has to be joined
        // before that goes out of scope.
        QTest::qSleep(500);
        QTRY_VERIFY(!behind.isEmpty());
        sender.join();
        // The first report must already stand for a large backlog, at least 1,048,576, so a window
        // that is only slightly late does not raise the message.
        QVERIFY(behind.first().at(0).toLongLong() >= 1 << 20);
        QTRY_COMPARE(behind.last().at(0).toLongLong(), qint64(0));
        // The text saved before the backlog must be back exactly: catching up replaces the status
        // for a while and does not change the link's state.
        QCOMPARE(panel.status_label->text(), connected);
        panel.connect_button->click();
    }

    void starts_with_serial_defaults()
    {
        ConnectionWidget panel;
        QVERIFY(panel.serial_radio->isChecked());
        QVERIFY(!panel.tcp_radio->isChecked());
        // The panel is never shown here, so isVisible() would be false for every child.
        // isVisibleTo() tells whether the group would be visible if the panel were.
        QVERIFY(panel.serial_settings_group->isVisibleTo(&panel));
        QVERIFY(panel.serial_controls_group->isVisibleTo(&panel));
        QVERIFY(!panel.tcp_settings_group->isVisibleTo(&panel));
        QCOMPARE(panel.connection_type_group->title(), QStringLiteral("Connection Type"));
        QCOMPARE(panel.serial_settings_group->title(), QStringLiteral("Serial Settings"));
        QCOMPARE(panel.serial_controls_group->title(), QStringLiteral("Serial Controls"));
        QCOMPARE(panel.tcp_settings_group->title(), QStringLiteral("TCP Settings"));

        QCOMPARE(items_of(panel.baud_combo),
                 QStringList({"300", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "57600",
                              "115200", "230400"}));
        QCOMPARE(panel.baud_combo->currentText(), QStringLiteral("115200"));
        QVERIFY(panel.baud_combo->isEditable());
        QCOMPARE(panel.baud_combo->insertPolicy(), QComboBox::NoInsert);
        // The cast gives null for any other kind of validator, so the check that follows also
        // fixes its type. The range limits what a user can type; text set by code, such as the
        // rate of 50 used further down, is not held to it.
        const auto *validator = qobject_cast<const QIntValidator *>(panel.baud_combo->validator());
        QVERIFY(validator);
        QCOMPARE(validator->bottom(), 300);
        QCOMPARE(validator->top(), 4000000);
        QCOMPARE(items_of(panel.data_bits_combo), QStringList({"5", "6", "7", "8"}));
        QCOMPARE(panel.data_bits_combo->currentText(), QStringLiteral("8"));
        QCOMPARE(items_of(panel.stop_bits_combo), QStringList({"1", "1.5", "2"}));
        QCOMPARE(panel.stop_bits_combo->currentText(), QStringLiteral("1"));
        QCOMPARE(items_of(panel.parity_combo), QStringList({"None", "Even", "Odd", "Mark", "Space"}));
        QCOMPARE(panel.parity_combo->currentText(), QStringLiteral("None"));
        QVERIFY(!panel.data_bits_combo->isEditable());
        QCOMPARE(panel.timeout_edit->text(), QStringLiteral("0.1"));
        QCOMPARE(panel.tcp_address_edit->text(), QString());
        QCOMPARE(panel.tcp_port_edit->text(), QString());
        QCOMPARE(panel.tcp_timeout_edit->text(), QStringLiteral("0.1"));
        QCOMPARE(panel.refresh_button->text(), QStringLiteral("Refresh"));

        // Waits, since the first status text need not be in the label as soon as the constructor
        // returns.
        QTRY_COMPARE(panel.status_label->text(), QStringLiteral("Status: Not connected"));
        QCOMPARE(panel.connect_button->text(), QStringLiteral("Connect"));
        expect_idle(panel);
        QCOMPARE(panel.rts_control_button->text(), QStringLiteral("Clear RTS Line"));
        QCOMPARE(panel.dtr_control_button->text(), QStringLiteral("Clear DTR Line"));
        QVERIFY(panel.rts_control_button->isCheckable());
        QCOMPARE(panel.rts_control_button->minimumWidth(), 120);
        QCOMPARE(panel.rts_control_button->maximumWidth(), 120);
        QCOMPARE(panel.dtr_control_button->maximumWidth(), 120);
        // The pieces join into one string that is compared character by character, so even a
        // changed space in the panel's style sheet fails the test.
        const QString style = QStringLiteral(
            "QPushButton { background-color: red; border: none; color: white; padding: 10px 10px;"
            " text-align: center; text-decoration: none; display: inline-block; font-size: 12px;"
            " border-radius: 8px; margin: 4px 2px; transition-duration: 0.4s; cursor: pointer; }"
            " QPushButton:checked { background-color: green; color: white; }");
        QCOMPARE(panel.rts_control_button->styleSheet(), style);
        QCOMPARE(panel.dtr_control_button->styleSheet(), style);
    }

    void grid_places_each_setting()
    {
        ConnectionWidget panel;
        // The cast gives null if the group uses another kind of layout, and the check stops the
        // test before the lambda uses the pointer.
        auto *grid = qobject_cast<QGridLayout *>(panel.serial_settings_group->layout());
        QVERIFY(grid);
        auto label_at = [grid](int row) {
            return qobject_cast<QLabel *>(grid->itemAtPosition(row, 0)->widget())->text();
        };
        QCOMPARE(label_at(0), QStringLiteral("Serial Port:"));
        QCOMPARE(label_at(5), QStringLiteral("Timeout (s):"));
        // itemAtPosition finds a widget in any cell it covers, so for one that spans columns these
        // lines fix a cell it occupies, not necessarily the one where it starts.
        QCOMPARE(grid->itemAtPosition(0, 2)->widget(), panel.com_combo);
        QCOMPARE(grid->itemAtPosition(0, 3)->widget(), panel.refresh_button);
        QCOMPARE(grid->itemAtPosition(1, 3)->widget(), panel.baud_combo);
        QCOMPARE(grid->itemAtPosition(4, 1)->widget(), panel.parity_combo);
        auto *tcp_grid = qobject_cast<QGridLayout *>(panel.tcp_settings_group->layout());
        QCOMPARE(qobject_cast<QLabel *>(tcp_grid->itemAtPosition(0, 0)->widget())->text(), QStringLiteral("Server Address:"));
        QCOMPARE(qobject_cast<QLabel *>(tcp_grid->itemAtPosition(1, 0)->widget())->text(), QStringLiteral("Port:"));
        QCOMPARE(tcp_grid->itemAtPosition(2, 1)->widget(), panel.tcp_timeout_edit);
    }

    void radio_buttons_switch_the_visible_groups()
    {
        ConnectionWidget panel;
        panel.tcp_radio->click();
        QVERIFY(!panel.serial_settings_group->isVisibleTo(&panel));
        QVERIFY(!panel.serial_controls_group->isVisibleTo(&panel));
        QVERIFY(panel.tcp_settings_group->isVisibleTo(&panel));
        panel.serial_radio->click();
        QVERIFY(panel.serial_settings_group->isVisibleTo(&panel));
        QVERIFY(panel.serial_controls_group->isVisibleTo(&panel));
        QVERIFY(!panel.tcp_settings_group->isVisibleTo(&panel));
    }

    void line_buttons_name_the_next_click()
    {
        ConnectionWidget panel;
        // The text names what a click will do, not the present state: a checked button stands for
        // a line that is set and offers to clear it, and an unchecked one offers to set it.
        panel.rts_control_button->setChecked(false);
        QCOMPARE(panel.rts_control_button->text(), QStringLiteral("Set RTS Line"));
        panel.dtr_control_button->setChecked(false);
        QCOMPARE(panel.dtr_control_button->text(), QStringLiteral("Set DTR Line"));
        // Enabling the settings is the step back to idle. It has to check both buttons again, or
        // the next link would start with the texts left from the last one.
        panel.set_settings_enabled(true);
        QVERIFY(panel.rts_control_button->isChecked());
        QCOMPARE(panel.rts_control_button->text(), QStringLiteral("Clear RTS Line"));
        QCOMPARE(panel.dtr_control_button->text(), QStringLiteral("Clear DTR Line"));
    }

    void settings_enable_and_disable_together()
    {
        ConnectionWidget panel;
        panel.set_settings_enabled(false);
        // The element type is spelled out because the pointers are of different widget classes,
        // from which the compiler could not deduce a common type.
        for (QWidget *setting : std::initializer_list<QWidget *>{
                 panel.serial_radio, panel.tcp_radio, panel.com_combo, panel.refresh_button, panel.baud_combo,
                 panel.data_bits_combo, panel.stop_bits_combo, panel.parity_combo, panel.timeout_edit,
                 panel.tcp_address_edit, panel.tcp_port_edit, panel.tcp_timeout_edit})
            QVERIFY(!setting->isEnabled());
        // The line buttons work the other way round from the settings, being usable when those are
        // locked. Connect stays enabled in both states, since it is also the way to disconnect.
        QVERIFY(panel.rts_control_button->isEnabled());
        QVERIFY(panel.dtr_control_button->isEnabled());
        QVERIFY(panel.connect_button->isEnabled());
    }

    void refresh_refills_the_port_list()
    {
        ConnectionWidget panel;
        // A name that is no device, so a refresh that merely added the ports it found to the old
        // list would leave it there and fail.
        panel.com_combo->addItem(QStringLiteral("/dev/not-a-port"));
        panel.refresh_button->click();
        QVERIFY(!items_of(panel.com_combo).contains(QStringLiteral("/dev/not-a-port")));
    }

    void tcp_port_text_converts_data()
    {
        QTest::addColumn<QString>("pattern");
        // %1 stands for the listening server's port, known only when the test runs. With %2 in the
        // pattern, its first digit goes to %1 and the rest to %2.
        QTest::newRow("plain digits") << QStringLiteral("%1");
        QTest::newRow("blanks around") << QStringLiteral("  %1 ");
        QTest::newRow("plus sign") << QStringLiteral("+%1");
        QTest::newRow("underscore between digits") << QStringLiteral("%1_%2");
    }

    void tcp_port_text_converts()
    {
        QFETCH(QString, pattern);
        LoopbackServer server;
        QVERIFY(server.port != 0);
        const QString digits = QString::number(server.port);
        ConnectionWidget panel;
        choose_tcp(panel, 0);
        // For port 40123 the underscore row gives "4_0123" and the blanks row "  40123 ". Each has
        // to come out as 40123, or the panel would not reach the server.
        panel.tcp_port_edit->setText(pattern.contains(QLatin1String("%2"))
                                         ? pattern.arg(digits.left(1), digits.mid(1))
                                         : pattern.arg(digits));
        // Exponent notation has to be accepted for a timeout too; this is one second.
        panel.tcp_timeout_edit->setText(QStringLiteral("1e0"));
        panel.connect_button->click();
        QTRY_COMPARE(panel.status_label->text(), QStringLiteral("Status: Connected to TCP server"));
        // Accepting after the panel reports the connection works because the system completes the
        // handshake for a listening socket before the server accepts.
        QVERIFY(server.accept_client());
        panel.connect_button->click();
        QTRY_COMPARE(panel.status_label->text(), QStringLiteral("Status: Disconnected from TCP server"));
        expect_idle(panel);
    }

    void unconvertible_setting_makes_no_attempt_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        QTest::newRow("empty baud rate") << false << "baud" << "" << "Status: Invalid baud rate";
        QTest::newRow("serial timeout not a number") << false << "timeout" << "fast" << "Status: Invalid timeout";
        QTest::newRow("serial timeout empty") << false << "timeout" << "" << "Status: Invalid timeout";
        QTest::newRow("tcp port of blanks") << true << "port" << "   " << "Status: Invalid TCP port";
        QTest::newRow("tcp port with letters") << true << "port" << "80a" << "Status: Invalid TCP port";
        // A single underscore between digits is accepted, as the conversion test shows; two in a
        // row are not.
        QTest::newRow("tcp port with double underscore") << true << "port" << "5__02" << "Status: Invalid TCP port";
        QTest::newRow("tcp timeout not a number") << true << "timeout" << "0,1" << "Status: Invalid TCP timeout";
        QTest::newRow("tcp timeout blank") << true << "timeout" << " " << "Status: Invalid TCP timeout";
        // Common number parsers accept the words inf and nan, so these two rows check that the
        // panel turns them down itself.
        QTest::newRow("tcp timeout word inf") << true << "timeout" << "inf" << "Status: Invalid TCP timeout";
        QTest::newRow("tcp timeout word nan") << true << "timeout" << "nan" << "Status: Invalid TCP timeout";
    }

    void unconvertible_setting_makes_no_attempt()
    {
        QFETCH(bool, tcp);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, status);
        ConnectionWidget panel;
        if (tcp) {
            // Port 1 converts without trouble, so in the timeout rows the timeout is the only
            // setting that can be refused.
            choose_tcp(panel, 1);
            (field == QLatin1String("port") ? panel.tcp_port_edit : panel.tcp_timeout_edit)->setText(text);
        } else {
            // No such device exists, so an attempt to open it would end in a failure to open. The
            // expected "Invalid" text therefore shows that the panel stopped before trying.
            choose_serial(panel, QStringLiteral("/dev/not-a-port"));
            if (field == QLatin1String("baud"))
                panel.baud_combo->setEditText(text);
            else
                panel.timeout_edit->setText(text);
        }
        panel.connect_button->click();
        QTRY_COMPARE(panel.status_label->text(), status);
        expect_idle(panel);
    }

    void empty_port_name_is_refused()
    {
        ConnectionWidget panel;
        // The machine running the test may have serial ports of its own, so the list is emptied to
        // leave no name selected.
        panel.com_combo->clear();
        panel.connect_button->click();
        QTRY_COMPARE(panel.status_label->text(), QStringLiteral("Status: No serial port selected"));
        expect_idle(panel);
    }

    void failed_connect_leaves_the_panel_idle_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("status");
        // The end of each status is the system's own error text, so these rows also check that the
        // cause reaches the user and is not replaced by a general message.
        QTest::newRow("serial port that does not exist")
            << false << "/dev/no-such-serial-port" << "Status: Failed to open serial port: No such file or directory";
        QTest::newRow("tcp port where nothing listens")
            << true << "closed" << "Status: Failed to open TCP connection: Connection refused";
    }

    void failed_connect_leaves_the_panel_idle()
    {
        QFETCH(bool, tcp);
        QFETCH(QString, target);
        QFETCH(QString, status);
        ConnectionWidget panel;
        if (tcp) {
            // The TCP row does not use its target text: a port with no listener has to be found at
            // run time.
            choose_tcp(panel, LoopbackServer::closed_port());
        } else {
            choose_serial(panel, target);
        }
        panel.connect_button->click();
        QTRY_COMPARE(panel.status_label->text(), status);
        expect_idle(panel);
    }

    void refused_value_leaves_the_panel_idle_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("timeout");
        // These texts are all numbers, so they pass conversion and are refused on opening, hence
        // "Failed to open" and not "Invalid". An empty port means that the server's own port is
        // kept, leaving the timeout as the only bad value.
        QTest::newRow("port above 65535") << "70000" << "0.1";
        QTest::newRow("negative port") << "-1" << "0.1";
        QTest::newRow("negative timeout") << "" << "-1";
        // The largest double is about 1.8e308, so this text is a well-formed number that does not
        // fit. It is reported as a failed opening, unlike the word inf, which counts as invalid
        // text.
        QTest::newRow("timeout too large for a number") << "" << "1e309";
    }

    void refused_value_leaves_the_panel_idle()
    {
        QFETCH(QString, port);
        QFETCH(QString, timeout);
        // A server is listening, so the rows that keep its port cannot pass merely because the
        // connection was refused.
        LoopbackServer server;
        ConnectionWidget panel;
        choose_tcp(panel, server.port);
        if (!port.isEmpty())
            panel.tcp_port_edit->setText(port);
        panel.tcp_timeout_edit->setText(timeout);
        panel.connect_button->click();
        // Only the beginning is compared, because the reason after it differs from row to row.
        QTRY_VERIFY2(panel.status_label->text().startsWith(QStringLiteral("Status: Failed to open TCP connection: ")),
                 qPrintable(panel.status_label->text()));
        expect_idle(panel);
    }

    void serial_link_relays_chunks_and_disconnects()
    {
        PseudoTerminal device;
        QVERIFY(!device.slave_path.isEmpty());
        ConnectionWidget panel;
        // Both observers are in place before the click, so no chunk can arrive unseen: the spy
        // sees what the panel emits, the recorder what the session hands to it.
        QSignalSpy chunks(&panel, &ConnectionWidget::data_received);
        BatchRecorder batches(panel.link_session);
        choose_serial(panel, device.slave_path);
        panel.connect_button->click();
        QTRY_COMPARE(panel.status_label->text(), QStringLiteral("Status: Connected to serial port"));
        QCOMPARE(panel.connect_button->text(), QStringLiteral("Disconnect"));
        QVERIFY(!panel.serial_radio->isEnabled());
        QVERIFY(!panel.com_combo->isEnabled());
        // A pseudo-terminal has no modem-control lines: nothing to switch.
        for (QPushButton *line : {panel.rts_control_button, panel.dtr_control_button}) {
            QVERIFY(!line->isEnabled());
            QVERIFY(line->isChecked());
            QCOMPARE(line->toolTip(), QStringLiteral("This device has no modem-control lines"));
        }
        QVERIFY(panel.serial_thread() && panel.serial_thread()->isRunning());

        QVERIFY(device.write_all("abc\n"));
        QTRY_COMPARE(joined_bytes(chunks), QByteArray("abc\n"));
        // One short line must come through whole, as one signal and one batch with one chunk.
        // Comparing the joined bytes alone would also accept it in pieces.
        QCOMPARE(chunks.count(), 1);
        QCOMPARE(batches.lists.size(), 1);
        QCOMPARE(batches.lists.at(0), QList<QByteArray>({"abc\n"}));

        // A click on a line button changes nothing on such a device.
        panel.rts_control_button->click();
        // click() on a disabled button does nothing, so the text and the checked state have to be
        // what they were.
        QCOMPARE(panel.rts_control_button->text(), QStringLiteral("Clear RTS Line"));
        QVERIFY(panel.rts_control_button->isChecked());

        panel.connect_button->click();
        QTRY_COMPARE(panel.status_label->text(), QStringLiteral("Status: Disconnected from serial port"));
        expect_idle(panel);
        QCOMPARE(panel.dtr_control_button->text(), QStringLiteral("Clear DTR Line"));
    }

    void serial_settings_reach_the_port_data()
    {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("data_bits");
        QTest::addColumn<QString>("stop_bits");
        QTest::addColumn<QString>("parity");
        // Holds the termios speed constant, which is not the rate as a number, so it can be
        // compared directly with what cfgetospeed returns.
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("parity_flags");
        QTest::addColumn<bool>("two_stop_bits");
        QTest::newRow("defaults") << "115200" << "8" << "1" << "None" << int(B115200) << 0 << false;
        QTest::newRow("typed rate not in the list")
            << "4000000" << "8" << "1" << "None" << int(B4000000) << 0 << false;
        // Shows that a rate set from code reaches the port although the validator would keep a
        // user from typing it.
        QTest::newRow("rate below the validator's bottom")
            << "50" << "8" << "1" << "None" << int(B50) << 0 << false;
        // Even parity is the absence of both PARODD and CMSPAR, so its flags are 0, the same as
        // for no parity. What this row adds is the two stop bits.
        QTest::newRow("even parity, two stop bits")
            << "9600" << "7" << "2" << "Even" << int(B9600) << 0 << true;
        QTest::newRow("odd parity") << "9600" << "8" << "1" << "Odd" << int(B9600) << int(PARODD) << false;
        // Space and mark both use CMSPAR, and PARODD tells them apart: without it the parity bit
        // is space, with it mark.
        QTest::newRow("space parity") << "9600" << "8" << "1" << "Space" << int(B9600) << int(CMSPAR) << false;
        QTest::newRow("mark parity") << "9600" << "8" << "1" << "Mark" << int(B9600) << int(CMSPAR | PARODD) << false;
    }

    void serial_settings_reach_the_port()
    {
        QFETCH(QString, baud);
        QFETCH(QString, data_bits);
        QFETCH(QString, stop_bits);
        QFETCH(QString, parity);
        QFETCH(int, speed);
        QFETCH(int, parity_flags);
        QFETCH(bool, two_stop_bits);
        PseudoTerminal device;
        ConnectionWidget panel;
        choose_serial(panel, device.slave_path);
        panel.baud_combo->setEditText(baud);
        panel.data_bits_combo->setCurrentText(data_bits);
        panel.stop_bits_combo->setCurrentText(stop_bits);
        panel.parity_combo->setCurrentText(parity);
        panel.connect_button->click();
        QTRY_COMPARE(panel.status_label->text(), QStringLiteral("Status: Connected to serial port"));
        // Connecting with a typed rate must not add it to the list, which keeps its eleven
        // standard rates.
        QCOMPARE(panel.baud_combo->count(), 11);

        termios attributes{};
        // Terminal settings belong to the device and not to a descriptor, so the test's own slave
        // descriptor shows what the panel set through another one.
        QCOMPARE(tcgetattr(device.slave, &attributes), 0);
        QCOMPARE(int(cfgetospeed(&attributes)), speed);
        // A pseudo-terminal forces eight data bits and no parity enable; the
        // kind of parity and the stop bits stay as set.
        QCOMPARE(int(attributes.c_cflag & (PARODD | CMSPAR)), parity_flags);
        QCOMPARE(bool(attributes.c_cflag & CSTOPB), two_stop_bits);
        panel.connect_button->click();
        expect_idle(panel);
    }

    void tcp_link_relays_chunks_in_order()
    {
        LoopbackServer server;
        ConnectionWidget panel;
        QSignalSpy chunks(&panel, &ConnectionWidget::data_received);
        BatchRecorder batches(panel.link_session);
        choose_tcp(panel, server.port);
        panel.connect_button->click();
        QTRY_COMPARE(panel.status_label->text(), QStringLiteral("Status: Connected to TCP server"));
        QVERIFY(panel.tcp_thread() && panel.tcp_thread()->isRunning());
        QVERIFY(server.accept_client());
        QByteArray sent;
        // The numbers 0 to 2999 with their commas make 10,890 + 3,000 = 13,890 bytes. At no more
        // than 1024 bytes each that takes at least 14 chunks, and since the numbers differ, a
        // lost, repeated or swapped chunk would change the result.
        for (int i = 0; i < 3000; ++i)
            sent += QByteArray::number(i) + ',';
        QVERIFY(server.send_all(sent));
        QTRY_COMPARE(joined_bytes(chunks), sent);
        QByteArray batched;
        for (const QList<QByteArray> &list : batches.lists)
            for (const QByteArray &chunk : list)
                batched += chunk;
        // The batches must hold the same bytes in the same order as the panel's signals, however
        // the chunks were grouped.
        QCOMPARE(batched, sent);
        for (const QList<QVariant> &call : chunks)
            QVERIFY(call.at(0).toByteArray().size() <= 1024);
        panel.connect_button->click();
        expect_idle(panel);
    }

    void lost_tcp_link_returns_to_idle()
    {
        LoopbackServer server;
        ConnectionWidget panel;
        QSignalSpy chunks(&panel, &ConnectionWidget::data_received);
        choose_tcp(panel, server.port);
        panel.connect_button->click();
        QVERIFY(server.accept_client());
        QVERIFY(server.send_all("last words"));
        // Closes directly after sending, so the data and the end of the link reach the reader
        // close together.
        server.close_client();
        QTRY_COMPARE(panel.connect_button->text(), QStringLiteral("Connect"));
        expect_idle(panel);
        // Compared without waiting: once the panel is idle, the last bytes must already have been
        // handed on, ahead of the news that the link ended.
        QCOMPARE(joined_bytes(chunks), QByteArray("last words"));
        QTRY_COMPARE(panel.status_label->text(), QStringLiteral("Status: Connection closed by the server"));
    }

    // The user clicks "Disconnect" after the link died but before the window
    // heard of it: the click ends the link and opens no new one.
    void disconnect_click_racing_a_lost_link()
    {
        LoopbackServer server;
        ConnectionWidget panel;
        choose_tcp(panel, server.port);
        panel.connect_button->click();
        QVERIFY(server.accept_client());
        server.close_client();
        // wait() blocks this thread without running its event loop, so the worker has ended while
        // the notice of it is still queued. That is the gap the click has to fall into.
        QVERIFY(panel.tcp_thread()->wait(5000)); // ended, not yet noticed
        QCOMPARE(panel.connect_button->text(), QStringLiteral("Disconnect"));
        panel.connect_button->click();
        expect_idle(panel);
        // The status names the true cause, the server closing, even though it was the user's click
        // that ended the link in the panel.
        QTRY_COMPARE(panel.status_label->text(), QStringLiteral("Status: Connection closed by the server"));
        QCoreApplication::processEvents(); // the late notice finds nothing to drop
        expect_idle(panel);
    }

    void lost_serial_device_returns_to_idle()
    {
        PseudoTerminal device;
        ConnectionWidget panel;
        choose_serial(panel, device.slave_path);
        panel.connect_button->click();
        QTRY_COMPARE(panel.status_label->text(), QStringLiteral("Status: Connected to serial port"));
        device.release_slave();
        // Closing the master end hangs up the terminal, which is to the reader what an unplugged
        // device would be. The test gives up its own slave descriptor first, so that the panel's
        // is the one left.
        device.close_master();
        QTRY_COMPARE(panel.connect_button->text(), QStringLiteral("Connect"));
        expect_idle(panel);
        QTRY_VERIFY2(panel.status_label->text().startsWith(QStringLiteral("Status: Serial port lost: ")),
                 qPrintable(panel.status_label->text()));
    }

    void destroying_the_panel_stops_an_open_link()
    {
        LoopbackServer server;
        auto panel = std::make_unique<ConnectionWidget>();
        choose_tcp(*panel, server.port);
        panel->connect_button->click();
        QVERIFY(server.accept_client());
        // A QPointer turns null when its object is deleted, so the check after the reset shows
        // that the worker is gone and not merely stopped.
        QPointer<TCPThread> worker = panel->tcp_thread();
        QVERIFY(worker && worker->isRunning());
        // Destroys the panel with the link still open and no click on Disconnect, as when the
        // window is closed in the middle of a session.
        panel.reset();
        QVERIFY(worker.isNull());
        // Seen from the other end: the socket has to be closed too, so the server notices the
        // hang-up within five seconds.
        QVERIFY(server.client_hung_up(5000));
    }
};

// The panel is made of widgets, so this needs the main function that creates a QApplication. The
// generated moc code is included below because the test class is declared in this source file and
// not in a header.
QTEST_MAIN(ConnectionWidgetTest)
#include "test_connection_widget.moc"
