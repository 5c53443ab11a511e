#include "logs/log_view.h"
#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "journal/journal.h"
#include "links/serial_thread.h"
#include "panels/connection_widget.h"
#include "links/tcp_thread.h"
#include "test_support.h"

#include "link_peers.h"

#include <memory>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

#include <thread>

namespace {

// Lines like "123,456,789" CR LF whose first number counts the lines, so a
// lost, doubled or reordered piece shows.
QByteArray counted_lines(int size)
{
    QByteArray lines;
    for (qint64 n = 0; lines.size() < size; ++n)
        lines += QByteArray::number(n) + ',' + QByteArray::number((n * 7919) % 1000) + ','
                 + QByteArray::number((n * 104729) % 1000000) + "\r\n";
    return lines;
}

QString without(QString text, const QString &characters)
{
    for (const QChar character : characters)
        text.remove(character);
    return text;
}

qint64 bytes_in(const QSignalSpy &spy)
{
    qint64 bytes = 0;
    for (const QList<QVariant> &call : spy)
        bytes += call.at(0).toByteArray().size();
    return bytes;
}

} // namespace

class FloodTest : public SettingsFolderTest
{
    Q_OBJECT


private:
    static bool open_tcp(SerialTerminal &window, quint16 port)
    {
        ConnectionWidget *panel = window.connection_widget;
        panel->tcp_radio->click();
        panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
        panel->tcp_port_edit->setText(QString::number(port));
        panel->connect_button->click();
        return panel->connect_button->text() == QLatin1String("Disconnect");
    }

    void expect_shown_in_order(SerialTerminal &window, const QByteArray &payload)
    {
        QCOMPARE(without(window.hex_box->to_plain_text(), QStringLiteral("\t\n")),
                 QString::fromLatin1(payload.toHex().toUpper()));
        QCOMPARE(without(window.text_box->to_plain_text(), QStringLiteral("\r\n")),
                 without(QString::fromLatin1(payload), QStringLiteral("\r\n")));
    }

private slots:
    // Each case starts as a first run: the link an earlier case opened is
    // not remembered into the next window.
    void tcp_flood_arrives_complete_and_in_order()
    {
        const QByteArray payload = counted_lines(3 * 1024 * 1024 / 2);
        LoopbackServer server;
        SerialTerminal window(offline_update_options());
        window.show();
        QSignalSpy shown(window.connection_widget, &ConnectionWidget::data_received);
        QVERIFY(open_tcp(window, server.port));
        QVERIFY(server.accept_client());
        std::thread peer([&] { server.send_all(payload); });
        QTRY_COMPARE_WITH_TIMEOUT(bytes_in(shown), qint64(payload.size()), 120000);
        peer.join();
        expect_shown_in_order(window, payload);
        window.connection_widget->connect_button->click();
        QCOMPARE(window.connection_widget->connect_button->text(), QStringLiteral("Connect"));
    }

    void serial_flood_arrives_complete_and_in_order()
    {
        const QByteArray payload = counted_lines(128 * 1024);
        PseudoTerminal device;
        SerialTerminal window(offline_update_options());
        window.show();
        QSignalSpy shown(window.connection_widget, &ConnectionWidget::data_received);
        ConnectionWidget *panel = window.connection_widget;
        panel->com_combo->addItem(device.slave_path);
        panel->com_combo->setCurrentText(device.slave_path);
        panel->connect_button->click();
        QTRY_COMPARE(panel->status_label->text(), QStringLiteral("Status: Connected to serial port"));
        std::thread peer([&] { device.write_all(payload); });
        QTRY_COMPARE_WITH_TIMEOUT(bytes_in(shown), qint64(payload.size()), 120000);
        peer.join();
        // Each line is a chunk of its own, so each is one line of the hex log.
        QCOMPARE(window.hex_box->paragraph_count(), qint64(payload.count('\n') + 1));
        // CR LF within a chunk is one line break.
        QCOMPARE(window.text_box->paragraph_count(), qint64(payload.count('\n') + 1));
        expect_shown_in_order(window, payload);
        panel->connect_button->click();
        QCOMPARE(panel->connect_button->text(), QStringLiteral("Connect"));
    }

    // A device that writes faster than the window takes (a pseudo-terminal,
    // as a USB CDC device) is held back while the window is busy: every
    // byte reaches the journal and both logs, in order.
    void serial_flood_faster_than_the_window_loses_nothing()
    {
        const QByteArray payload = counted_lines(2 * 1024 * 1024);
        PseudoTerminal device;
        SerialTerminal window(offline_update_options());
        window.show();
        ConnectionWidget *panel = window.connection_widget;
        panel->com_combo->addItem(device.slave_path);
        panel->com_combo->setCurrentText(device.slave_path);
        panel->connect_button->click();
        QTRY_COMPARE(panel->status_label->text(), QStringLiteral("Status: Connected to serial port"));
        // Room for a few thousand lines while the window is busy.
        panel->serial_thread()->set_pending_limits(4096, 64 * 1024);
        std::thread peer([&] { device.write_all(payload); });
        for (int busy = 0; busy < 4; ++busy) {
            QTest::qSleep(250);
            QApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(window.session->journal().byte_count(), qint64(payload.size()), 120000);
        peer.join();
        QByteArray journalled;
        window.session->journal().read_chunks(0, window.session->journal().chunk_count(),
                                              [&journalled](qint64, const char *data, qint64 size, qint64) {
                                                  journalled.append(data, int(size));
                                                  return true;
                                              });
        QVERIFY(journalled == payload);
        QTRY_COMPARE(window.hex_box->paragraph_count(), qint64(payload.count('\n') + 1));
        expect_shown_in_order(window, payload);
        panel->connect_button->click();
    }

    void disconnect_during_a_flood_stops_the_link()
    {
        // The peer sends more than the link lets wait for the window, so the
        // worker is held up when the user disconnects.
        const QByteArray payload = counted_lines(8 * 1024 * 1024);
        LoopbackServer server;
        SerialTerminal window(offline_update_options());
        window.show();
        QSignalSpy shown(window.connection_widget, &ConnectionWidget::data_received);
        QVERIFY(open_tcp(window, server.port));
        QVERIFY(server.accept_client());
        std::thread peer([&] { server.send_all(payload); });
        QTRY_VERIFY(bytes_in(shown) > 256 * 1024);
        window.connection_widget->connect_button->click();
        QCOMPARE(window.connection_widget->status_label->text(), QStringLiteral("Status: Disconnected from TCP server"));
        QVERIFY(window.connection_widget->tcp_thread() == nullptr);
        server.shut_down_client(); // ends the peer's send
        peer.join();
        // Every chunk read before the disconnect is shown, in order, and
        // nothing else.
        QVERIFY(bytes_in(shown) > 256 * 1024);
        QCOMPARE(without(window.hex_box->to_plain_text(), QStringLiteral("\t\n")),
                 QString::fromLatin1(payload.left(int(bytes_in(shown))).toHex().toUpper()));
    }
};

QTEST_MAIN(FloodTest)
#include "test_flood.moc"
