// Peers and devices that stall, through the real window shown offscreen:
//
// - a TCP peer that stops reading while ten 1 MB send lines are sent (time-out 0);
// - a serial device that does not read while 100 KB go out at 115200 baud;
// - a TCP connect to a listener whose full queue never answers (time-out 0);
// - a serial device that sends 50 MB without a line feed at 4,000,000 baud
//   (time-out 0), every byte to be shown;
// - a serial device that sends 4-byte lines at full speed while the GUI
//   thread is held up for 3 s, to see how much the queue keeps.
//
// For each: the largest lateness of a 10 ms timer on the GUI thread from the
// first click to the end of Disconnect, how long the clicks themselves took,
// and whether the bytes arrived whole and in order. Each case runs in a fresh
// process.

#include "app/serial_terminal.h"
#include "panels/connection_widget.h"
#include "links/link_session.h"

#include "../tests/link_peers.h"
#include "../tests/test_support.h"
#include "bench_support.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <thread>

namespace {

// Largest lateness of a 10 ms timer on the GUI thread while it runs.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool spin_until(const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        spin(5);
    }
    return true;
}

double timed_ms(const std::function<void()> &action)
{
    QElapsedTimer clock;
    clock.start();
    action();
    return double(clock.nsecsElapsed()) / 1e6;
}

QByteArray counted_text(qint64 size, char separator)
{
    QByteArray bytes;
    bytes.reserve(int(size + 16));
    for (qint64 i = 0; bytes.size() < size; ++i)
        bytes += QByteArray::number(i) + separator;
    bytes.truncate(int(size));
    return bytes;
}

