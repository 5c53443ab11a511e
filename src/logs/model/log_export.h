#pragma once

#include "journal/output_file.h"
#include "journal/record_decorations.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class Journal;

// What a saved file holds, for the chunks a log shows.
enum class ExportFormat {
    // The text log's plain text in UTF-8, as a copy of all of it gives it:
    // every line break the log shows is one LF.
    text,
    // The hex log's lines: a chunk per line, its bytes as two hex digits
    // with a TAB between them.
    hex,
    // The same, each line after its receive time in UTC and a TAB.
    hex_with_times,
    // The received bytes themselves.
    raw_bytes,
};

// Writes chunks of the session's journal to a file on a thread of its own,
// so saving gigabytes leaves the window free; a file takes the place of the
// old one only once it is complete. An existing pipe or device is written as
// it is, never replaced, and one that nobody reads is refused. Destroying the export cancels it and
// waits for its thread, which never outlives the window.
class LogExport : public QObject
{
    Q_OBJECT

public:
    // Saves chunks first .. end - 1; the journal must outlive the export and
    // keep those chunks until it has finished.
    LogExport(const Journal &journal, qint64 first_chunk, qint64 end_chunk, ExportFormat format, const QString &path,
              QObject *parent = nullptr);
    ~LogExport() override;
    LogExport(const LogExport &) = delete;
    LogExport &operator=(const LogExport &) = delete;

    // What the log shows besides received data, for the text and hex
    // formats; before start().
    void set_decorations(const DecorationTimeline &shown);
    // Whether each line of a note that is shown says what it is: "> " for
    // what was sent and "# " for a link event, after its time, if any. Off,
    // the file holds what the log shows, character for character; before
    // start().
    void set_note_marks(bool marked) { marks_notes = marked; }
    void start();
    qint64 first_chunk() const { return first; }
    QString path() const { return file_path; }
    // Once finished: empty on success, else the system's text for the failure.
    QString failure() const;

    // One chunk as a line of the file, or its text, appended to `out`.
    static void append_chunk(QByteArray &out, ExportFormat format, const char *data, qint64 size, qint64 received_ms);

signals:
    // Both come from the export's own thread, so receivers on the window's
    // thread get them queued. A few times a second at most:
    void progress(int percent);
    // Once, at the end; failure() then tells how it went.
    void finished();

private:
    enum class Outcome { complete, cancelled, write_failed, incomplete };
    class PlainText;

    void append_record(QByteArray &out, const ChunkRecord &record, PlainText &text) const;
    void run();
    // Into a temporary file that replaces the target once complete.
    void write_replacing();
    // Into the pipe or device opened as `direct`.
    void write_directly();
    // Formats the chunks and hands them to `write` a block at a time; it
    // returns false when the block could not be written.
    Outcome write_chunks(const std::function<bool(const QByteArray &)> &write);
    static QString incomplete_journal_text();
    void finish(const QString &failure);

    const Journal &journal;
    const qint64 first;
    const qint64 end;
    const ExportFormat format;
    const QString file_path;
    DecorationTimeline decorations;
    bool marks_notes = false;

    std::atomic<bool> cancelled{false};
    mutable std::mutex result_lock;
    QString failure_text;
    // Used by the export's thread only, but for give_up_at().
    OutputFile direct;
    std::thread worker;
};
