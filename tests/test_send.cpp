/*
 * Presses Send in a real main window and checks four things: the bytes that reach the other end,
 * what is printed, what the status line says and what the history records. The other end is a
 * loopback TCP server or a pseudo-terminal, and the link to it is opened through the connection
 * panel as a user would do it. Connecting and receiving take time, so their results are polled
 * for. The helpers that open a link contain checks that leave only the helper, so a test that goes
 * on afterwards first asks whether it has already failed.
 */
#include "app/serial_terminal.h"
#include "panels/connection_widget.h"
#include "links/tcp_thread.h"
#include "panels/history_widget.h"
#include "panels/modbus_widget.h"
#include "test_support.h"

#include "link_peers.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

// Redirects the descriptor itself and not just the stream buffer, so text written through
// std::cout and through stdio is caught alike. The action has to return normally, because the old
// descriptor is put back only after it.
QString captured_stdout(const std::function<void()> &action)
{
    QTemporaryFile file;
    // The text returned here is one that no test expects, so a capture that could not be set up
    // makes the comparison fail instead of passing as empty output.
    if (!file.open())
        return QStringLiteral("<no capture>");
    // Empties both buffers first; otherwise output from before the action would be written into
    // the file and counted as its own.
    std::cout.flush();
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file.handle(), STDOUT_FILENO);
    action();
    // Has to come before the descriptor is put back, or text still in the buffers would go to the
    // real output and be missing from the file.
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its offset with the file, which after the action stands
    // behind the written text. Without the seek nothing would be read.
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

QString status_text(const SerialTerminal &window)
{
    return window.connection_widget->status_label->text();
}

// The text, the type and the line ending stay set after the press, so a test can click the button
// again to send the same thing.
void press_send(SerialTerminal &window, const QString &text, const QString &data_type, const QString &line_ending)
{
    window.input_box->setText(text);
    window.data_type_combo->setCurrentText(data_type);
    window.line_ending_combo->setCurrentText(line_ending);
    window.send_button->click();
}

} // namespace

class SendTest : public SettingsFolderTest
{
    Q_OBJECT


    static void open_tcp(SerialTerminal &window, LoopbackServer &peer)
    {
        ConnectionWidget *panel = window.connection_widget;
        panel->tcp_radio->click();
        panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
        panel->tcp_port_edit->setText(QString::number(peer.port));
        panel->connect_button->click();
        // The system can complete a connection before the server accepts it, so the panel may
        // report the link first. Accepting is therefore tried repeatedly as a step of its own,
        // before any test sends.
        QTRY_COMPARE(status_text(window), QStringLiteral("Status: Connected to TCP server"));
        QTRY_VERIFY(peer.accept_client(0));
    }

    static void open_serial(SerialTerminal &window, const PseudoTerminal &peer)
    {
        ConnectionWidget *panel = window.connection_widget;
        panel->serial_radio->click();
        // The pseudo-terminal's path is added to the list by hand and chosen as its last entry,
        // whatever ports the list already holds.
        panel->com_combo->addItem(peer.slave_path);
        panel->com_combo->setCurrentIndex(panel->com_combo->count() - 1);
        panel->connect_button->click();
        QTRY_COMPARE(status_text(window), QStringLiteral("Status: Connected to serial port"));
    }

private slots:
    void sends_exact_bytes_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("data_type");
        QTest::addColumn<QString>("line_ending");
        QTest::addColumn<QString>("text");
        // bytes is what must arrive before the marker, and printed what must appear on standard
        // output. A refused line has no bytes, not even its line ending, and the message instead.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("printed");

