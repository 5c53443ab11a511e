// A serial port on another machine: the window against ser2net, the Telnet
// server that controls a serial device for its clients (RFC 2217), serving a
// pseudo-terminal; and against a loopback server that answers as a server
// would not, to see each failure said.

#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "links/link_session.h"
#include "links/rfc2217_thread.h"
#include "panels/connection_widget.h"
#include "session/terminal_session.h"
#include "link_peers.h"
#include "test_support.h"
#include "window_links.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <termios.h>

namespace {

// ser2net serving `device` on 127.0.0.1:port, with a configuration of its own.
class Ser2Net
{
public:
    // Nothing runs yet: the constructor only keeps what start() will write into the configuration.
    Ser2Net(const QString &device, quint16 port, bool rfc2217 = true) : device(device), port(port), rfc2217(rfc2217) {}
    // A failed QVERIFY returns from the test at once, so it is the destructor that makes sure the
    // child process ends with the test.
    ~Ser2Net() { stop(); }

    // Writes the configuration, starts the server and returns once the port takes connections.
    // False means the file could not be written, the program did not start, or no connect
    // succeeded within qWaitFor's default of five seconds.
    bool start()
    {
        const QString config = folder.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // With plain tcp the server passes bytes through without any Telnet negotiation, which is
        // how a test gets a server that never answers the port option.
        const QString accepter = rfc2217 ? QStringLiteral("telnet(rfc2217),tcp") : QStringLiteral("tcp");
        // arg() replaces only a % followed by a digit, so the %YAML line comes through untouched.
        // The device is opened at 9600 baud; a test that asks for another rate can therefore tell
        // that the client's setting arrived.
        file.write(QStringLiteral("%YAML 1.1\n---\nconnection: &c1\n  accepter: %1,127.0.0.1,%2\n"
                                  "  connector: serialdev,%3,9600n81,local\n")
                       .arg(accepter)
                       .arg(port)
                       .arg(device)
                       .toUtf8());
        // Closing flushes the text to disk. It has to happen before the process starts, or ser2net
        // could read an empty or partial configuration.
        file.close();
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        // -n keeps the server in the foreground, so the process QProcess started is the server
        // itself and terminate() reaches it. -u turns off UUCP lock files, and -P puts the pid
        // file in this object's own folder.
        process->start(QStringLiteral("ser2net"), {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-P"),
                                                   folder.filePath(QStringLiteral("ser2net.pid")),
                                                   QStringLiteral("-c"), config});
        if (!process->waitForStarted())
            return false;
        // Listening once a connect is taken; the probe is let go at once.
        return QTest::qWaitFor([this] {
            // Each poll takes a new socket, because one whose connect has failed cannot be counted
            // on for a second try.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(this->port);
            const bool taken = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
            ::close(fd);
            return taken;
        });
    }
    // Asks the server to end, and kills it if it is still there after five seconds. Calling it
    // again does nothing, so a test may stop the server itself and leave the destructor to run
    // later.
    void stop()
    {
        if (!process)
            return;
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
        // Waits for the killed process to be gone before the QProcess is destroyed. When the
        // server already ended by itself this returns at once.
        process->waitForFinished();
        process.reset();
    }

private:
    // Removed with the object, together with the configuration and pid files. The destructor's
    // body runs before members are destroyed, so the server has ended by then.
    QTemporaryDir folder;
    QString device;
    quint16 port;
    bool rfc2217;
    // Null before start() and after stop(), which is how stop() knows whether there is anything to
    // end.
    std::unique_ptr<QProcess> process;
};

// The label puts "Status: " before the sentence, while status_changed carries the sentence alone;
// tests compare each in its own form.
QString status_text(SerialTerminal &window)
{
    return window.connection_widget->status_label->text();
}

// Chooses the remote serial port at 127.0.0.1:port and connects.
bool connect_remote(SerialTerminal &window, quint16 port, const QString &expected = QStringLiteral("Connected to remote serial port"))
{
    ConnectionWidget *panel = window.connection_widget;
    // click() emits clicked as a user's press does; setChecked() would not.
    panel->rfc2217_radio->click();
    panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
    panel->tcp_port_edit->setText(QString::number(port));
    // `expected` may also be a failure sentence, so the same helper serves tests in which the
    // connection must not open.
    return click_connect_and_wait(panel, expected);
}

// The text must match an entry exactly, case included. With no match findText() gives -1, which
// leaves the combo box with nothing selected.
void choose(QComboBox *combo, const QString &text)
{
    combo->setCurrentIndex(combo->findText(text));
}

// Each value is spelled as its combo box shows it, so that it can go straight to choose().
struct LineSettings
{
    QString baud_rate, data_bits, parity, stop_bits, flow_control;
};

// The boxes change one after another, so the panel passes through mixed settings on the way, such
// as the new rate with the old parity. Callers poll for the final line instead of reading it once.
void choose_line(ConnectionWidget *panel, const LineSettings &line)
{
    choose(panel->baud_combo, line.baud_rate);
    choose(panel->data_bits_combo, line.data_bits);
    choose(panel->parity_combo, line.parity);
    choose(panel->stop_bits_combo, line.stop_bits);
    choose(panel->flow_control_combo, line.flow_control);
}

// The pseudo-terminal's line as ser2net set it, in words: the rate, the
// stop bits and the flow control. A pseudo-terminal keeps no data size or
// parity of its own (the kernel sets 8 bits, no parity, whatever it is
// given); those two are seen in the server's answers.
QString line_of(int fd)
{
    termios attributes{};
    if (::tcgetattr(fd, &attributes) != 0)
        return QStringLiteral("unreadable");
    const speed_t speed = cfgetospeed(&attributes);
    // The B constants are codes and need not equal the rate in baud, so they are looked up, not
    // printed as numbers. A rate outside the table reads "other" and matches no expectation.
    const QMap<speed_t, QString> speeds{{B1200, "1200"},   {B9600, "9600"},     {B19200, "19200"},
                                        {B57600, "57600"}, {B115200, "115200"}, {B230400, "230400"}};
    const QString stop = (attributes.c_cflag & CSTOPB) ? QStringLiteral("2") : QStringLiteral("1");
    QString flow = QStringLiteral("None");
    // Hardware flow control is looked at first. XON/XOFF needs both directions set; a line with
    // only IXON or only IXOFF reads as "None".
    if (attributes.c_cflag & CRTSCTS)
        flow = QStringLiteral("RTS/CTS");
    else if ((attributes.c_iflag & IXON) && (attributes.c_iflag & IXOFF))
        flow = QStringLiteral("XON/XOFF");
    return QStringLiteral("%1 %2 %3").arg(speeds.value(speed, QStringLiteral("other")), stop, flow);
}

// The same form as line_of() gives, without data bits and parity: 19200, 7, Even, 1, RTS/CTS
// becomes "19200 1 RTS/CTS".
QString words(const LineSettings &line)
{
    return QStringList{line.baud_rate, line.stop_bits, line.flow_control}.join(' ');
}

// Every status the link told so far.
QStringList statuses_of(const QSignalSpy &spy)
{
    // The sentence is the signal's first argument; the order of the list is the order of emission.
    QStringList said;
    for (const QList<QVariant> &status : spy)
        said << status.at(0).toString();
    return said;
}

} // namespace

