#pragma once

#include "journal/output_file.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

enum class CaptureFormat {
    raw,      // the received bytes as they are
    hex_time, // a line per chunk: UTC receive time, a TAB, the bytes in hex
};

// What happens to what a capture file already holds.
enum class CaptureMode {
    append,  // kept: the capture goes on after it
    replace, // a regular file is emptied first
};

// Appends every received chunk to a file as it arrives, for sessions that
// must outlive the program: a writer thread hands what waits to the system
// at least every fraction of a second, so a crash of the program loses at
// most that much, and a disk that stalls never stalls the window. If the
// disk falls far behind, whole chunks are left out and counted rather than
// letting memory grow without bound. A pipe or a device is written without
// ever waiting for its reader: opening one that nobody reads is refused, and
// at the end a reader that stopped reading holds the program up at most
// finish_wait_ms. A file removed, renamed or replaced while it is captured
// to keeps being written (a reader that has it open, or a log that was
// rotated, still gets every byte); the status line says so once.
class CaptureFile : public QObject
{
    Q_OBJECT

public:
    // What may wait for the disk before chunks are left out.
    static constexpr qint64 waiting_bytes_limit = 64 * 1024 * 1024;
    // How long received bytes may wait before the writer hands them on.
    static constexpr int write_delay_ms = 200;
    // How long the end waits for the writer to hand on what waits.
    static constexpr int finish_wait_ms = 500;
    // How often, at most, the writer looks whether the path still names
    // the file it writes.
    static constexpr int path_check_ms = 1000;

    // Opens `path` for appending, or emptied first (created if missing);
    // see open_failure().
    CaptureFile(const QString &path, CaptureFormat format, QObject *parent = nullptr);
    CaptureFile(const QString &path, CaptureFormat format, CaptureMode mode, QObject *parent = nullptr);
    // As finish().
    ~CaptureFile() override;
    CaptureFile(const CaptureFile &) = delete;
    CaptureFile &operator=(const CaptureFile &) = delete;

    QString path() const { return file_path; }
    // What the status line calls the file: a long path would widen the window.
    QString file_name() const;
    bool is_open() const { return opened; }
    // The system's text for why the file could not be opened, empty if it was.
    QString open_failure() const { return failure_text; }

    // Queues the chunks of one batch, received at `received_ms` (milliseconds
    // since the epoch, UTC). Returns at once.
    void append(const QList<QByteArray> &chunks, qint64 received_ms);
    // Writes what still waits, for at most finish_wait_ms, counts what could
    // not be written as left out, ends the writer and closes the file.
    // Nothing is captured after it.
    void finish();
    // Received bytes left out because the disk or the reader fell behind.
    qint64 dropped_bytes() const { return dropped; }

signals:
    // A text for the status line: chunks were left out, writing failed, or
    // the file was removed.
    void status_changed(const QString &text);
    // From the writer's thread, queued to this object's.
    void writer_stopped();
    // From the writer's thread, queued to this object's: the path no longer
    // names the file written.
    void file_removed();

private:
    struct Batch
    {
        qint64 received_ms;
        QList<QByteArray> chunks;
        qint64 bytes;
    };

    void write_loop();
    void format_batch(const Batch &batch, QByteArray &out) const;
    // Hands `out` on; on giving up, counts the received bytes it held that
    // were not written, `pieces` telling where each batch's text ends.
    OutputFile::Written write_out(const QByteArray &out, const std::vector<std::pair<qint64, qint64>> &pieces);
    void report_drops();
    void report_write_failure();
    void report_removal();
    // On the writer's thread, after a write: says once that the path no
    // longer names the file written, looking at most every path_check_ms.
    void check_path();

    const QString file_path;
    const CaptureFormat format;
    // Written by the writer's thread only, once open.
    OutputFile file;
    bool opened = false;
    QString failure_text;

    std::mutex lock;
    std::condition_variable wake_writer;
    std::deque<Batch> waiting;
    // Bytes queued plus those the writer is working on.
    qint64 waiting_bytes = 0;
    bool stopping = false;
    // Set by the writer once a write failed; nothing is queued after that.
    bool write_failed = false;
    QString write_failure;
    // Received bytes the writer gave up on at the end.
    qint64 left_out_at_end = 0;
    // The writer's own: when it last looked at the path, and whether it
    // found the file gone.
    OutputFile::Clock::time_point path_checked;
    bool removal_seen = false;
    std::thread writer;

    // On the GUI thread only.
    qint64 dropped = 0;
    QTimer drop_report_timer;
};
