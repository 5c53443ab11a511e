/*
 * Drives a real SerialTerminal window through its widgets, with a pseudo terminal and loopback
 * listeners standing at the other end of the links. The two settings tests fill the connection
 * panel from data rows, then hand it to a shared helper that clicks Connect, waits and checks that
 * the panel is back in its disconnected state. Two further tests cover a very long send line, read
 * back by a peer thread, and stored history of the wrong type. The window is built anew for each
 * row, while the pseudo terminal and one listener last for the whole run.
 */
#include "app/serial_terminal.h"
#include "panels/connection_widget.h"
#include "links/serial_thread.h"
#include "links/tcp_thread.h"
#include "panels/history_widget.h"
#include "test_support.h"

#include "link_peers.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QtTest>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// A loopback listener; connects succeed through its backlog without accept.
struct Listener
{
    quint16 port = 0;
    // Must stay declared after port: members are initialised in declaration order, so the other
    // way round port's own initialiser would wipe the number written here.
    int fd = listen_on_loopback(64, &port);

    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// Hostile values typed into the window: each attempt must end with a status
// text (or nothing), never a crash or a hang, and leave the panel consistent.
class HostileInputTest : public QObject
{
    Q_OBJECT

private:
    PseudoTerminal pty;
    Listener server;

    // Clicks Connect once and waits for the outcome; if the link opened
    // anyway, disconnects it again. Returns the status line the attempt
    // produced.
    static QString attempt(ConnectionWidget *panel)
    {
        // A value refused at once never shows the Connecting text, so the wait ends immediately.
        // Its result is dropped because the checks below judge the panel even after a timeout.
        panel->connect_button->click();
        (void)QTest::qWaitFor([panel] { return !panel->status_label->text().startsWith(QLatin1String("Status: Connecting")); },
                        20000);
        // Read before disconnecting, which replaces the text with the Disconnected status.
        const QString status = panel->status_label->text();
        if (panel->connect_button->text() == QLatin1String("Disconnect")) {
            panel->connect_button->click();
            // A failing QCOMPARE executes a plain return, which would not compile in a function
            // returning QString, hence the void lambda. Failure leaves only the lambda; the rest
            // of the helper still runs.
            [&] { QCOMPARE(panel->status_label->text().startsWith(QLatin1String("Status: Disconnected")), true); }();
        }
        [&] {
            QCOMPARE(panel->connect_button->text(), QStringLiteral("Connect"));
            QVERIFY(panel->serial_thread() == nullptr);
            QVERIFY(panel->tcp_thread() == nullptr);
            QVERIFY(panel->serial_radio->isEnabled());
        }();
        qInfo().noquote() << "  ->" << status;
        return status;
    }

private slots:
    void initTestCase() { QVERIFY(!pty.slave_path.isEmpty()); }

    // One value per row is odd and the other is ordinary, so a failing row points at its cause.
    // 1e309 is beyond the largest double, about 1.8e308.
    void serial_settings_data()
    {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("timeout");
        QTest::newRow("baud empty") << "" << "0.1";
        QTest::newRow("baud 0") << "0" << "0.1";
        QTest::newRow("baud 50") << "50" << "0.1";
        QTest::newRow("baud 4000000") << "4000000" << "0.1";
        QTest::newRow("baud 99999999") << "99999999" << "0.1";
        QTest::newRow("timeout 0") << "115200" << "0";
        QTest::newRow("timeout negative") << "115200" << "-1";
        QTest::newRow("timeout nan") << "115200" << "nan";
        QTest::newRow("timeout inf") << "115200" << "inf";
        QTest::newRow("timeout 1e309") << "115200" << "1e309";
    }

    void serial_settings()
    {
        QFETCH(QString, baud);
        QFETCH(QString, timeout);
        SerialTerminal window(offline_update_options());
        ConnectionWidget *panel = window.connection_widget;
        // With the list emptied first, the pseudo terminal becomes the current entry as soon as it
        // is added.
        panel->com_combo->clear();
        panel->com_combo->addItem(pty.slave_path);
        panel->baud_combo->setEditText(baud);
        panel->timeout_edit->setText(timeout);
        const QString status = attempt(panel);
        QVERIFY(status.startsWith(QLatin1String("Status: ")));
    }

    void tcp_settings_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("timeout");
        // The host and timeout rows use the live port, so a connection failure there cannot be
        // blamed on a missing listener.
        const QString port = QString::number(server.port);
        QTest::newRow("port -1") << "127.0.0.1" << "-1" << "0.1";
        // One above 65535, the largest 16-bit port; a careless narrowing would turn it into 0.
        QTest::newRow("port 65536") << "127.0.0.1" << "65536" << "0.1";
        QTest::newRow("port 80x") << "127.0.0.1" << "80x" << "0.1";
        QTest::newRow("port blanks") << "127.0.0.1" << "   " << "0.1";
        QTest::newRow("host empty") << "" << port << "0.1";
        QTest::newRow("host 300 characters") << QString(300, QLatin1Char('a')) << port << "0.1";
        QTest::newRow("host with spaces") << "local host" << port << "0.1";
        QTest::newRow("host IPv6 literal") << "::1" << port << "0.1";
        QTest::newRow("timeout 0") << "127.0.0.1" << port << "0";
        QTest::newRow("timeout negative") << "127.0.0.1" << port << "-1";
        QTest::newRow("timeout nan") << "127.0.0.1" << port << "nan";
        QTest::newRow("timeout inf") << "127.0.0.1" << port << "inf";
        QTest::newRow("timeout 1e309") << "127.0.0.1" << port << "1e309";
    }