// Lets the struct travel in a QVariant, which the test table and QFETCH need. The macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(LineSettings)

class Rfc2217Test : public SettingsFolderTest
{
    Q_OBJECT

private slots:
    // Qt Test runs the function of the same name without _data once for each row. The column names
    // have to match those given to QFETCH.
    void the_port_takes_the_settings_at_connect_and_while_open_data()
    {
        QTest::addColumn<LineSettings>("at_connect");
        QTest::addColumn<LineSettings>("while_open");
        QTest::newRow("19200 7E1 RTS/CTS, then 115200 8N1") << LineSettings{"19200", "7", "Even", "1", "RTS/CTS"}
                                                            << LineSettings{"115200", "8", "None", "1", "None"};
        // All five settings differ between the two halves of this row, so a setting that failed to
        // follow would show.
        QTest::newRow("57600 8O2 XON/XOFF, then 1200 5 Mark 1")
            << LineSettings{"57600", "8", "Odd", "2", "XON/XOFF"} << LineSettings{"1200", "5", "Mark", "1", "None"};
        // Not from Mark or Space to Odd or Even: ser2net 4.3 keeps the
        // stick parity then and answers (rightly) with Mark or Space.
        QTest::newRow("230400 6 Space 2, then 9600 7N2 RTS/CTS")
            << LineSettings{"230400", "6", "Space", "2", "None"} << LineSettings{"9600", "7", "None", "2", "RTS/CTS"};
    }

