// Capture to a file and saving a log, through the real window shown offscreen.
//
// 1. What capturing costs the GUI thread per chunk: the writer thread's queue
//    against writing on the GUI thread itself (formatting plus write(2) per
//    batch), alone and inside the window's receive path, for CSV lines with a
//    rising counter and a time stamp.
// 2. A disk that stalls (a pipe nobody reads): the window's 10 ms timer
//    lateness while 100 MB arrive, and what the capture leaves out.
// 3. Saving a long session (the journal filled with 1 KiB chunks of random
//    bytes, as TCP delivers them): throughput of each format and the GUI
//    timer's lateness while the save runs.
//
// Usage: bench_capture [saved MiB, default 512]

#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "bench_support.h"
#include "journal/capture_file.h"
#include "journal/journal.h"
#include "logs/model/log_export.h"
#include "panels/connection_widget.h"
#include "text/hex_line.h"
#include "text/utc_time_text.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

HttpsClientOptions offline_update_options()
{
    HttpsClientOptions options;
    options.connect_to_host = QStringLiteral("127.0.0.1");
    options.connect_to_port = 1;
    return options;
}

// Batches of 64-byte CSV lines: counter, time stamp, two readings.
QList<QList<QByteArray>> csv_batches(int batches, int per_batch)
{
    QList<QList<QByteArray>> all;
    qint64 row = 0;
    for (int batch = 0; batch < batches; ++batch) {
        QList<QByteArray> chunks;
        for (int chunk = 0; chunk < per_batch; ++chunk, ++row) {
            QByteArray line = QByteArray::number(row) + ',' + QByteArray::number(1797469323456 + row * 10) + ",23.5,-0.25";
            line = line.leftJustified(62, ' ') + "\r\n";
            chunks.append(line);
        }
        all.append(chunks);
    }
    return all;
}

// The design not taken: the hex-time lines formatted and written with
// write(2) on the GUI thread, one call per batch.
void write_on_gui_thread(int descriptor, const QList<QByteArray> &chunks, qint64 received_ms)
{
    QByteArray out;
    const QByteArray time = utc_time_text(received_ms) + '\t';
    for (const QByteArray &chunk : chunks) {
        out += time;
        append_hex_text(out, chunk.constData(), chunk.size(), ' ', '\n');
    }
    if (::write(descriptor, out.constData(), size_t(out.size())) < 0)
        std::perror("write");
}

double capture_cost_alone(const QList<QList<QByteArray>> &batches, const QString &folder)
{
    qint64 chunks = 0;
    QElapsedTimer timer;
    qint64 spent = 0;
    {
        CaptureFile capture(folder + QStringLiteral("/alone.txt"), CaptureFormat::hex_time);
        for (const QList<QByteArray> &batch : batches) {
            timer.start();
            capture.append(batch, QDateTime::currentMSecsSinceEpoch());
            spent += timer.nsecsElapsed();
            chunks += batch.size();
        }
    }
    return double(spent) / double(chunks);
}

double synchronous_cost_alone(const QList<QList<QByteArray>> &batches, const QString &folder)
{
    const int descriptor = ::open(QFile::encodeName(folder + QStringLiteral("/sync.txt")).constData(),
                                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    qint64 chunks = 0;
    QElapsedTimer timer;
    qint64 spent = 0;
    for (const QList<QByteArray> &batch : batches) {
        timer.start();
        write_on_gui_thread(descriptor, batch, QDateTime::currentMSecsSinceEpoch());
        spent += timer.nsecsElapsed();
        chunks += batch.size();
    }
    ::close(descriptor);
    return double(spent) / double(chunks);
}

enum class Mode { none, writer_thread, gui_thread_write };

// µs per chunk of the window's whole receive path, and the worst lateness.
void receive_through_window(Mode mode, const QList<QList<QByteArray>> &batches, const QString &folder)
{
    SerialTerminal window(offline_update_options());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::printf("  (the window was not exposed)\n");
    int descriptor = -1;
    if (mode == Mode::writer_thread)
        window.session->start_capture(folder + QStringLiteral("/window.txt"), CaptureFormat::hex_time);
    if (mode == Mode::gui_thread_write)
        descriptor = ::open(QFile::encodeName(folder + QStringLiteral("/window-sync.txt")).constData(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    GuiTimerLateness lateness;
    lateness.start();
    QElapsedTimer timer;
    qint64 spent = 0;
    qint64 chunks = 0;
    for (const QList<QByteArray> &batch : batches) {
        timer.start();
        window.session->append(batch);
        if (descriptor >= 0)
            write_on_gui_thread(descriptor, batch, QDateTime::currentMSecsSinceEpoch());
        spent += timer.nsecsElapsed();
        chunks += batch.size();
        // The event loop runs between batches, as it does between link slices.
        QCoreApplication::processEvents();
    }
    lateness.stop();
    if (descriptor >= 0)
        ::close(descriptor);
    const char *names[] = {"no capture", "capture (writer thread)", "write(2) on the GUI thread"};
    std::printf("  window, %-28s %.2f µs per chunk, worst 10 ms timer lateness %.1f ms\n", names[int(mode)],
                double(spent) / double(chunks) / 1000.0, lateness.worst_ms());
}

// With `capture` false, the same feed without a capture, for comparison.
void stalled_disk(const QString &folder, bool capture)
{
    const QString path = folder + QStringLiteral("/stalled-pipe");
    ::mkfifo(QFile::encodeName(path).constData(), 0600);
    // Opened so the capture can open its end, and never read until the end.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    SerialTerminal window(offline_update_options());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::printf("  (the window was not exposed)\n");
    if (capture)
        window.session->start_capture(path, CaptureFormat::raw);
    QRandomGenerator random(7);
    GuiTimerLateness lateness;
    lateness.start();
    auto *app = static_cast<EventTimingApplication *>(QCoreApplication::instance());
    app->start_timing();
    QElapsedTimer batch_timer;
    qint64 longest_batch = 0;
    int longest_batch_number = 0;
    const int width_before = window.width();
    qint64 sent = 0;
    for (int batch = 0; batch < 1000; ++batch) {
        QList<QByteArray> chunks;
        for (int chunk = 0; chunk < 100; ++chunk) {
            QByteArray bytes(1024, Qt::Uninitialized);
            for (char &byte : bytes)
                byte = char(random.bounded(256));
            chunks.append(bytes);
        }
        sent += 100 * 1024;
        batch_timer.start();
        window.session->append(chunks);
        if (batch_timer.nsecsElapsed() > longest_batch) {
            longest_batch = batch_timer.nsecsElapsed();
            longest_batch_number = batch;
        }
        QCoreApplication::processEvents();
    }
    QTest::qWait(1500);
    lateness.stop();
    app->stop_timing();
    std::printf("  longest batch %.1f ms (number %d), longest event %.1f ms (%s), window width %d -> %d\n", double(longest_batch) / 1e6,
                longest_batch_number, app->longest_ms(), app->longest_event().constData(), width_before, window.width());
    if (!capture) {
        std::printf("  without a capture: worst lateness %.1f ms\n", lateness.worst_ms());
        ::close(reader);
        return;
    }
    std::printf("  capture to the stalled pipe: %.0f MB received, worst lateness %.1f ms, %.1f MB left out of the capture\n"
                "  status: %s\n",
                double(sent) / 1e6, lateness.worst_ms(), double(window.session->capture()->dropped_bytes()) / 1e6,
                qPrintable(window.connection_widget->status_label->text()));
    // Drains the pipe so the writer can finish and the window close.
    std::thread draining([reader] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0)
                ::usleep(1000);
        }
    });
    window.session->stop_capture();
    draining.join();
    ::close(reader);
}

