// Nothing lost at any rate, through the real window shown offscreen.
//
// Case `pty`: a thread plays a serial device behind a pseudo-terminal and
// writes CSV lines with a rising counter ("0001234,4,3" CR LF: 13 bytes, 14
// once the counter has eight digits) as fast as the pseudo-terminal takes
// them; the window opens the slave through the Connection page. A full link
// queue holds the reader, and so the writer, back instead of dropping.
// Figures: bytes journalled per byte sent, SHA-1 of the journal against
// SHA-1 of what was sent, MB/s journalled (first write until the journal
// holds all), how long after the last write the journal holds all and the
// text log shows the last line, what the status line said while behind,
// the largest lateness of a 10 ms timer on the GUI thread, resident memory
// growth per MB.
//
// Case `bound`: the journal's disk bound is put some tens of MB above what
// it holds, as a nearly full disk would put it, and numbered lines come
// unpaced over a loopback TCP connection. The journal lets go of its oldest
// chunks at the bound and the logs are built again from what it still
// holds. Figures: bytes the journal holds against bytes in the text log
// (and whether they are the same bytes, the last ones sent), the hex log's
// paragraphs against the chunks held, how many times the bound was reached,
// each drop, the longest rebuild, and the timer's lateness before the
// first drop, while the logs are rebuilt, and otherwise.
//
// Case `sendfile`: a file of random bytes (64 MiB) is sent to a loopback
// peer with "Show Sent Data" on, so every piece the link wrote becomes a
// note in both logs. Figures: the timer's lateness while sending and while
// the logs wrap the notes afterwards.
//
// MB are 10^6 bytes; sizes given as MiB are 2^20.
//
// The journal lets go of at least 64 MiB at a time, so below that room
// (bound 64 24) it keeps only what it had not written yet and the logs
// have little or nothing to rebuild; with more room (bound 160 100) the logs are built again from
// some 33 MB, and what arrives meanwhile.
//
// Usage: bench_no_loss                       pty 32, bound 64 24, bound 160 100, each in a process of its own
//        bench_no_loss pty [MiB]             default 32
//        bench_no_loss bound [MB] [room MB]  MB fed (default 64), room left to the journal (default 24)

#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "journal/journal.h"
#include "links/link_session.h"
#include "logs/log_view.h"
#include "panels/connection_widget.h"
#include "session/terminal_session.h"

#include "../tests/link_peers.h"
#include "../tests/test_support.h"
#include "bench_support.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

#include <sys/socket.h>

namespace {

constexpr qint64 mib = 1024 * 1024;

// Line n without its line end: the counter with at least seven digits, then
// two small fields the chart can plot.
int format_line(qint64 n, char *out)
{
    char digits[24];
    int count = 0;
    for (qint64 rest = n; rest > 0 || count < 7; rest /= 10)
        digits[count++] = char('0' + rest % 10);
    int size = 0;
    while (count > 0)
        out[size++] = digits[--count];
    out[size++] = ',';
    out[size++] = char('0' + n % 10);
    out[size++] = ',';
    out[size++] = char('0' + (n / 10) % 10);
    return size;
}

// Lines `counter` on, CR LF or LF ended, until the piece holds about `size`
// bytes or the line `end` is reached.
QByteArray lines_from(qint64 &counter, qint64 end, qint64 size, bool crlf)
{
    QByteArray piece;
    piece.reserve(int(size + 32));
    char line[32];
    while (piece.size() < size && counter < end) {
        int length = format_line(counter++, line);
        if (crlf)
            line[length++] = '\r';
        line[length++] = '\n';
        piece.append(line, length);
    }
    return piece;
}

// The number of lines whose bytes first reach `size`, and their bytes.
std::pair<qint64, qint64> lines_reaching(qint64 size, bool crlf)
{
    qint64 lines = 0;
    qint64 bytes = 0;
    char line[32];
    while (bytes < size)
        bytes += format_line(lines++, line) + (crlf ? 2 : 1);
    return {lines, bytes};
}

QByteArray sha1_of_journal(const Journal &journal, qint64 *held_bytes = nullptr)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    qint64 bytes = 0;
    journal.read_chunks(0, journal.chunk_count(), [&](qint64, const char *data, qint64 size, qint64) {
        hash.addData(data, int(size));
        bytes += size;
        return true;
    });
    if (held_bytes)
        *held_bytes = bytes;
    return hash.result().toHex();
}