    void tcp_settings()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, timeout);
        SerialTerminal window(offline_update_options());
        ConnectionWidget *panel = window.connection_widget;
        panel->tcp_radio->setChecked(true);
        panel->tcp_address_edit->setText(host);
        panel->tcp_port_edit->setText(port);
        panel->tcp_timeout_edit->setText(timeout);
        const QString status = attempt(panel);
        QVERIFY(status.startsWith(QLatin1String("Status: ")));
    }

    // A send line of 1 MB goes out whole over TCP.
    void megabyte_send_line()
    {
        Listener server; // fresh: earlier rows left connections in the shared one
        // Each thousandth character becomes a digit that counts up: index 0 gets '0', 1000 gets
        // '1', 10000 gets '0' again. Swapped or repeated blocks thus show up in the final
        // comparison, which a line of plain x would hide.
        QString line(1 << 20, QLatin1Char('x'));
        for (int i = 0; i < line.size(); i += 1000)
            line[i] = QLatin1Char(char('0' + (i / 1000) % 10));

        // The peer reads on a thread of its own; shutting the listener down
        // ends its accept should the test fail before connecting.
        QByteArray received;
        // Atomic because the test thread polls it while the peer runs. The received bytes have no
        // such protection and may be read only after the join.
        std::atomic<bool> peer_done{false};
        std::thread peer([&] {
            const int connection = ::accept(server.fd, nullptr, nullptr);
            if (connection < 0)
                return;
            char buffer[65536];
            ssize_t n;
            // The size is tested first, so the peer does not block in another read once the whole
            // line is in. An early end of stream also leaves the loop, so peer_done alone does not
            // prove completeness.
            while (received.size() < line.size() && (n = ::read(connection, buffer, sizeof buffer)) > 0)
                received.append(buffer, int(n));
            ::close(connection);
            peer_done = true;
        });
        // A failed check returns from the test early, and destroying a thread that is still
        // joinable would terminate the program. Declared after the thread, the buffer and the
        // listener, this guard is destroyed before them.
        struct JoinPeer
        {
            std::thread &thread;
            int listener;
            ~JoinPeer()
            {
                ::shutdown(listener, SHUT_RDWR);
                // False on the normal path, where the test has already joined.
                if (thread.joinable())
                    thread.join();
            }
        } join_peer{peer, server.fd};

        SerialTerminal window(offline_update_options());
        ConnectionWidget *panel = window.connection_widget;
        panel->tcp_radio->setChecked(true);
        panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
        panel->tcp_port_edit->setText(QString::number(server.port));
        panel->tcp_timeout_edit->setText(QStringLiteral("5"));
        panel->connect_button->click();
        QTRY_COMPARE(panel->status_label->text(), QStringLiteral("Status: Connected to TCP server"));
        window.input_box->setText(line);
        // Makes sure the box did not shorten the text, so that a short transfer cannot come from
        // the input side.
        QCOMPARE(window.input_box->text().size(), line.size());
        window.send_button->click();
        // Far too long to be recorded in the history, and the status line says so.
        QCOMPARE(panel->status_label->text(),
                 QStringLiteral("Status: Not recorded in the send history: longer than 2048 characters"));
        // Keeps processing events while waiting, so the window stays live during the transfer.
        QTRY_VERIFY_WITH_TIMEOUT(peer_done, 20000);
        // No "Failed to send" status: every byte was taken.
        QVERIFY2(!panel->status_label->text().contains(QStringLiteral("Failed")),
                 qPrintable(panel->status_label->text()));
        panel->connect_button->click();
        peer.join();
        // Every byte was taken all the same.
        QCOMPARE(received, line.toLatin1());
        QVERIFY(!window.history_widget->get_messages().contains(line));
    }

    void history_value_not_a_list_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("integer") << QVariant(42);
        QTest::newRow("map") << QVariant(QVariantMap{{QStringLiteral("a"), 1}});
        // The explicit length keeps both bytes; measured as a C string, the literal would end at
        // its leading zero.
        QTest::newRow("byte array") << QVariant(QByteArray("\x00\xff", 2));
    }

    void history_value_not_a_list()
    {
        QFETCH(QVariant, stored);
        {
            // Stored and synced before the window is built, so the value is already there when the
            // window starts.
            QSettings settings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
            settings.setValue(QStringLiteral("history"), stored);
            settings.sync();
        }
        SerialTerminal window(offline_update_options());
        QVERIFY(window.history_widget->get_messages().isEmpty());
        // No link is open here, so the message has to be recorded without a connection, and as the
        // sole entry.
        window.input_box->setText(QStringLiteral("after"));
        window.send_button->click();
        QCOMPARE(window.history_widget->get_messages(), QStringList{QStringLiteral("after")});
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file
// rather than in a header.
QTEST_MAIN(HostileInputTest)
#include "test_hostile_input.moc"