void save_session(int megabytes, const QString &folder)
{
    SerialTerminal window(offline_update_options());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::printf("  (the window was not exposed)\n");
    QRandomGenerator random(11);
    QByteArray chunk(1024, Qt::Uninitialized);
    const qint64 chunks = qint64(megabytes) * 1024;
    for (qint64 number = 0; number < chunks; ++number) {
        for (char &byte : chunk)
            byte = char(random.bounded(256));
        window.session->journal().append(chunk, 1797469323456 + number);
    }
    window.session->journal().flush();

    const struct
    {
        ExportFormat format;
        const char *name;
    } formats[] = {{ExportFormat::raw_bytes, "raw bytes"},
                   {ExportFormat::hex_with_times, "hex with receive times"},
                   {ExportFormat::text, "text"}};
    for (const auto &each : formats) {
        const QString path = folder + QStringLiteral("/saved");
        GuiTimerLateness lateness;
        QElapsedTimer timer;
        timer.start();
        lateness.start();
        window.start_saving(window.hex_box, each.format, path);
        QLabel *status = window.connection_widget->status_label;
        while (!status->text().startsWith(QStringLiteral("Status: Saved")) && !status->text().contains(QStringLiteral("Cannot")))
            QTest::qWait(5);
        lateness.stop();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const double file_mb = double(QFileInfo(path).size()) / 1e6;
        std::printf("  save %-24s %d MiB journal -> %.0f MB file in %.1f s (%.0f MB/s of journal), worst lateness %.1f ms, "
                    "resident %.0f MB\n",
                    each.name, megabytes, file_mb, seconds, double(megabytes) * 1.048576 / seconds, lateness.worst_ms(),
                    resident_mb());
        QFile::remove(path);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int saved_megabytes = argc > 1 ? std::atoi(argv[1]) : 512;
    int toolkit_argc = 1;
    EventTimingApplication application(toolkit_argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QTemporaryDir folder;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder.path()));
    std::printf("Figures from a shared machine: run it more than once and read them as ranges.\n");

    const QList<QList<QByteArray>> batches = csv_batches(600, 500);
    std::printf("1. 300,000 CSV lines of 64 bytes in batches of 500, hex-time capture\n");
    std::printf("  capture append alone: %.0f ns per chunk; formatting + write(2) on the calling thread: %.0f ns per chunk\n",
                capture_cost_alone(batches, folder.path()), synchronous_cost_alone(batches, folder.path()));
    for (Mode mode : {Mode::none, Mode::writer_thread, Mode::gui_thread_write})
        receive_through_window(mode, batches, folder.path());

    std::printf("2. 100 MB of 1 KiB random chunks, capture to a pipe nobody reads\n");
    // The window without a capture first: the first window to show random
    // bytes pays for loading fallback fonts.
    stalled_disk(folder.path(), false);
    stalled_disk(folder.path(), true);

    std::printf("3. saving the hex log of a session of 1 KiB random chunks\n");
    save_session(saved_megabytes, folder.path());
    return 0;
}