    void the_port_takes_the_settings_at_connect_and_while_open()
    {
        QFETCH(LineSettings, at_connect);
        QFETCH(LineSettings, while_open);
        PseudoTerminal device;
        // The number is settled before anything listens there, because both ser2net's
        // configuration and the panel need it.
        const quint16 port = LoopbackServer::closed_port();
        // Declared after the device and before the window: on leaving, the window goes first, then
        // the server, and the pseudo-terminal last.
        Ser2Net server(device.slave_path, port);
        QVERIFY(server.start());

        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        ConnectionWidget *panel = window.connection_widget;
        choose_line(panel, at_connect);
        // The spy has to exist before the click, or the "Connecting" status would be missed.
        QSignalSpy statuses(window.session->link(), &LinkSession::status_changed);
        QVERIFY(connect_remote(window, port));
        // Settings belong to the terminal, not to a descriptor, so what ser2net sets through its
        // own descriptor can be read through this one. They travel over a socket first, hence the
        // polling.
        QTRY_COMPARE(line_of(device.slave), words(at_connect));
        // Each setting answered as asked.
        QTRY_COMPARE(panel->remote_serial_thread()->unconfirmed_count(), 0);

        // The line stays the user's to change; the port follows.
        for (QComboBox *setting : {panel->baud_combo, panel->data_bits_combo, panel->parity_combo,
                                   panel->stop_bits_combo, panel->flow_control_combo})
            QVERIFY(setting->isEnabled());
        // Where the link goes and what kind it is stay fixed while it is open; only the line
        // settings may change.
        QVERIFY(!panel->tcp_address_edit->isEnabled());
        QVERIFY(!panel->rfc2217_radio->isEnabled());
        choose_line(panel, while_open);
        QTRY_COMPARE(line_of(device.slave), words(while_open));
        QTRY_COMPARE(panel->remote_serial_thread()->unconfirmed_count(), 0);
        QCOMPARE(status_text(window), QStringLiteral("Status: Connected to remote serial port"));
        // An answer that differs from the ask also ends the waiting, so a count of 0 alone does
        // not prove agreement. A difference would have added a "The server set..." status; exactly
        // two statuses show there was none.
        QCOMPARE(statuses_of(statuses), QStringList({"Connecting to remote serial port...", "Connected to remote serial port"}));

        // The status is compared straight after the click, without polling, so the disconnect has
        // to be told within the click itself.
        panel->connect_button->click();
        QCOMPARE(status_text(window), QStringLiteral("Status: Disconnected from remote serial port"));
        QVERIFY(panel->baud_combo->isEnabled());
    }

