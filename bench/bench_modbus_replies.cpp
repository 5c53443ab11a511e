// What waiting for a Modbus reply costs while other data floods in.
//
// First the collector alone, fed 16 MB in 1 KB chunks while a reply is
// awaited: random bytes, the start of the longest frame again and again
// (every third byte begins a frame that could be the reply), and CSV lines.
// It reports MB/s, nanoseconds per byte and the most bytes it kept.
//
// Then the real window, shown offscreen, over a loopback TCP connection: a
// device floods 4 MB of counted CSV lines, 1 MB of random bytes and 1 MB of
// those frame starts, once
// with no request waiting and once with a read request waiting the whole
// time (the link's time-out of 600 s keeps the wait open); at the end the
// device sends the reply, which must still be decoded. For each: MB/s until
// both logs show every byte, memory growth, the largest lateness of a 10 ms
// timer on the GUI thread, and whether every byte shows, in order.
//
// Each window case runs in a fresh process so memory figures do not mix.

#include "app/serial_terminal.h"
#include "panels/connection_widget.h"
#include "logs/log_view.h"
#include "session/modbus_reply_watcher.h"
#include "panels/modbus_widget.h"
#include "text/modbus_reply.h"

#include "../tests/link_peers.h"
#include "../tests/test_support.h"
#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QComboBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

