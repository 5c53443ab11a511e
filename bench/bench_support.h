#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

// Resident memory of this process in MiB, read from the kernel.
inline double resident_mb()
{
    long pages = 0;
    long resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A field of /proc/self/status given in kB ("RssAnon", "VmHWM"), in MiB.
inline double process_status_mb(const char *field)
{
    double kib = 0;
    const std::string format = std::string(field) + ": %lf";
    if (FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, format.c_str(), &kib) == 1)
                break;
        std::fclose(status);
    }
    return kib / 1024.0;
}

// Anonymous resident memory in MiB (RssAnon): what the program allocated, without
// mapped files such as the fonts it loaded.
inline double anonymous_mb()
{
    return process_status_mb("RssAnon");
}

// The most this process ever had resident (VmHWM), in MiB.
inline double peak_resident_mb()
{
    return process_status_mb("VmHWM");
}

// CPU time of the calling thread: read on the GUI thread, what the window
// spent, without the link's threads.
inline double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The machine's load average over the last minute: on a busy machine every
// figure here is worse.
inline double load_average()
{
    double load = -1;
    if (FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1;
        std::fclose(file);
    }
    return load;
}

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>

// Watches a 10 ms timer on the GUI thread: how late it fired at the most,
// which is how long the longest task kept the window from answering.
class GuiTimerLateness
{
public:
    GuiTimerLateness()
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            worst_ns = std::max(worst_ns, since_tick.nsecsElapsed() - 10'000'000);
            since_tick.restart();
        });
    }
    void start()
    {
        since_tick.start();
        ticker.start();
    }
    void stop() { ticker.stop(); }
    double worst_ms() const { return double(worst_ns) / 1e6; }

private:
    QTimer ticker;
    QElapsedTimer since_tick;
    qint64 worst_ns = 0;
};

// An application that times every event it delivers at the outermost level
// and remembers the longest one: which task kept the window busy.
class EventTimingApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (depth > 0 || !timing)
            return QApplication::notify(receiver, event);
        ++depth;
        QElapsedTimer timer;
        timer.start();
        // Read before delivery: the event or its receiver may be gone after it.
        const int type = event->type();
        const char *receiver_class = receiver->metaObject()->className();
        const bool result = QApplication::notify(receiver, event);
        const qint64 elapsed = timer.nsecsElapsed();
        --depth;
        if (elapsed > longest_ns) {
            longest_ns = elapsed;
            longest_type = type;
            longest_receiver = receiver_class;
        }
        return result;
    }

    void start_timing() { timing = true; }
    void stop_timing() { timing = false; }
    double longest_ms() const { return double(longest_ns) / 1e6; }
    // The longest event's type and receiver, such as "timer to ChartWidget".
    QByteArray longest_event() const
    {
        const QByteArray kind = longest_type == QEvent::Timer            ? QByteArray("timer")
                                : longest_type == QEvent::UpdateRequest  ? QByteArray("paint request")
                                : longest_type == QEvent::MetaCall       ? QByteArray("queued call")
                                                                          : QByteArray::number(longest_type);
        return kind + " to " + longest_receiver;
    }

private:
    int depth = 0;
    bool timing = false;
    qint64 longest_ns = 0;
    int longest_type = 0;
    QByteArray longest_receiver;
};

#include "panels/connection_widget.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

// Opens the given serial device through the Connection page at 4,000,000 baud
// and waits until the link is open, not only connecting: bytes written before
// the port is in raw mode would be changed by the terminal's line editing.
// Prints the status and returns false when it does not open.
inline bool open_serial_in_panel(ConnectionWidget *panel, const QString &device_path)
{
    panel->com_combo->addItem(device_path);
    panel->com_combo->setCurrentText(device_path);
    panel->baud_combo->setEditText(QStringLiteral("4000000"));
    panel->connect_button->click();
    const QDeadlineTimer deadline(10000);
    while (!panel->status_label->text().startsWith(QLatin1String("Status: Connected"))) {
        if (deadline.hasExpired() || panel->connect_button->text() != QLatin1String("Disconnect")) {
            std::printf("%s\n", qPrintable(panel->status_label->text()));
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Opens a loopback TCP link to `port` through the Connection page and waits
// until it is open; false after 10 s.
inline bool open_tcp_in_panel(ConnectionWidget *panel, quint16 port)
{
    panel->tcp_radio->click();
    panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
    panel->tcp_port_edit->setText(QString::number(port));
    panel->tcp_timeout_edit->setText(QStringLiteral("5"));
    panel->connect_button->click();
    const QDeadlineTimer deadline(10000);
    while (!panel->open_link()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the event loop until `journal` holds `total` received bytes; each
// time it passes another `report_step` bytes, calls report(threshold, bytes,
// chunks, microseconds per chunk over the step). Gives up when nothing has
// arrived for 30 s.
template <typename SessionJournal, typename Report>
void receive_until(const SessionJournal &journal, qint64 total, qint64 report_step, Report report)
{
    QElapsedTimer step_timer;
    step_timer.start();
    qint64 step_chunks = 0;
    qint64 next_report = report_step;
    QElapsedTimer stalled;
    stalled.start();
    qint64 last_bytes = 0;
    while (journal.byte_count() < total) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 bytes = journal.byte_count();
        if (bytes != last_bytes) {
            last_bytes = bytes;
            stalled.restart();
        } else if (stalled.elapsed() > 30000) {
            std::printf("no data for 30 s at %lld bytes\n", bytes);
            return;
        }
        if (bytes >= next_report) {
            const qint64 chunks = journal.chunk_count();
            report(next_report, bytes, chunks,
                   step_timer.nsecsElapsed() / 1e3 / double(std::max<qint64>(1, chunks - step_chunks)));
            step_chunks = chunks;
            step_timer.restart();
            next_report += report_step;
        }
    }
}