// Plays the device until everything is written or stop is set.
void write_until(const PseudoTerminal &device, const QByteArray &bytes, const std::atomic<bool> &stop)
{
    ::fcntl(device.master, F_SETFL, ::fcntl(device.master, F_GETFL) | O_NONBLOCK);
    qint64 done = 0;
    while (done < bytes.size() && !stop) {
        pollfd waiting{device.master, POLLOUT, 0};
        if (::poll(&waiting, 1, 50) != 1)
            continue;
        const ssize_t n = ::write(device.master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
    }
}

struct Outcome
{
    double lateness_ms = 0;
    double connect_click_ms = 0;
    double send_clicks_ms = 0;
    double disconnect_click_ms = 0;
    QString note;
};

int run_case(const QString &name)
{
    SerialTerminal window(offline_update_options());
    window.show();
    QCoreApplication::processEvents();
    ConnectionWidget *panel = window.connection_widget;
    const auto status = [panel] { return panel->status_label->text(); };
    LoopbackServer server;
    BlackholeListener blackhole;
    PseudoTerminal device;
    Outcome outcome;
    QByteArray shown;
    QObject::connect(panel->link_session, &LinkSession::chunk_span_received, [&shown](const ChunkSpan &chunks) {
        for (const QByteArray &chunk : chunks.to_list())
            shown += chunk;
    });

    const auto open_tcp = [&](quint16 port) {
        panel->tcp_radio->click();
        panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
        panel->tcp_port_edit->setText(QString::number(port));
        panel->tcp_timeout_edit->setText(QStringLiteral("0"));
    };
    const auto open_serial = [&](const QString &baud) {
        panel->com_combo->addItem(device.slave_path);
        panel->com_combo->setCurrentText(device.slave_path);
        panel->baud_combo->setEditText(baud);
        panel->timeout_edit->setText(QStringLiteral("0"));
    };
    const auto connected = [&] {
        return spin_until([&] { return status().startsWith(QLatin1String("Status: Connected")); }, 10000);
    };

    std::unique_ptr<GuiTimerLateness> probe;
    if (name == QLatin1String("calibration")) {
        // The probe itself: a 100 ms task on the GUI thread must show.
        probe = std::make_unique<GuiTimerLateness>();
        probe->start();
        static_cast<EventTimingApplication *>(qApp)->start_timing();
        spin(100);
        outcome.send_clicks_ms = timed_ms([] {
            QElapsedTimer busy;
            busy.start();
            while (busy.elapsed() < 100) {
            }
        });
        spin(100);
        outcome.note = QStringLiteral("a 100 ms task on the GUI thread");
    } else if (name == QLatin1String("tcp-not-reading") || name == QLatin1String("serial-not-reading")) {
        const bool tcp = name.startsWith(QLatin1String("tcp"));
        tcp ? open_tcp(server.port) : open_serial(QStringLiteral("115200"));
        probe = std::make_unique<GuiTimerLateness>();
        probe->start();
        static_cast<EventTimingApplication *>(qApp)->start_timing();
        outcome.connect_click_ms = timed_ms([&] { panel->connect_button->click(); });
        if (!connected() || (tcp && !server.accept_client())) {
            std::printf("%s: %s\n", qPrintable(name), qPrintable(status()));
            return 1;
        }
        const QByteArray line = counted_text(tcp ? 1 << 20 : 100000, ';');
        // The paste itself is the send line's own layout work, timed apart
        // from the link's part.
        const double paste_ms = timed_ms([&] { window.input_box->setText(QString::fromLatin1(line)); });
        spin(200);
        probe = std::make_unique<GuiTimerLateness>();
        probe->start();
        outcome.send_clicks_ms = timed_ms([&] {
            for (int press = 0; press < (tcp ? 10 : 1); ++press)
                window.send_button->click();
        });
        spin(2000);
        const QString before = status();
        outcome.disconnect_click_ms = timed_ms([&] { panel->connect_button->click(); });
        const QByteArray arrived = tcp ? server.receive_until_closed() : device.read_available(500);
        outcome.note = QStringLiteral("paste %1 ms; %2 -> %3; peer got %4 bytes, %5")
                           .arg(paste_ms, 0, 'f', 1)
                           .arg(before, status())
                           .arg(arrived.size())
                           .arg(arrived == line.repeated(tcp ? 10 : 1).left(arrived.size()) ? "in order"
                                                                                            : "OUT OF ORDER");
    } else if (name == QLatin1String("blackhole-connect")) {
        open_tcp(blackhole.port);
        probe = std::make_unique<GuiTimerLateness>();
        probe->start();
        static_cast<EventTimingApplication *>(qApp)->start_timing();
        outcome.connect_click_ms = timed_ms([&] { panel->connect_button->click(); });
        spin(2000);
        const QString before = status();
        outcome.disconnect_click_ms = timed_ms([&] { panel->connect_button->click(); });
        outcome.note = before + QStringLiteral(" -> ") + status();
    } else if (name == QLatin1String("no-line-feed")) {
        constexpr qint64 size = 50LL << 20;
        const QByteArray payload = counted_text(size, ';');
        open_serial(QStringLiteral("4000000"));
        probe = std::make_unique<GuiTimerLateness>();
        probe->start();
        static_cast<EventTimingApplication *>(qApp)->start_timing();
        outcome.connect_click_ms = timed_ms([&] { panel->connect_button->click(); });
        if (!connected())
            return 1;
        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> stop{false};
        std::thread writer([&] { write_until(device, payload, stop); });
        // The logs' cost of one ever longer line is theirs; the link's part
        // is that the window keeps answering and shows the bytes in order.
        const bool whole = spin_until([&] { return shown.size() >= payload.size(); }, 120000);
        const double seconds = double(clock.elapsed()) / 1000.0;
        outcome.disconnect_click_ms = timed_ms([&] { panel->connect_button->click(); });
        stop = true;
        writer.join();
        // A pseudo-terminal outruns any serial line: what the window could
        // not take in time is dropped by the reader and counted in the status.
        qint64 in_order = 0;
        while (in_order < shown.size() && shown[int(in_order)] == payload[int(in_order)])
            ++in_order;
        outcome.note = QStringLiteral("%1 of 50 MB shown in %2 s (%3 MB/s), %4; %5")
                           .arg(double(shown.size()) / (1 << 20), 0, 'f', 1)
                           .arg(seconds, 0, 'f', 1)
                           .arg(double(shown.size()) / (1 << 20) / seconds, 0, 'f', 2)
                           .arg(in_order == shown.size()
                                    ? QString::fromLatin1(whole ? "every byte in order" : "in order so far")
                                    : QStringLiteral("the first %1 MB in order")
                                          .arg(double(in_order) / (1 << 20), 0, 'f', 1))
                           .arg(status());
    } else if (name == QLatin1String("busy-window")) {
        // 4-byte lines ("123" LF) as fast as the pseudo-terminal carries
        // them, while the GUI thread is held up for 3 s.
        QByteArray lines;
        for (int i = 0; lines.size() < (4 << 20); ++i)
            lines += QByteArray::number(100 + i % 900) + '\n';
        open_serial(QStringLiteral("4000000"));
        panel->connect_button->click();
        if (!connected())
            return 1;
        std::atomic<bool> stop{false};
        std::thread writer([&] { write_until(device, lines, stop); });
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 3000) {
        }
        const bool whole = spin_until([&] { return shown.size() >= lines.size(); }, 60000);
        stop = true;
        writer.join();
        spin(200);
        outcome.note = QStringLiteral("%1 of %2 bytes shown (%3) after a 3 s stall; status: %4")
                           .arg(shown.size())
                           .arg(lines.size())
                           .arg(whole && shown == lines ? "every byte in order" : "NOT WHOLE")
                           .arg(status());
        panel->connect_button->click();
    }
    const auto *application = static_cast<EventTimingApplication *>(qApp);
    outcome.note += QStringLiteral(" | longest event %1 ms, %2")
                        .arg(application->longest_ms(), 0, 'f', 1)
                        .arg(QString::fromLatin1(application->longest_event()));
    std::printf("%-20s lateness %6.1f ms | clicks: connect %5.2f ms, send %6.2f ms, disconnect %5.2f ms | %s\n",
                qPrintable(name), probe ? probe->worst_ms() : 0.0, outcome.connect_click_ms, outcome.send_clicks_ms,
                outcome.disconnect_click_ms, qPrintable(outcome.note));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    TemporarySettingsStore store;
    if (argc == 2) {
        EventTimingApplication application(argc, argv);
        return run_case(QString::fromLocal8Bit(argv[1]));
    }
    int failures = 0;
    for (const char *name : {"calibration", "tcp-not-reading", "serial-not-reading", "blackhole-connect", "no-line-feed", "busy-window"})
        failures += QProcess::execute(QString::fromLocal8Bit(argv[0]), {QString::fromLatin1(name)}) != 0;
    return failures == 0 ? 0 : 1;
}