        const QString tcp = QStringLiteral("tcp");
        const QString serial = QStringLiteral("serial");
        QTest::newRow("empty text with CRLF sends the ending alone")
            << tcp << "Text" << "CRLF" << "" << QByteArray("\r\n") << "";
        QTest::newRow("text keeps its spaces") << tcp << "Text" << "No Line End" << "  a b  " << QByteArray("  a b  ")
                                               << "";
        QTest::newRow("text with LF") << tcp << "Text" << "LF" << "AT" << QByteArray("AT\n") << "";
        QTest::newRow("text with CR") << tcp << "Text" << "CR" << "AT" << QByteArray("AT\r") << "";
        QTest::newRow("non-ASCII text goes out as UTF-8")
            << tcp << "Text" << "No Line End" << "é" << QByteArray("\xC3\xA9") << "";
        // The length is given because the data holds zero bytes: without it the array would end at
        // the first zero, after two bytes.
        QTest::newRow("hex frame with no line end")
            << tcp << "Hex" << "No Line End" << "0x01 0x03 0x00 0x00 0x00 0x01 0x84 0x0A"
            << QByteArray("\x01\x03\x00\x00\x00\x01\x84\x0A", 8) << "";
        // Tokens need neither a prefix nor two digits: "1", "a" and "FF" become 01, 0A and FF.
        QTest::newRow("short hex tokens") << tcp << "Hex" << "No Line End" << "1 a FF" << QByteArray("\x01\x0A\xFF")
                                          << "";
        QTest::newRow("hex followed by its line ending")
            << tcp << "Hex" << "CR" << "1 a FF" << QByteArray("\x01\x0A\xFF\x0D") << "";
        QTest::newRow("hex white space only separates") << tcp << "Hex" << "CRLF" << "  00\t7f  "
                                                        << QByteArray("\x00\x7F\r\n", 4) << "";
        QTest::newRow("empty hex with no line end sends nothing")
            << tcp << "Hex" << "No Line End" << "" << QByteArray() << "";
        QTest::newRow("empty hex sends its line ending") << tcp << "Hex" << "LF" << "" << QByteArray("\n") << "";
        // 0x100 is 256, one more than a byte can hold. The line is refused as a whole instead of
        // being cut down to 00.
        QTest::newRow("hex value above 255 is refused")
            << tcp << "Hex" << "CRLF" << "0x100" << QByteArray() << "Invalid hex input\n";
        QTest::newRow("hex token that is no number is refused")
            << tcp << "Hex" << "LF" << "G1" << QByteArray() << "Invalid hex input\n";
        // 01 and 02 are valid, but they must not go out either: the line is sent whole or not at
        // all.
        QTest::newRow("one bad token refuses the whole line")
            << tcp << "Hex" << "No Line End" << "01 02 zz" << QByteArray() << "Invalid hex input\n";
        QTest::newRow("frame text sent as text is characters")
            << tcp << "Text" << "LF" << "0x01 0x03" << QByteArray("0x01 0x03\n") << "";