    void bytes_pass_both_ways_unchanged()
    {
        PseudoTerminal device;
        const quint16 port = LoopbackServer::closed_port();
        Ser2Net server(device.slave_path, port);
        QVERIFY(server.start());
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QSignalSpy received(window.connection_widget, &ConnectionWidget::data_received);
        QVERIFY(connect_remote(window, port));

        // These are the bytes Telnet treats specially: 0xFF starts a command unless doubled, and
        // CR may be followed by a padding NUL. The lone CR at the end would go missing if a
        // decoder held it back to see what follows. The length is given because a NUL sits in the
        // middle.
        const QByteArray from_device("\xff\r\nA\x00\xff\xff\r", 8);
        QVERIFY(device.write_all(from_device));
        // The bytes may arrive in several signals, so they are joined before comparing.
        QTRY_COMPARE(joined_bytes(received), from_device);

        const QByteArray to_device("B\xff\r\n\x00\xff\xff\r", 8);
        QVERIFY(window.session->send(to_device));
        QCOMPARE(device.read_bytes(to_device.size()), to_device);
    }

    void the_link_comes_back_when_the_server_does()
    {
        PseudoTerminal device;
        const quint16 port = LoopbackServer::closed_port();
        // Held by pointer so that the server can be replaced while the device and the window live
        // on.
        auto server = std::make_unique<Ser2Net>(device.slave_path, port);
        QVERIFY(server->start());
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        // With this checked, a lost server leaves the link waiting for its return.
        window.menus->reconnect_action->setChecked(true);
        // Not the 9600 of ser2net's configuration, so reading 19200 on the line shows the client's
        // own ask at work.
        choose(window.connection_widget->baud_combo, QStringLiteral("19200"));
        QSignalSpy received(window.connection_widget, &ConnectionWidget::data_received);
        QVERIFY(connect_remote(window, port));
        QTRY_COMPARE(line_of(device.slave), QStringLiteral("19200 1 None"));

        server->stop();
        QTRY_COMPARE(status_text(window), QStringLiteral("Status: Waiting for 127.0.0.1:%1 to return\u2026").arg(port));
        // While it waits the link still counts as the user's connection, and the button still
        // offers to end it.
        QCOMPARE(window.connection_widget->connect_button->text(), QStringLiteral("Disconnect"));

        // The server comes back with its own line; the link asks again.
        server = std::make_unique<Ser2Net>(device.slave_path, port);
        QVERIFY(server->start());
        // The next try comes at the link's own pace, so this allows more than the default five
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(status_text(window), QStringLiteral("Status: Connected to remote serial port"), 15000);
        QTRY_COMPARE(line_of(device.slave), QStringLiteral("19200 1 None"));
        QVERIFY(device.write_all("after\n"));
        // The spy has been listening since before the first connection, so an exact match also
        // shows that neither connection leaked Telnet bytes into the data.
        QTRY_COMPARE(joined_bytes(received), QByteArray("after\n"));
        QVERIFY(window.session->send("ping"));
        QCOMPARE(device.read_bytes(4), QByteArray("ping"));
    }

    void a_server_without_port_control_is_told()
    {
        PseudoTerminal device;
        const quint16 port = LoopbackServer::closed_port();
        // The TCP connection itself is taken here, so the failure can come only from the missing
        // answer to the port option.
        Ser2Net server(device.slave_path, port, false);
        QVERIFY(server.start());
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QVERIFY(connect_remote(window, port,
                               QStringLiteral("Failed to open remote serial port: "
                                              "the server does not answer RFC 2217 port control")));
        QCOMPARE(window.connection_widget->connect_button->text(), QStringLiteral("Connect"));
        // A failed opening must not leave a worker behind: the link is free for another attempt.
        QVERIFY(!window.session->link()->remote_serial_worker());
    }