// The log's last line that is not empty; a log ending in a line break has
// an empty last paragraph.
QString last_line(const LogView *log)
{
    for (qint64 paragraph = log->paragraph_count() - 1; paragraph >= 0 && paragraph >= log->paragraph_count() - 3; --paragraph) {
        const QString text = log->paragraph_text(paragraph);
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

// The real window, shown offscreen, on a settings store of its own.
struct ShownWindow
{
    explicit ShownWindow(bool sent_data_shown = false)
    {
        window.resize(1000, 800);
        window.menus->sent_data_action->setChecked(sent_data_shown);
        window.show();
        QCoreApplication::processEvents();
    }
    TemporarySettingsStore settings;
    SerialTerminal window{offline_update_options(), SerialTerminal::UpdateCheck::skipped};
};

int run_pty(qint64 megabytes)
{
    const double load_before = load_average();
    ShownWindow shown;
    SerialTerminal &window = shown.window;
    ConnectionWidget *panel = window.connection_widget;
    PseudoTerminal device;
    if (!open_serial_in_panel(panel, device.slave_path)) {
        std::printf("cannot open the pseudo-terminal\n");
        return 1;
    }
    const Journal &journal = window.session->journal();

    const auto [line_total, total] = lines_reaching(megabytes * mib, true);
    char last[32];
    const QString last_text = QString::fromLatin1(last, format_line(line_total - 1, last));

    // What the status line said while the window was behind.
    qint64 most_behind = 0;
    int behind_reports = 0;
    QObject::connect(window.session->link(), &LinkSession::catching_up, [&](qint64 bytes_behind) {
        most_behind = std::max(most_behind, bytes_behind);
        behind_reports += bytes_behind > 0;
    });
    bool status_said_catching_up = false;

    const qint64 journal_before = journal.byte_count();
    const double memory_before = resident_mb();
    const double anonymous_before = anonymous_mb();
    double memory_at_half = 0;
    qint64 bytes_at_half = 0;
    qint64 journal_done_ns = -1;
    qint64 shown_ns = -1;
    QElapsedTimer clock;
    QEventLoop loop;
    // The journal holds all and the text log shows the last line: nothing
    // is waiting anywhere any more.
    const auto check_done = [&] {
        const qint64 held = journal.byte_count() - journal_before;
        if (bytes_at_half == 0 && 2 * held >= total) {
            memory_at_half = resident_mb();
            bytes_at_half = held;
        }
        status_said_catching_up = status_said_catching_up || panel->status_label->text().contains(QLatin1String("Catching up"));
        if (held < total)
            return;
        if (journal_done_ns < 0)
            journal_done_ns = clock.nsecsElapsed();
        if (last_line(window.text_box) == last_text) {
            shown_ns = clock.nsecsElapsed();
            loop.quit();
        }
    };
    QObject::connect(window.session, &TerminalSession::chunks_recorded, &loop, [&] {
        if (shown_ns < 0)
            check_done();
    });
    // The text log may show the last line a little after the journal holds it.
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (shown_ns < 0)
            check_done();
    });
    // Gives up when nothing more arrives for 30 s.
    qint64 seen_bytes = -1;
    QTimer stall;
    stall.setInterval(30'000);
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        if (journal.byte_count() == seen_bytes) {
            std::printf("no data for 30 s at %lld of %lld bytes\n", journal.byte_count() - journal_before, total);
            loop.quit();
        }
        seen_bytes = journal.byte_count();
    });

    std::printf("pty: %.1f MB (%lld MiB) of %lld CSV lines, 13-14 bytes each, written unpaced into a pseudo-terminal; load average %.2f\n",
                double(total) / 1e6, megabytes, line_total, load_before);
    std::fflush(stdout);
    GuiTimerLateness lateness;
    auto *application = static_cast<EventTimingApplication *>(QCoreApplication::instance());
    std::atomic<qint64> written_ns{-1};
    std::atomic<bool> write_failed{false};
    std::atomic<bool> stop{false};
    clock.start();
    application->start_timing();
    lateness.start();
    poll.start();
    stall.start();
    std::thread writer([&] {
        qint64 counter = 0;
        while (counter < line_total && !stop.load()) {
            const QByteArray piece = lines_from(counter, line_total, mib, true);
            if (!device.write_all(piece)) {
                write_failed = true;
                return;
            }
        }
        written_ns = clock.nsecsElapsed();
    });
    loop.exec();
    lateness.stop();
    application->stop_timing();
    poll.stop();
    stall.stop();
    stop = true;
    const double memory_after = resident_mb();
    const double anonymous_after = anonymous_mb();
    const double memory_peak = peak_resident_mb();
    // An unfinished run leaves the writer blocked in the pseudo-terminal.
    if (shown_ns < 0)
        device.close_master();
    writer.join();
    const double load_after = load_average();

    const qint64 held = journal.byte_count() - journal_before;
    const double seconds_to_journal = double(journal_done_ns) / 1e9;
    const double catching_up = double(shown_ns - written_ns.load()) / 1e9;

    QCryptographicHash sent_hash(QCryptographicHash::Sha1);
    for (qint64 counter = 0; counter < line_total;)
        sent_hash.addData(lines_from(counter, line_total, mib, true));
    const QByteArray sent_sha1 = sent_hash.result().toHex();
    const QByteArray journal_sha1 = sha1_of_journal(journal);
    const double mb = double(total) / 1e6;

    std::printf("  bytes journalled / bytes sent: %lld / %lld = %.3f\n", held, total, double(held) / double(total));
    std::printf("  SHA-1 sent:    %s\n  SHA-1 journal: %s (%s)\n", sent_sha1.constData(), journal_sha1.constData(),
                sent_sha1 == journal_sha1 ? "equal" : "NOT EQUAL");
    if (journal_done_ns >= 0)
        std::printf("  MB/s journalled: %.1f MB in %.2f s = %.1f MB/s\n", mb, seconds_to_journal, mb / seconds_to_journal);
    else
        std::printf("  MB/s journalled: the journal never held all\n");
    if (shown_ns >= 0 && written_ns.load() >= 0)
        std::printf("  catching up after the last write (journal holds all, text log shows the last line): %.3f s "
                    "(journal %.3f s, text log %.3f s after it)\n",
                    catching_up, double(journal_done_ns - written_ns.load()) / 1e9, double(shown_ns - journal_done_ns) / 1e9);
    else
        std::printf("  catching up after the last write: never finished (writer %s)\n", write_failed ? "failed" : "blocked");
    std::printf("  status line while behind: %s; catching-up reports %d, at most %.1f MB behind; at the end: %s\n",
                status_said_catching_up ? "said \"Catching up\"" : "never said \"Catching up\"", behind_reports,
                double(most_behind) / 1e6, qPrintable(panel->status_label->text()));
    std::printf("  largest lateness of a 10 ms GUI timer: %.1f ms (longest task %.1f ms, %s)\n", lateness.worst_ms(),
                application->longest_ms(), application->longest_event().constData());
    std::printf("  resident memory growth: %+.4f MB per MB (second half %+.4f; anonymous %+.4f); %.1f -> %.1f MB\n",
                (memory_after - memory_before) / mb,
                bytes_at_half > 0 ? (memory_after - memory_at_half) / (double(held - bytes_at_half) / 1e6) : 0.0,
                (anonymous_after - anonymous_before) / mb, memory_before, memory_after);
    std::printf("  resident peak: %.1f MB (%+.4f MB per MB above the start)\n", memory_peak, (memory_peak - memory_before) / mb);
    std::printf("  journal: %lld chunks, %.3f record bytes per byte; load average at the end %.2f\n", journal.chunk_count(),
                double(journal.stream_bytes()) / double(std::max<qint64>(1, journal.byte_count())), load_after);
    std::fflush(stdout);
    panel->connect_button->click();
    return held == total && sent_sha1 == journal_sha1 && shown_ns >= 0 ? 0 : 1;
}