namespace {

constexpr qint64 megabyte = 1024 * 1024;

QByteArray counted_lines(qint64 size)
{
    QByteArray lines;
    lines.reserve(int(size + 64));
    for (qint64 n = 0; lines.size() < size; ++n)
        lines += QByteArray::number(n) + ',' + QByteArray::number((n * 7919) % 1000) + ','
                 + QByteArray::number((n * 104729) % 1000000) + "\r\n";
    return lines.left(int(size));
}

QByteArray random_bytes(qint64 size)
{
    std::mt19937 generator(20240115);
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(generator() & 0xFF);
    return bytes;
}

// Every third byte begins a frame of the awaited slave and function as long
// as a frame can be: the most work a collector can be given.
QByteArray frame_starts(qint64 size)
{
    return QByteArray("\x11\x03\xFA").repeated(int(size / 3));
}

// Slave 17, holding registers 107 to 109, and its reply.
const QByteArray request_frame = QByteArray::fromHex("11 03 00 6B 00 03 76 87");
const QByteArray reply_frame = QByteArray::fromHex("11 03 06 02 2B 00 00 00 64 C8 BA");

void run_collector(const char *name, const QByteArray &flood)
{
    ModbusReplyCollector collector(*parse_modbus_read_request(request_frame));
    int most_kept = 0;
    bool ended = false;
    QElapsedTimer clock;
    clock.start();
    for (int offset = 0; offset < flood.size() && !ended; offset += 1024) {
        ended = collector.add(flood.mid(offset, 1024));
        most_kept = std::max(most_kept, collector.buffered_bytes());
    }
    const qint64 ns = clock.nsecsElapsed();
    // Noise can hold a whole frame with a right CRC by chance; that ends
    // the wait as a real frame would.
    const QString ended_by = ended ? modbus_reply_summary(collector.result()) : QString();
    const bool found = !ended && collector.add(reply_frame)
                       && collector.result().outcome == ModbusReply::Outcome::values;
    std::printf("collector %-22s %5.1f MB in %7.3f s = %8.1f MB/s, %5.2f ns/byte | kept at most %d bytes | "
                "%s\n",
                name, double(flood.size()) / double(megabyte), double(ns) / 1e9,
                double(flood.size()) / double(megabyte) / (double(ns) / 1e9), double(ns) / double(flood.size()),
                most_kept,
                ended ? qPrintable(QStringLiteral("wait ended in the flood: ") + ended_by)
                      : found ? "reply after it decoded" : "reply after it NOT decoded");
    std::fflush(stdout);
}

QString without(QString text, const QString &characters)
{
    for (const QChar character : characters)
        text.remove(character);
    return text;
}

int run_window_case(const QString &payload_kind, bool waiting)
{
    const QByteArray payload = payload_kind == QLatin1String("random")   ? random_bytes(megabyte)
                               : payload_kind == QLatin1String("frames") ? frame_starts(megabyte)
                                                                         : counted_lines(4 * megabyte);
    SerialTerminal window(offline_update_options());
    window.show();
    QCoreApplication::processEvents();
    ConnectionWidget *panel = window.connection_widget;
    ModbusWidget *modbus = window.modbus_widget;
    auto *watcher = window.findChild<ModbusReplyWatcher *>();

    LoopbackServer server;
    panel->tcp_radio->click();
    panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
    panel->tcp_port_edit->setText(QString::number(server.port));
    panel->tcp_timeout_edit->setText(QStringLiteral("600"));
    panel->connect_button->click();
    if (!server.accept_client()
        || !QTest::qWaitFor([panel] { return panel->status_label->text().startsWith(QLatin1String("Status: Connected")); })) {
        std::printf("%s\n", qPrintable(panel->status_label->text()));
        return 1;
    }
    if (waiting) {
        modbus->slave_address_spinbox->setValue(17);
        modbus->register_type_combo->setCurrentText(QStringLiteral("Holding Register (0x03)"));
        modbus->register_address_spinbox->setValue(107);
        modbus->register_count_spinbox->setValue(3);
        modbus->send_request_button->click();
        if (server.receive_bytes(8) != request_frame) {
            std::printf("the request did not arrive\n");
            return 1;
        }
    }

    qint64 shown = 0;
    QEventLoop loop;
    QObject::connect(panel->link_session, &LinkSession::chunk_span_received, &loop, [&](const ChunkSpan &chunks) {
        for (const QByteArray &chunk : chunks.to_list())
            shown += chunk.size();
        if (shown >= payload.size())
            loop.quit();
    });
    GuiTimerLateness lateness;
    QTimer::singleShot(300'000, &loop, &QEventLoop::quit);

    const double memory_before = resident_mb();
    QElapsedTimer clock;
    clock.start();
    lateness.start();
    std::thread peer([&] { server.send_all(payload); });
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    lateness.stop();
    const double memory_after = resident_mb();
    peer.join();
    const bool still_waiting = watcher && watcher->is_waiting();

    bool decoded = true;
    if (waiting) {
        server.send_all(reply_frame);
        decoded = QTest::qWaitFor(
            [modbus] { return modbus->reply_status_label->text().startsWith(QLatin1String("Reply from slave 17")); },
            10000);
    }

    const double mb = double(payload.size()) / double(megabyte);
    const QByteArray received = waiting ? payload + reply_frame : payload;
    const bool complete = without(window.hex_box->to_plain_text(), QStringLiteral("\t\n"))
                          == QString::fromLatin1(received.toHex().toUpper());
    std::printf("window tcp %-6s %-18s %5.2f MB in %6.2f s = %6.2f MB/s | memory %+6.1f MB/MB | timer late by at "
                "most %4.0f ms | every byte in order: %s | %s\n",
                qPrintable(payload_kind), waiting ? "request waiting" : "nothing waiting", mb, seconds, mb / seconds,
                (memory_after - memory_before) / mb, lateness.worst_ms(), complete ? "yes" : "NO",
                waiting ? (still_waiting && decoded ? "waited through the flood, reply decoded after it"
                                                    : "reply NOT decoded after the flood")
                        : "no wait");
    std::fflush(stdout);
    panel->connect_button->click();
    return complete && decoded ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3) {
        QApplication application(argc, argv);
        return run_window_case(QString::fromLocal8Bit(argv[1]), QByteArray(argv[2]) == "waiting");
    }
    run_collector("random bytes", random_bytes(16 * megabyte));
    run_collector("longest frame starts", frame_starts(16 * megabyte));
    run_collector("CSV lines", counted_lines(16 * megabyte));
    int failures = 0;
    for (const char *payload : {"lines", "random", "frames"})
        for (const char *wait : {"idle", "waiting"})
            failures += QProcess::execute(QString::fromLocal8Bit(argv[0]),
                                          {QString::fromLatin1(payload), QString::fromLatin1(wait)})
                        != 0;
    return failures == 0 ? 0 : 1;
}
