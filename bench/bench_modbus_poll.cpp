// An hour of a 100 ms Modbus poll, on a simulated clock: what stays in
// memory as it goes on.
//
// The Modbus page and a chart of their own, shown offscreen and joined as the
// window joins them (once without the chart, each case in a fresh process), poll four holding registers 36,000 times. Each poll's
// frame is answered by a slave's reply built here, gathered and decoded as
// the window's watcher does (ModbusReplyCollector); every 50th reply has a
// wrong CRC and counts as a miss. The chart's clock moves on 100 ms per poll
// and the event loop runs after every simulated second.
//
// Reports, at 1, 10, 30 and 60 simulated minutes: the chart store's bytes
// (which grow with elapsed seconds by design), the rows of the reply table
// (which do not grow), the misses, and the process's anonymous resident
// memory; then the growth of that memory past the chart store's own between
// the first and the last minute, per poll, and microseconds per poll.

#include "panels/chart_widget.h"
#include "panels/modbus_reply_model.h"
#include "panels/modbus_widget.h"
#include "text/modbus_frame.h"
#include "text/modbus_reply.h"

#include "../tests/test_support.h"
#include "bench_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QSpinBox>
#include <QTest>

#include <cmath>
#include <cstdio>

namespace {

constexpr int slave = 17;
constexpr int first_register = 40;
constexpr int register_count = 4;
constexpr int polls_per_second = 10;
constexpr int polls_per_hour = 3600 * polls_per_second;

// The slave's reply to poll `n`: registers that drift like a sensor's.
QByteArray reply_frame(int n, bool damaged)
{
    QByteArray frame;
    frame.append(char(slave));
    frame.append(char(3));
    frame.append(char(2 * register_count));
    for (int i = 0; i < register_count; ++i) {
        const int value = int(1000 + 500 * std::sin(n / 600.0 + i)) & 0xFFFF;
        frame.append(char(value >> 8));
        frame.append(char(value & 0xFF));
    }
    frame.append(modbus_crc(frame));
    if (damaged)
        frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0x5A);
    return frame;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 2) {
        // Each case in a fresh process, so memory figures do not mix.
        for (const QString &which : {QStringLiteral("page"), QStringLiteral("plotted")}) {
            std::printf("== %s\n", qPrintable(which));
            std::fflush(stdout);
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
            child.start(arguments.first(), {which});
            if (!child.waitForFinished(-1) || child.exitCode() != 0)
                return 1;
        }
        return 0;
    }
    // "page": the Modbus page alone; "plotted": each poll's registers also
    // go to the chart.
    const bool with_chart = arguments.at(1) == QLatin1String("plotted");
    TemporarySettingsStore store;

    ModbusWidget modbus;
    modbus.slave_address_spinbox->setValue(slave);
    modbus.register_type_combo->setCurrentText(QStringLiteral("Holding Register (0x03)"));
    modbus.register_address_spinbox->setValue(first_register);
    modbus.register_count_spinbox->setValue(register_count);
    modbus.resize(800, 300);
    modbus.show();

    ChartWidget chart;
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    chart.start_time = now;
    chart.clock = [&now] { return now; };
    chart.resize(800, 400);
    chart.show();
    if (with_chart)
        QObject::connect(&modbus, &ModbusWidget::poll_registers_read, &chart, &ChartWidget::append_values);

    QByteArray sent;
    QObject::connect(&modbus, &ModbusWidget::poll_requested, [&sent](const QByteArray &frame) { sent = frame; });
    QTest::qWait(50);

    std::printf("minute  store KiB  table rows  misses  anon MiB\n");
    double anon_after_first_minute = 0;
    std::size_t store_after_first_minute = 0;
    QElapsedTimer timer;
    timer.start();
    for (int n = 1; n <= polls_per_hour; ++n) {
        sent.clear();
        modbus.poll_once();
        const std::optional<ModbusReadRequest> request = parse_modbus_request(sent);
        if (!request) {
            std::printf("poll %d sent no request\n", n);
            return 1;
        }
        modbus.show_waiting(*request);
        ModbusReplyCollector collector(*request, sent);
        collector.add(reply_frame(n, n % 50 == 25));
        ModbusReply reply = collector.result();
        reply.response_ms = 12;
        modbus.show_reply(reply);
        now = now.addMSecs(100);
        if (n % polls_per_second == 0)
            QCoreApplication::processEvents();
        const int minute = n / (60 * polls_per_second);
        if (n % (60 * polls_per_second) == 0 && (minute == 1 || minute == 10 || minute == 30 || minute == 60)) {
            const double anon = anonymous_mb();
            const std::size_t store_bytes = chart.stored_points().memory_bytes();
            std::printf("%6d  %9.1f  %10d  %6d  %8.2f\n", minute, store_bytes / 1024.0, modbus.reply_model->rowCount(),
                        modbus.poll_misses(), anon);
            if (minute == 1) {
                anon_after_first_minute = anon;
                store_after_first_minute = store_bytes;
            }
        }
    }
    const double seconds = timer.elapsed() / 1000.0;
    const double store_growth_mb =
        (double(chart.stored_points().memory_bytes()) - double(store_after_first_minute)) / (1024.0 * 1024.0);
    const double other_growth_mb = anonymous_mb() - anon_after_first_minute - store_growth_mb;
    const int polls_after_first_minute = polls_per_hour - 60 * polls_per_second;
    std::printf("rows plotted: %lld of %d polls (%d misses)\n", qlonglong(chart.stored_points().row_count()),
                polls_per_hour, modbus.poll_misses());
    std::printf("growth past the chart store, minute 1 to 60: %.3f MiB (%.1f bytes per poll)\n", other_growth_mb,
                other_growth_mb * 1024 * 1024 / polls_after_first_minute);
    std::printf("%.1f us per poll (reply decoded, shown and plotted), load %.2f\n", seconds * 1e6 / polls_per_hour,
                load_average());
    return 0;
}