int run_bound(qint64 megabytes, qint64 room_megabytes)
{
    const double load_before = load_average();
    ShownWindow shown;
    SerialTerminal &window = shown.window;
    ConnectionWidget *panel = window.connection_widget;
    Journal &journal = window.session->journal();
    if (!journal.on_disk()) {
        std::printf("the journal is not on disk: %s\n", qPrintable(journal.failure()));
        return 1;
    }
    LoopbackServer server;
    if (!open_tcp_in_panel(panel, server.port) || !server.accept_client()) {
        std::printf("cannot open the TCP link: %s\n", qPrintable(panel->status_label->text()));
        return 1;
    }

    // LF only: a CR at the end of one TCP chunk and its LF at the start of
    // the next would break the text log's line twice.
    const auto [line_total, total] = lines_reaching(megabytes * 1'000'000, false);
    qint64 counter = 0;
    const QByteArray payload = lines_from(counter, line_total, total, false);

    // The bound a nearly full disk would put there.
    const qint64 available = QStorageInfo(Journal::default_folder()).bytesAvailable();
    journal.set_minimum_free_bytes(available - room_megabytes * 1'000'000);

    const qint64 journal_before = journal.byte_count();
    const auto rebuilding = [&] { return window.text_box->rebuilding() || window.hex_box->rebuilding(); };
    // A rebuild starts when the journal lets go (the logs hear of it at
    // once, in the same append) and ends when both logs are built again; a
    // drop during a rebuild starts it over, which counts as the same one.
    QElapsedTimer clock;
    int bound_reached = 0;
    int rebuilds = 0;
    QStringList drops;
    qint64 rebuild_started_ns = -1;
    qint64 longest_rebuild_ns = 0;
    QObject::connect(window.session, &TerminalSession::loss_notice, [&](const QString &text) {
        if (!text.startsWith(QLatin1String("Session journal full")))
            return;
        ++bound_reached;
        // Each drop as it happens: how much went, how much the journal kept,
        // and how much the logs have to read back.
        const qint64 kept_from = journal.chunk_start_byte(journal.first_kept_chunk());
        drops.append(QString::asprintf("    drop %d at %.1f MB received: %.1f MB dropped in all, journal keeps %.1f MB, "
                                       "%.1f MB on disk, %.1f MB free beyond the bound%s",
                                       bound_reached, double(journal.byte_count() - journal_before) / 1e6,
                                       double(journal.dropped_bytes()) / 1e6, double(journal.byte_count() - kept_from) / 1e6,
                                       double(journal.disk_bytes()) / 1e6,
                                       double(QStorageInfo(Journal::default_folder()).bytesAvailable() - journal.minimum_free_bytes()) / 1e6,
                                       rebuilding() ? "; the logs rebuild" : "; nothing to rebuild"));
        if (rebuilding() && rebuild_started_ns < 0) {
            rebuild_started_ns = clock.nsecsElapsed();
            ++rebuilds;
        }
    });
    const auto note_rebuild_end = [&] {
        if (rebuild_started_ns >= 0 && !rebuilding()) {
            longest_rebuild_ns = std::max(longest_rebuild_ns, clock.nsecsElapsed() - rebuild_started_ns);
            rebuild_started_ns = -1;
        }
    };

    // A 10 ms timer of its own, its lateness kept apart: before the first
    // drop, while the logs were being built again (at the tick before or at
    // this one), and otherwise after the first drop.
    QElapsedTimer since_tick;
    qint64 worst_before_ns = 0;
    qint64 worst_rebuilding_ns = 0;
    qint64 worst_after_ns = 0;
    bool rebuilding_at_last_tick = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 late = since_tick.nsecsElapsed() - 10'000'000;
        since_tick.restart();
        const bool now_rebuilding = rebuilding();
        qint64 &worst = rebuilding_at_last_tick || now_rebuilding ? worst_rebuilding_ns
                        : journal.dropped_bytes() > 0             ? worst_after_ns
                                                                  : worst_before_ns;
        worst = std::max(worst, late);
        rebuilding_at_last_tick = now_rebuilding;
    });

    std::printf("bound: %.1f MB of %lld numbered 13-byte lines unpaced over loopback TCP, room for %lld MB "
                "before the journal's disk bound; load average %.2f\n",
                double(total) / 1e6, line_total, room_megabytes, load_before);
    std::fflush(stdout);
    auto *application = static_cast<EventTimingApplication *>(QCoreApplication::instance());
    std::atomic<qint64> written_ns{-1};
    qint64 received_ns = -1;
    qint64 settled_ns = -1;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        note_rebuild_end();
        if (journal.byte_count() - journal_before < total)
            return;
        if (received_ns < 0)
            received_ns = clock.nsecsElapsed();
        if (!window.text_box->rebuilding() && !window.hex_box->rebuilding()) {
            settled_ns = clock.nsecsElapsed();
            loop.quit();
        }
    });
    qint64 seen_bytes = -1;
    QTimer stall;
    stall.setInterval(30'000);
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        if (journal.byte_count() == seen_bytes && !window.text_box->rebuilding()) {
            std::printf("no data for 30 s at %lld of %lld bytes\n", journal.byte_count() - journal_before, total);
            loop.quit();
        }
        seen_bytes = journal.byte_count();
    });
    const double memory_before = resident_mb();
    clock.start();
    since_tick.start();
    ticker.start();
    poll.start();
    stall.start();
    application->start_timing();
    std::thread sender([&] {
        server.send_all(payload);
        written_ns = clock.nsecsElapsed();
    });
    loop.exec();
    application->stop_timing();
    ticker.stop();
    poll.stop();
    stall.stop();
    const double memory_after = resident_mb();
    // Before the checks below, which copy the log's text.
    const double memory_peak = peak_resident_mb();
    if (settled_ns < 0)
        server.close_client();
    sender.join();

    qint64 held = 0;
    const QByteArray journal_sha1 = sha1_of_journal(journal, &held);
    qint64 chunks_held = 0;
    journal.read_chunks(0, journal.chunk_count(), [&](qint64, const char *, qint64, qint64) {
        ++chunks_held;
        return true;
    });
    const QByteArray text = window.text_box->to_plain_text().toLatin1();
    const QByteArray text_sha1 = QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex();
    // What the journal holds must be the last bytes sent.
    const bool held_is_tail = held <= payload.size()
                              && QCryptographicHash::hash(payload.right(int(held)), QCryptographicHash::Sha1).toHex() == journal_sha1;
    const qint64 hex_lines = window.hex_box->paragraph_count() - 1;

    std::printf("  journal: received %lld of %lld bytes sent, dropped %lld, holds %lld bytes in %lld chunks (first kept chunk %lld)\n",
                journal.byte_count() - journal_before, total, journal.dropped_bytes(), held, chunks_held, journal.first_kept_chunk());
    std::printf("  bound reached %d times (status: %s)\n", bound_reached, qPrintable(panel->status_label->text()));
    for (const QString &drop : drops)
        std::printf("%s\n", qPrintable(drop));
    std::printf("  bytes in the text log / bytes the journal holds: %lld / %lld = %.3f; same bytes: %s; the last ones sent: %s\n",
                qint64(text.size()), held, double(text.size()) / double(std::max<qint64>(1, held)),
                text_sha1 == journal_sha1 ? "yes" : "NO", held_is_tail ? "yes" : "NO");
    std::printf("  hex log lines / chunks the journal holds: %lld / %lld; logs' first chunk %lld and %lld\n", hex_lines, chunks_held,
                window.text_box->first_chunk(), window.hex_box->first_chunk());
    std::printf("  logs rebuilt %d times, the longest %.0f ms; all received %.2f s after the last write, logs settled %.3f s after that\n",
                rebuilds, double(longest_rebuild_ns) / 1e6, double(received_ns - written_ns.load()) / 1e9,
                double(settled_ns - received_ns) / 1e9);
    std::printf("  largest lateness of a 10 ms GUI timer: %.1f ms before the first drop, %.1f ms while the logs were rebuilt, "
                "%.1f ms otherwise after the first drop (longest task %.1f ms, %s)\n",
                double(worst_before_ns) / 1e6, double(worst_rebuilding_ns) / 1e6, double(worst_after_ns) / 1e6,
                application->longest_ms(), application->longest_event().constData());
    std::printf("  %.1f MB in %.2f s; resident %.1f -> %.1f MB (peak %.1f); load average at the end %.2f\n", double(total) / 1e6,
                double(received_ns) / 1e9, memory_before, memory_after, memory_peak, load_average());
    std::fflush(stdout);
    panel->connect_button->click();
    return settled_ns >= 0 && text_sha1 == journal_sha1 && held_is_tail ? 0 : 1;
}

} // namespace