    void breaks_and_lines_on_a_pseudo_terminal()
    {
        // ser2net sets the break on the device and answers it; a
        // pseudo-terminal has no modem-control lines, so the lines read all
        // low and RTS and DTR are not answered.
        PseudoTerminal device;
        const quint16 port = LoopbackServer::closed_port();
        Ser2Net server(device.slave_path, port);
        QVERIFY(server.start());
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        // isVisible() is true only when every parent is shown too, so the window has to be on
        // screen before the lamps are looked at.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ConnectionWidget *panel = window.connection_widget;
        QVERIFY(connect_remote(window, port));
        auto *cts = window.findChild<QLabel *>(QStringLiteral("cts_lamp"));
        QVERIFY(cts && cts->isVisible());
        QTRY_VERIFY(cts->isEnabled());
        for (const char *name : {"cts_lamp", "dsr_lamp", "dcd_lamp", "ri_lamp"})
            QVERIFY(!window.findChild<QLabel *>(QLatin1String(name))->property("lit").toBool());

        QVERIFY(window.menus->send_break_action->isEnabled());
        QSignalSpy breaks(window.session->link(), &LinkSession::break_sent);
        window.menus->send_break_action->trigger();
        // wait() counts only signals emitted after it is called, so this relies on break_sent
        // coming from the event loop and not from inside trigger().
        QVERIFY(breaks.wait());
        QTRY_COMPARE(panel->remote_serial_thread()->unconfirmed_count(), 0);

        QVERIFY(panel->rts_control_button->isEnabled());
        panel->rts_control_button->click();
        // The sentence comes only when the ask has run out of time, so the limit here is longer
        // than the usual five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(status_text(window), QStringLiteral("Status: The server did not confirm RTS off"), 10000);
    }

    void answers_unlike_the_asks_are_told_data()
    {
        // What the server says to the opening, and to the ask for 19200 baud.
        QTest::addColumn<QByteArray>("server_says");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("status");
        // ff fe 2c is IAC DONT 44, the refusal of the client's offer of the port option. No answer
        // is set, as no settings are asked after a refusal.
        QTest::newRow("the option refused") << QByteArray::fromHex("fffe2c") << QByteArray()
                                            << "Failed to open remote serial port: the server refused RFC 2217 port control";
        // The server first grants the option with ff fd 2c. Its answer then carries command 0x65,
        // which is 101 or the baud rate command 1 plus 100, and the value 0x2580, which is 9600.
        QTest::newRow("another baud rate") << QByteArray::fromHex("fffd2c") << QByteArray::fromHex("fffa2c6500002580fff0")
                                           << "The server set the baud rate to 9600 instead of 19200";
        // Empty server_says tells the test to close the connection instead of sending.
        QTest::newRow("the server closes while asked")
            << QByteArray() << QByteArray() << "Failed to open remote serial port: connection closed by the server";
    }

    void answers_unlike_the_asks_are_told()
    {
        QFETCH(QByteArray, server_says);
        QFETCH(QString, status);
        LoopbackServer server;
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        ConnectionWidget *panel = window.connection_widget;
        choose(panel->baud_combo, QStringLiteral("19200"));
        QSignalSpy statuses(window.session->link(), &LinkSession::status_changed);
        panel->rfc2217_radio->click();
        panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
        panel->tcp_port_edit->setText(QString::number(server.port));
        panel->connect_button->click();
        QVERIFY(server.accept_client());
        // The opening is WILL 44, WILL 0 and DO 0: the port option offered, and binary asked for
        // both ways.
        QCOMPARE(server.receive_bytes(9), QByteArray::fromHex("fffb2cfffb00fffd00"));
        QFETCH(QByteArray, answer);
        if (server_says.isEmpty())
            server.close_client();
        else
            QVERIFY(server.send_all(server_says));
        if (!answer.isEmpty()) {
            QByteArray asked;
            // 0x4b00 is 19200. The other settings are asked too and the bytes come in pieces, so
            // they gather in `asked` and are searched. QTRY_VERIFY evaluates its condition again
            // after it has held; because bytes are added and not replaced, it stays true.
            QTRY_VERIFY((asked += server.receive_bytes(1, 50)).contains(QByteArray::fromHex("fffa2c0100004b00fff0")));
            QVERIFY(server.send_all(answer));
        }
        // The spy's list is searched rather than the label, since a later status would replace the
        // sentence there.
        QTRY_VERIFY(statuses_of(statuses).contains(status));
    }

