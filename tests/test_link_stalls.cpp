/*
 * Brings a terminal window into four kinds of stall and ends each of them twice, by the Disconnect
 * button and by destroying the window. Each row sets up the link in the connection panel, waits
 * until the status shows that it is stuck or well under way, ends it and then compares what
 * arrived with what was sent. Counted text makes that comparison a plain check of the start of the
 * bytes. The panel and its status belong to the window and must not be touched once it is gone,
 * while the peers and the recorded chunks stay for the last checks.
 */
#include "app/serial_terminal.h"
#include "panels/connection_widget.h"
#include "test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "link_peers.h"

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Text with a rising counter, so that any lost, doubled or swapped piece
// shows.
QByteArray counted_text(int size)
{
    QByteArray bytes;
    // The loop below may run past the size by part of one number and its semicolon, at most eleven
    // bytes for an int; the spare sixteen keep the buffer from growing again.
    bytes.reserve(size + 16);
    for (int i = 0; bytes.size() < size; ++i)
        bytes += QByteArray::number(i) + ';';
    // The last number may be cut in the middle, which does no harm as the text is compared byte by
    // byte.
    bytes.truncate(size);
    return bytes;
}

} // namespace

// A peer or a device that stalls: the window goes on answering, every byte
// that moves does so in order, and Disconnect or closing the window ends the
// link at once, whatever it was waiting for.
class LinkStallsTest : public SettingsFolderTest
{
    Q_OBJECT


private slots:
    void stalled_link_ends_at_once_data()
    {
        QTest::addColumn<QString>("stall");
        QTest::addColumn<bool>("close_window");
        // Four stalls with two endings each make eight rows. The test picks its path by words in
        // these names, such as "tcp" at the start or "line feed" anywhere, so changing a name here
        // can change what is run.
        for (const char *stall : {"tcp peer that does not read", "serial device that does not read",
                                  "blackhole listener with a full backlog", "serial line without a line feed"}) {
            QTest::addRow("%s, then Disconnect", stall) << QString::fromLatin1(stall) << false;
            QTest::addRow("%s, then the window closes", stall) << QString::fromLatin1(stall) << true;
        }
    }
    void stalled_link_ends_at_once()
    {
        QFETCH(QString, stall);
        QFETCH(bool, close_window);
        // Held by pointer so that the closing case can destroy the window in the middle of the
        // test and go on with the peers.
        auto window = std::make_unique<SerialTerminal>(offline_update_options());
        window->show();
        ConnectionWidget *panel = window->connection_widget;
        // What the spy has recorded stays readable after the panel is destroyed, and the last
        // block relies on that.
        QSignalSpy shown(panel, &ConnectionWidget::data_received);
        // Reads the label through the panel, so it can be called only while the window still
        // exists.
        const auto status = [panel] { return panel->status_label->text(); };

        LoopbackServer server;
        BlackholeListener blackhole;
        PseudoTerminal device;
        const bool tcp = stall.startsWith(QLatin1String("tcp")) || stall.startsWith(QLatin1String("blackhole"));
        if (tcp) {
            panel->tcp_radio->click();
            panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
            panel->tcp_port_edit->setText(QString::number(stall.startsWith(QLatin1String("tcp")) ? server.port
                                                                                                 : blackhole.port));
            // No limit: only the user ends these waits.
            panel->tcp_timeout_edit->setText(QStringLiteral("0"));
        } else {
            panel->com_combo->addItem(device.slave_path);
            panel->com_combo->setCurrentText(device.slave_path);
            panel->baud_combo->setEditText(stall.contains(QLatin1String("line feed")) ? QStringLiteral("4000000")
                                                                                      : QStringLiteral("115200"));
            panel->timeout_edit->setText(QStringLiteral("0"));
        }
        panel->connect_button->click();
        // The button turns at once, before the link is open: an attempt that gets no answer must
        // be possible to end, too.
        QCOMPARE(panel->connect_button->text(), QStringLiteral("Disconnect"));
        QVERIFY(!panel->tcp_radio->isEnabled());
        QVERIFY(!panel->serial_radio->isEnabled());

        QByteArray sent;
        // Tells the device thread to stop. Once the link is closed no one empties the
        // pseudo-terminal, and the thread could otherwise wait for room without end.
        std::atomic<bool> device_stops{false};
        std::thread device_thread;
        QString expected_status;
        if (stall.startsWith(QLatin1String("blackhole"))) {
            QCOMPARE(status(), QStringLiteral("Status: Connecting to TCP server..."));
            // Gives the attempt time to fail or succeed wrongly; the status must be the same
            // afterwards.
            QTest::qWait(200);
            QCOMPARE(status(), QStringLiteral("Status: Connecting to TCP server..."));
            QVERIFY(!panel->rts_control_button->isEnabled());
            QVERIFY(panel->open_link() == nullptr);
            expected_status = QStringLiteral("Status: Connection attempt cancelled");
        } else if (stall.contains(QLatin1String("does not read"))) {
            QTRY_COMPARE(status(), tcp ? QStringLiteral("Status: Connected to TCP server")
                                       : QStringLiteral("Status: Connected to serial port"));
            QVERIFY(!tcp || server.accept_client());
            // Far more than the peer's buffers take; one send after another.
            const QByteArray line = counted_text(tcp ? 1 << 20 : 100000);
            window->input_box->setText(QString::fromLatin1(line));
            for (int press = 0; press < (tcp ? 24 : 2); ++press) {
                window->send_button->click();
                sent += line;
            }
            QTRY_VERIFY2(status().startsWith(QStringLiteral("Status: Sending: ")), qPrintable(status()));
            QVERIFY2(QRegularExpression(QStringLiteral("^Status: Sending: \\d+ of \\d+ bytes$"))
                         .match(status())
                         .hasMatch(),
                     qPrintable(status()));
            expected_status = tcp ? QStringLiteral("Status: Disconnected from TCP server (%1 bytes not sent)")
                                  : QStringLiteral("Status: Disconnected from serial port (%1 bytes not sent)");
        } else {
            QTRY_COMPARE(status(), QStringLiteral("Status: Connected to serial port"));
            // 50 MB in the benchmark; here enough for many pieces.
            sent = counted_text(4 << 20);
            ::fcntl(device.master, F_SETFL, ::fcntl(device.master, F_GETFL) | O_NONBLOCK);
            // Writes without blocking and polls for at most 50 ms at a time, so that device_stops
            // is looked at even when there is no room. A failed or empty write adds nothing to the
            // count and is tried again.
            device_thread = std::thread([&device, &sent, &device_stops] {
                qint64 done = 0;
                while (done < sent.size() && !device_stops) {
                    pollfd waiting{device.master, POLLOUT, 0};
                    if (::poll(&waiting, 1, 50) != 1)
                        continue;
                    const ssize_t n = ::write(device.master, sent.constData() + done,
                                              size_t(std::min<qint64>(sent.size() - done, 65536)));
                    if (n > 0)
                        done += n;
                }
            });
            // Of the 4 MiB more than 1 MiB has been shown by then, so the stream is running when
            // the link is ended.
            QTRY_VERIFY_WITH_TIMEOUT(joined_bytes(shown).size() > (1 << 20), 30000);
            expected_status = QStringLiteral("Status: Disconnected from serial port");
        }

        if (close_window) {
            window.reset();
            if (stall.startsWith(QLatin1String("tcp"))) {
                // The window's destructor has returned by now. What was still on its way is read
                // up to the end of the connection, and must be the start of what was sent.
                const QByteArray arrived = server.receive_until_closed();
                QCOMPARE(arrived, sent.left(arrived.size()));
                QVERIFY(server.client_hung_up(1000));
            }
        } else {
            panel->connect_button->click();
            // Checked right after the click: neither the button nor the worker pointers below are
            // given time to follow.
            QCOMPARE(panel->connect_button->text(), QStringLiteral("Connect"));
            QVERIFY(panel->tcp_radio->isEnabled());
            QVERIFY(panel->tcp_thread() == nullptr);
            QVERIFY(panel->serial_thread() == nullptr);
            if (expected_status.contains(QLatin1String("%1"))) {
                const QRegularExpressionMatch unsent =
                    QRegularExpression(QStringLiteral("\\((\\d+) bytes not sent\\)$")).match(status());
                QVERIFY2(unsent.hasMatch(), qPrintable(status()));
                const qint64 not_sent = unsent.captured(1).toLongLong();
                // Both ends matter: none unsent would mean that there was no stall, all unsent
                // that nothing had gone out.
                QVERIFY(not_sent > 0 && not_sent < sent.size());
                QCOMPARE(status(), expected_status.arg(not_sent));
                // What went out is the start of what was sent, in order; over
                // TCP all of it arrives, a terminal drops what it had not
                // passed on when the port closed.
                const QByteArray arrived = tcp ? server.receive_until_closed() : device.read_available(1000);
                QCOMPARE(arrived, sent.left(arrived.size()));
                if (tcp)
                    QCOMPARE(arrived.size(), sent.size() - not_sent);
                else
                    QVERIFY(arrived.size() <= sent.size() - not_sent);
            } else {
                QCOMPARE(status(), expected_status);
            }
        }
        // Set before the join, which would otherwise wait for a thread that still has bytes to
        // write.
        device_stops = true;
        if (device_thread.joinable())
            device_thread.join();
        if (!sent.isEmpty() && stall.contains(QLatin1String("line feed"))) {
            // What was shown is the start of what the device sent, in pieces
            // of at most 64 KiB.
            const QByteArray bytes = joined_bytes(shown);
            QVERIFY(bytes.size() > (1 << 20));
            QCOMPARE(bytes, sent.left(bytes.size()));
            for (const QList<QVariant> &call : qAsConst(shown))
                QVERIFY(call.at(0).toByteArray().size() <= 65536);
        }
    }
};

QTEST_MAIN(LinkStallsTest)
#include "test_link_stalls.moc"