        QTest::newRow("serial: non-ASCII text with CRLF")
            << serial << "Text" << "CRLF" << "é" << QByteArray("\xC3\xA9\r\n") << "";
        // A terminal in its usual mode treats some bytes specially, for instance turning LF into
        // CR LF on output. Zeros, CR and LF have to come through here unchanged.
        QTest::newRow("serial: hex with zero bytes and LF")
            << serial << "Hex" << "LF" << "0x00 0x0D 0x00" << QByteArray("\x00\x0D\x00\n", 4) << "";
        QTest::newRow("serial: invalid hex sends nothing")
            << serial << "Hex" << "No Line End" << "1 -" << QByteArray() << "Invalid hex input\n";
    }
    void sends_exact_bytes()
    {
        QFETCH(QString, link);
        QFETCH(QString, data_type);
        QFETCH(QString, line_ending);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, printed);

        SerialTerminal window(offline_update_options());
        LoopbackServer tcp_peer;
        PseudoTerminal serial_peer;
        // Both peers exist in every row, but only one is linked. This function reads from that
        // one, so the checks below need not know the kind of link.
        std::function<QByteArray()> received;
        if (link == QLatin1String("tcp")) {
            QVERIFY(tcp_peer.port != 0);
            open_tcp(window, tcp_peer);
            received = [&] { return tcp_peer.received(); };
        } else {
            QVERIFY(!serial_peer.slave_path.isEmpty());
            open_serial(window, serial_peer);
            received = [&] { return serial_peer.received(); };
        }
        if (QTest::currentTestFailed())
            return;

        const QString output = captured_stdout([&] { press_send(window, text, data_type, line_ending); });
        QCOMPARE(output, printed);
        if (!printed.isEmpty()) {
            // Said in the window too, for a few seconds; then the link's state again.
            QCOMPARE(status_text(window), QStringLiteral("Status: Invalid hex input"));
            QTRY_VERIFY_WITH_TIMEOUT(status_text(window).startsWith(QStringLiteral("Status: Connected to ")), 8000);
        }
        // The line is recorded and kept in the box even when it was refused as invalid hex or was
        // empty, so it can be corrected and sent again.
        QCOMPARE(window.history_widget->get_messages(), QStringList{text});
        QCOMPARE(window.input_box->text(), text);
        QCOMPARE(window.data_type_combo->currentText(), data_type);
        QCOMPARE(window.line_ending_combo->currentText(), line_ending);

        // A marker sent after it shows that everything before it has arrived,
        // so "nothing was sent" needs no waiting for a silence.
        press_send(window, QStringLiteral("<end>"), QStringLiteral("Text"), QStringLiteral("No Line End"));
        QTRY_VERIFY(received().endsWith("<end>"));
        // For a line that was refused, or had nothing to send, this leaves the marker alone.
        QCOMPARE(received(), bytes + "<end>");
    }

    // Ten megabytes pasted into the send line would hold the window for
    // seconds: refused and said; a paste of a usual size goes in.
    void huge_paste_is_refused()
    {
        SerialTerminal window(offline_update_options());
        window.input_box->setText(QStringLiteral("typed "));
        // 10 x 1024 x 1024 is the 10,485,760 that the refusal has to name. The text already in the
        // box must stay as it was, without even a part of the paste.
        QGuiApplication::clipboard()->setText(QString(10 * 1024 * 1024, QLatin1Char('7')));
        QTest::keyClick(window.input_box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(window.input_box->text(), QStringLiteral("typed "));
        QCOMPARE(status_text(window),
                 QStringLiteral("Status: Paste of 10485760 characters refused: the send line takes at most 65536 at a time"));
        QGuiApplication::clipboard()->setText(QStringLiteral("0x01 0x02"));
        QTest::keyClick(window.input_box, Qt::Key_V, Qt::ControlModifier);
        // setText leaves the cursor at the end, so the accepted paste follows what was typed.
        QCOMPARE(window.input_box->text(), QStringLiteral("typed 0x01 0x02"));
    }

    void sending_again_sends_the_same_bytes()
    {
        SerialTerminal window(offline_update_options());
        LoopbackServer peer;
        open_tcp(window, peer);
        if (QTest::currentTestFailed())
            return;
        press_send(window, QStringLiteral("0x41 0x42"), QStringLiteral("Hex"), QStringLiteral("LF"));
        window.send_button->click();
        // 0x41 and 0x42 are "A" and "B", and each press adds its own LF, so the peer gets two
        // equal lines.
        QTRY_COMPARE(peer.received(), QByteArray("AB\nAB\n"));
        // The same text sent twice in a row stands in the history only once.
        QCOMPARE(window.history_widget->get_messages(), QStringList{"0x41 0x42"});
    }

    void modbus_frame_through_the_send_line()
    {
        SerialTerminal window(offline_update_options());
        LoopbackServer peer;
        open_tcp(window, peer);
        if (QTest::currentTestFailed())
            return;
        window.data_type_combo->setCurrentText(QStringLiteral("Hex"));
        window.line_ending_combo->setCurrentText(QStringLiteral("No Line End"));
        // Some text is put into the send line first, to show that the copied frame replaces it and
        // is not added to it.
        window.input_box->setText(QStringLiteral("replaced"));
        window.modbus_widget->register_type_combo->setCurrentIndex(3);
        window.modbus_widget->copy_button->click();
        // In Modbus RTU these bytes ask unit 1, with function 3, for one register from address 0;
        // the last two are the checksum, low byte first.
        QCOMPARE(window.input_box->text(), QStringLiteral("0x01 0x03 0x00 0x00 0x00 0x01 0x84 0x0A"));
        QCOMPARE(window.data_type_combo->currentText(), QStringLiteral("Hex"));
        // Copying a frame into the send line does not record it; only pressing Send does, as the
        // check at the end shows.
        QCOMPARE(window.history_widget->get_messages(), QStringList());
        window.send_button->click();
        QTRY_COMPARE(peer.received(), QByteArray("\x01\x03\x00\x00\x00\x01\x84\x0A", 8));
        QCOMPARE(window.history_widget->get_messages(), QStringList{"0x01 0x03 0x00 0x00 0x00 0x01 0x84 0x0A"});
    }

    void no_link_open_still_records_data()
    {
        QTest::addColumn<QString>("data_type");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << "Text" << "hello";
        // With a link open this text would print the hex error. The empty output expected below
        // shows that without a link the press stops before the text is parsed.
        QTest::newRow("invalid hex is not even parsed") << "Hex" << "G1";
        QTest::newRow("empty text") << "Text" << "";
    }
    void no_link_open_still_records()
    {
        QFETCH(QString, data_type);
        QFETCH(QString, text);
        SerialTerminal window(offline_update_options());
        const QString output = captured_stdout([&] { press_send(window, text, data_type, QStringLiteral("CRLF")); });
        QCOMPARE(output, QString());
        QCOMPARE(window.history_widget->get_messages(), QStringList{text});
        QCOMPARE(status_text(window), QStringLiteral("Status: Not connected: nothing sent"));
        // A notice for a few seconds; then the link's state again.
        QTRY_COMPARE_WITH_TIMEOUT(status_text(window), QStringLiteral("Status: Not connected"), 8000);
    }

    // The peer is there but takes nothing in: once its buffers are full a
    // write runs into the link's time-out, and that failure must show.
    void write_that_times_out_is_reported()
    {
        SerialTerminal window(offline_update_options());
        LoopbackServer peer;
        open_tcp(window, peer);
        if (QTest::currentTestFailed())
            return;
        // The peer reads nothing from here on.

        window.data_type_combo->setCurrentText(QStringLiteral("Text"));
        // 1 << 18 is 262,144 characters, so 64 presses offer 16 MiB to a peer that does not read.
        // Setting the text directly also gets past the limit that a paste has.
        window.input_box->setText(QString(1 << 18, QLatin1Char('x')));
        // Loopback buffers hold a few megabytes; this is far more than that.
        for (int press = 0; press < 64; ++press)
            window.send_button->click();
        // The reason behind the colon comes from the link and is left open. The long limit gives
        // the buffers time to fill and the write time to run out.
        QTRY_VERIFY2_WITH_TIMEOUT(status_text(window).startsWith(QStringLiteral("Status: Failed to send data: ")),
                                  qPrintable(status_text(window)), 30000);
        // Far too long to be recorded.
        QCOMPARE(window.history_widget->get_messages(), QStringList());
        // The link itself is still up: the peer only stopped reading.
        QVERIFY(window.connection_widget->tcp_thread() && window.connection_widget->tcp_thread()->isRunning());
    }

    // The peer is gone while the panel still shows the link: the press must
    // neither end the program nor pass silently, and the text is recorded.
    void vanished_peer_is_reported_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("TCP connection reset") << "tcp";
        QTest::newRow("serial device gone") << "serial";
    }
    void vanished_peer_is_reported()
    {
        QFETCH(QString, link);
        SerialTerminal window(offline_update_options());
        LoopbackServer tcp_peer;
        PseudoTerminal serial_peer;
        // Holds the status from while the link was up, so that any later change can be seen,
        // whatever its wording.
        QString connected;
        if (link == QLatin1String("tcp")) {
            open_tcp(window, tcp_peer);
            connected = status_text(window);
            tcp_peer.reset_client();
        } else {
            QVERIFY(!serial_peer.slave_path.isEmpty());
            open_serial(window, serial_peer);
            connected = status_text(window);
            serial_peer.close_master();
        }
        if (QTest::currentTestFailed())
            return;

        press_send(window, QStringLiteral("into the void"), QStringLiteral("Text"), QStringLiteral("CRLF"));
        press_send(window, QStringLiteral("again"), QStringLiteral("Text"), QStringLiteral("CRLF"));
        // Both texts are in the history, in the order they were sent, although neither can reach
        // the peer.
        QCOMPARE(window.history_widget->get_messages(), (QStringList{"into the void", "again"}));
        // The two kinds of link may report the loss in different words, so the test asks only that
        // the line no longer shows the old state and still is a status.
        QTRY_VERIFY(status_text(window) != connected);
        QVERIFY(status_text(window).startsWith(QStringLiteral("Status: ")));
    }
};

QTEST_MAIN(SendTest)
#include "test_send.moc"