    void the_lines_the_server_tells_light_the_lamps()
    {
        LoopbackServer server;
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ConnectionWidget *panel = window.connection_widget;
        panel->rfc2217_radio->click();
        panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
        panel->tcp_port_edit->setText(QString::number(server.port));
        panel->connect_button->click();
        QVERIFY(server.accept_client());
        QVERIFY(server.send_all(QByteArray::fromHex("fffd2cfffd00fffb00")));
        QTRY_COMPARE(status_text(window), QStringLiteral("Status: Connected to remote serial port"));
        // CTS, DSR and DCD high, and the change bits of CTS and DSR.
        QVERIFY(server.send_all(QByteArray::fromHex("fffa2c6bb3fff0")));
        // 0xb3 has 0x80 (DCD), 0x20 (DSR) and 0x10 (CTS) set but not 0x40 (RI), so the RI lamp
        // stays dark. The low bits of 3 must light nothing.
        const QStringList lit{"cts_lamp", "dsr_lamp", "dcd_lamp"};
        // Only a lamp that has to turn on can be waited for. One notice carries all four lines, so
        // the others are compared right after.
        QTRY_VERIFY(window.findChild<QLabel *>(QStringLiteral("dcd_lamp"))->property("lit").toBool());
        for (const char *name : {"cts_lamp", "dsr_lamp", "dcd_lamp", "ri_lamp"}) {
            QLabel *lamp = window.findChild<QLabel *>(QLatin1String(name));
            QVERIFY(lamp->isEnabled());
            QCOMPARE(lamp->property("lit").toBool(), lit.contains(QLatin1String(name)));
        }
    }

    void the_choice_is_remembered()
    {
        {
            // The inner block ends this window before the next one is made, so whatever the second
            // shows must come from what was stored.
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            ConnectionWidget *panel = window.connection_widget;
            QCOMPARE(panel->rfc2217_radio->text(), QStringLiteral("Remote serial (RFC 2217)"));
            // The choice must start out unmade, or finding it made later would prove nothing.
            QVERIFY(!panel->rfc2217_radio->isChecked());
            LoopbackServer server;
            choose(panel->baud_combo, QStringLiteral("57600"));
            panel->rfc2217_radio->click();
            // The window is never shown here. isVisibleTo(panel) tells whether a widget would be
            // seen if the panel were.
            QVERIFY(panel->tcp_settings_group->isVisibleTo(panel));
            QVERIFY(panel->serial_settings_group->isVisibleTo(panel));
            QVERIFY(!panel->com_combo->isVisibleTo(panel));
            QVERIFY(!panel->timeout_edit->isVisibleTo(panel));
            panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
            panel->tcp_port_edit->setText(QString::number(server.port));
            panel->connect_button->click();
            QVERIFY(server.accept_client());
            // Only the port option is granted, not binary; that alone is enough for the link to
            // count as connected.
            QVERIFY(server.send_all(QByteArray::fromHex("fffd2c")));
            QTRY_COMPARE(status_text(window), QStringLiteral("Status: Connected to remote serial port"));
            // Changed while open: the last word.
            choose(panel->baud_combo, QStringLiteral("1200"));
            QByteArray sent;
            // 0x4b0 is 1200. Seeing the ask on the wire shows the change reached the link before
            // the window goes.
            QTRY_VERIFY((sent += server.receive_bytes(1, 50)).contains(QByteArray::fromHex("fffa2c01000004b0fff0")));
        }
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QVERIFY(window.connection_widget->rfc2217_radio->isChecked());
        // The rate chosen while open is kept, not the 57600 the connection was made with.
        QCOMPARE(window.connection_widget->baud_combo->currentText(), QStringLiteral("1200"));
        QVERIFY(window.connection_widget->com_combo->isHidden());
    }
};

// The tests build widgets, so they need the full application object that QTEST_MAIN makes.
QTEST_MAIN(Rfc2217Test)
#include "test_rfc2217.moc"
