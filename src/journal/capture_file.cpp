#include "journal/capture_file.h"

#include "text/hex_line.h"
#include "text/utc_time_text.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace {

// The writer hands on at once when this much waits, without the delay.
constexpr qint64 prompt_write_bytes = 256 * 1024;

} // namespace

CaptureFile::CaptureFile(const QString &path, CaptureFormat format, QObject *parent)
    : CaptureFile(path, format, CaptureMode::append, parent)
{
}

CaptureFile::CaptureFile(const QString &path, CaptureFormat format, CaptureMode mode, QObject *parent)
    : QObject(parent), file_path(path), format(format)
{
    // Each write goes to the system at once, so what was written survives a
    // crash of the program.
    opened = file.open(path, mode == CaptureMode::replace ? OutputFile::Opening::replace : OutputFile::Opening::append);
    if (!opened) {
        failure_text = file.failure();
        return;
    }
    drop_report_timer.setSingleShot(true);
    drop_report_timer.setInterval(1000);
    connect(&drop_report_timer, &QTimer::timeout, this, &CaptureFile::report_drops);
    connect(this, &CaptureFile::writer_stopped, this, &CaptureFile::report_write_failure, Qt::QueuedConnection);
    connect(this, &CaptureFile::file_removed, this, &CaptureFile::report_removal, Qt::QueuedConnection);
    path_checked = OutputFile::Clock::now();
    writer = std::thread(&CaptureFile::write_loop, this);
}

CaptureFile::~CaptureFile()
{
    finish();
}

void CaptureFile::finish()
{
    if (!writer.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    // A reader that stopped reading, or a disk that stalls, must not hold up
    // the end of the program.
    file.give_up_at(OutputFile::Clock::now() + std::chrono::milliseconds(finish_wait_ms));
    wake_writer.notify_one();
    writer.join();
    file.close();
    dropped += left_out_at_end;
    drop_report_timer.stop();
}

QString CaptureFile::file_name() const
{
    return QFileInfo(file_path).fileName();
}

void CaptureFile::append(const QList<QByteArray> &chunks, qint64 received_ms)
{
    if (!opened || chunks.isEmpty())
        return;
    qint64 batch_bytes = 0;
    for (const QByteArray &chunk : chunks)
        batch_bytes += chunk.size();
    bool wake = false;
    bool taken = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (write_failed || stopping)
            return;
        // A batch goes whole or not at all, so the file never holds part of a
        // chunk; the chunks themselves are shared, not copied.
        if (waiting_bytes + batch_bytes <= waiting_bytes_limit) {
            waiting.push_back(Batch{received_ms, chunks, batch_bytes});
            waiting_bytes += batch_bytes;
            wake = waiting_bytes >= prompt_write_bytes || waiting.size() == 1;
            taken = true;
        }
    }
    if (wake)
        wake_writer.notify_one();
    if (taken)
        return;
    dropped += batch_bytes;
    // Said at once, then at most once a second while chunks keep being left
    // out, so a long stall does not flood the event loop with texts.
    if (!drop_report_timer.isActive()) {
        report_drops();
        drop_report_timer.start();
    }
}

void CaptureFile::report_drops()
{
    // Short: the status line's text sets the window's least width.
    emit status_changed(QStringLiteral("Capture fell behind: %1 bytes left out").arg(dropped));
}

void CaptureFile::report_write_failure()
{
    QString reason;
    {
        std::lock_guard<std::mutex> guard(lock);
        reason = write_failure;
    }
    emit status_changed(QStringLiteral("Capture to %1 stopped: %2").arg(file_name(), reason));
}

void CaptureFile::write_loop()
{
    QByteArray out;
    // Where each batch's text ends in `out`, and its received bytes.
    std::vector<std::pair<qint64, qint64>> pieces;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake_writer.wait(guard, [this] { return stopping || !waiting.empty(); });
        // Gathers what comes within the delay into one write.
        wake_writer.wait_for(guard, std::chrono::milliseconds(write_delay_ms),
                             [this] { return stopping || waiting_bytes >= prompt_write_bytes; });
        if (waiting.empty()) {
            if (stopping)
                return;
            continue;
        }
        std::deque<Batch> taken;
        taken.swap(waiting);
        guard.unlock();

        qint64 handled_bytes = 0;
        qint64 given_up_bytes = 0;
        OutputFile::Written result = OutputFile::Written::all;
        out.clear();
        pieces.clear();
        for (const Batch &batch : taken) {
            handled_bytes += batch.bytes;
            if (result != OutputFile::Written::all) {
                given_up_bytes += batch.bytes;
                continue;
            }
            format_batch(batch, out);
            pieces.emplace_back(out.size(), batch.bytes);
            if (out.size() >= prompt_write_bytes) {
                result = write_out(out, pieces);
                out.clear();
                pieces.clear();
            }
        }
        if (result == OutputFile::Written::all && !out.isEmpty())
            result = write_out(out, pieces);
        if (result == OutputFile::Written::all)
            check_path();
        // The chunks are released before the lock is taken again.
        taken.clear();
        out.clear();
        if (out.capacity() > 4 * prompt_write_bytes)
            out.squeeze();

        guard.lock();
        waiting_bytes -= handled_bytes;
        if (result != OutputFile::Written::all) {
            // Given up at the end: what still waits is left out too.
            if (result == OutputFile::Written::gave_up)
                left_out_at_end += given_up_bytes + waiting_bytes;
            write_failed = true;
            waiting.clear();
            waiting_bytes = 0;
            return;
        }
    }
}

void CaptureFile::check_path()
{
    // Only a regular file: a pipe or a device is what it is, whatever its
    // name does.
    if (removal_seen || !file.is_regular())
        return;
    const OutputFile::Clock::time_point now = OutputFile::Clock::now();
    if (now - path_checked < std::chrono::milliseconds(path_check_ms))
        return;
    path_checked = now;
    if (file.is_at(file_path))
        return;
    removal_seen = true;
    emit file_removed();
}

void CaptureFile::report_removal()
{
    // The path as given, which tells the user where to look.
    emit status_changed(QStringLiteral("Capture file %1 was removed").arg(file_path));
}

void CaptureFile::format_batch(const Batch &batch, QByteArray &out) const
{
    if (format == CaptureFormat::raw) {
        for (const QByteArray &chunk : batch.chunks)
            out.append(chunk);
        return;
    }
    // One receive time per batch: formatted once.
    const QByteArray time = utc_time_text(batch.received_ms) + '\t';
    for (const QByteArray &chunk : batch.chunks) {
        if (chunk.isEmpty())
            continue;
        out.append(time);
        append_hex_text(out, chunk.constData(), chunk.size(), ' ', '\n');
    }
}

OutputFile::Written CaptureFile::write_out(const QByteArray &out, const std::vector<std::pair<qint64, qint64>> &pieces)
{
    qint64 written = 0;
    const OutputFile::Written result = file.write_all(out.constData(), out.size(), written);
    if (result == OutputFile::Written::all)
        return result;
    if (result == OutputFile::Written::failed) {
        {
            std::lock_guard<std::mutex> guard(lock);
            write_failure = file.failure();
        }
        emit writer_stopped();
        return result;
    }
    // Of a batch cut short, the share of its text left out: exact for raw
    // bytes, whole lines near enough for hex.
    qint64 start = 0;
    for (const auto &[end, bytes] : pieces) {
        if (end > written && end > start)
            left_out_at_end += bytes * (end - std::max(start, written)) / (end - start);
        start = end;
    }
    return result;
}