// A file of random bytes sent through the window with "Show Sent Data" on:
// each piece the link wrote becomes a note in both logs. The window must
// stay answering while the pieces go and while the logs wrap them.
int run_send_file(qint64 megabytes)
{
    const double load_before = load_average();
    ShownWindow shown(true);
    SerialTerminal &window = shown.window;
    LoopbackServer server;
    if (!open_tcp_in_panel(window.connection_widget, server.port) || !server.accept_client()) {
        std::printf("cannot open the loopback peer\n");
        return 1;
    }
    QByteArray bytes(int(megabytes * mib), Qt::Uninitialized);
    QRandomGenerator random(11);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    const QString path = shown.settings.file_path(QStringLiteral("random.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::printf("cannot write %s\n", qPrintable(path));
        return 1;
    }
    file.close();
    std::atomic<qint64> received{0};
    std::thread peer([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(server.client, buffer, sizeof buffer);
            if (got <= 0)
                return;
            received += got;
        }
    });
    auto *application = static_cast<EventTimingApplication *>(QCoreApplication::instance());
    GuiTimerLateness sending;
    QElapsedTimer clock;
    clock.start();
    application->start_timing();
    sending.start();
    window.session->send_file(path);
    QDeadlineTimer give_up(300'000);
    while (received.load() < bytes.size() && !give_up.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    sending.stop();
    const double sent_s = double(clock.nsecsElapsed()) / 1e9;
    GuiTimerLateness wrapping;
    wrapping.start();
    // The log in front wraps; the other one waits until it is shown.
    while (!window.text_box->layout_complete() && !give_up.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    wrapping.stop();
    application->stop_timing();
    const double settled_s = double(clock.nsecsElapsed()) / 1e9 - sent_s;
    window.connection_widget->connect_button->click();
    ::shutdown(server.client, SHUT_RDWR);
    peer.join();
    std::printf("send file: %.1f MB of random bytes over loopback TCP, \"Show Sent Data\" on; load average %.2f\n",
                double(bytes.size()) / 1e6, load_before);
    std::printf("  peer received %lld of %lld bytes in %.2f s; the text log wrapped %.2f s after that\n",
                static_cast<long long>(received.load()), static_cast<long long>(bytes.size()), sent_s, settled_s);
    std::printf("  largest lateness of a 10 ms GUI timer: %.1f ms while sending, %.1f ms while it wrapped "
                "(longest task %.1f ms, %s); load average at the end %.2f\n",
                sending.worst_ms(), wrapping.worst_ms(), application->longest_ms(), application->longest_event().constData(),
                load_average());
    return received.load() == bytes.size() ? 0 : 1;
}

int main(int argc, char **argv)
{
    const QByteArray kind = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (kind == "pty" || kind == "bound" || kind == "sendfile") {
        EventTimingApplication application(argc, argv);
        if (kind == "sendfile")
            return run_send_file(argc > 2 ? QByteArray(argv[2]).toLongLong() : 64);
        if (kind == "pty")
            return run_pty(argc > 2 ? QByteArray(argv[2]).toLongLong() : 32);
        return run_bound(argc > 2 ? QByteArray(argv[2]).toLongLong() : 64, argc > 3 ? QByteArray(argv[3]).toLongLong() : 24);
    }
    if (argc > 1) {
        std::printf("usage: bench_no_loss [pty [MiB] | bound [MB] [room MB] | sendfile [MiB]]\n");
        return 2;
    }
    // Each case in a process of its own, so memory figures do not mix.
    int failures = 0;
    const QStringList cases[] = {{QStringLiteral("pty")},
                                 {QStringLiteral("bound"), QStringLiteral("64"), QStringLiteral("24")},
                                 {QStringLiteral("bound"), QStringLiteral("160"), QStringLiteral("100")},
                                 {QStringLiteral("sendfile")}};
    for (const QStringList &arguments : cases)
        failures += QProcess::execute(QString::fromLocal8Bit(argv[0]), arguments) != 0;
    return failures == 0 ? 0 : 1;
}
