#include "logs/model/log_export.h"

#include "journal/journal.h"
#include "logs/model/hex_line_feed.h"
#include "logs/model/text_paragraph_feed.h"
#include "text/hex_line.h"
#include "text/utc_time_text.h"
#include "text/utf8_text.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace {

// Written out whenever this much has been formatted.
constexpr int write_block_bytes = 1024 * 1024;
constexpr qint64 progress_interval_ms = 250;

// A paragraph's text as a text document's plain text has it: each line
// separator an LF, each no-break space a space.
void append_plain_text(QString &out, QStringView piece)
{
    for (QChar unit : piece) {
        switch (unit.unicode()) {
        case 0x2028:
            out += QLatin1Char('\n');
            break;
        case 0x00A0:
            out += QLatin1Char(' ');
            break;
        default:
            out += unit;
        }
    }
}

} // namespace

// The text log's text, made by its own rule: an LF after each paragraph.
class LogExport::PlainText : public TextParagraphSink
{
public:
    void add_paragraph() override
    {
        text += QLatin1Char('\n');
        empty = true;
    }
    void extend_last(QStringView piece) override
    {
        if (piece.isEmpty())
            return;
        append_plain_text(text, piece);
        empty = false;
    }
    bool last_is_empty() const override { return empty; }
    // What the records so far made, as UTF-8.
    void move_to(QByteArray &out)
    {
        out += text.toUtf8();
        text.clear();
    }

    // The escape sequences of the received text, carried from chunk to chunk.
    EscapeFilter escapes;
    // The hex log's rule, carried the same way.
    HexLineFeed::State hex_rule;

private:
    QString text;
    // The last paragraph has nothing in it yet.
    bool empty = true;
};

LogExport::LogExport(const Journal &journal, qint64 first_chunk, qint64 end_chunk, ExportFormat format,
                     const QString &path, QObject *parent)
    : QObject(parent), journal(journal), first(first_chunk), end(end_chunk), format(format), file_path(path)
{
}

void LogExport::set_decorations(const DecorationTimeline &shown)
{
    decorations = shown;
}

void LogExport::append_record(QByteArray &out, const ChunkRecord &record, PlainText &text) const
{
    const bool note = record.kind != RecordKind::received;
    if (format == ExportFormat::text) {
        TextParagraphFeed(decorations, marks_notes ? TextParagraphFeed::NoteMarks::marked : TextParagraphFeed::NoteMarks::none)
            .feed(record, text, text.escapes);
        text.move_to(out);
        return;
    }
    if (format != ExportFormat::hex) {
        if (!note)
            append_chunk(out, format, record.data, record.size, record.ms);
        return;
    }
    const bool line_was_open = text.hex_rule.line_open;
    HexLineFeed::Line line;
    if (!HexLineFeed(decorations).line_of(record, line, text.hex_rule))
        return;
    // A line that records continue (by idle gap) is ended by the next one
    // that starts, or by the end of the save.
    if (line.starts_line && line_was_open)
        out += '\n';
    else if (!line.starts_line)
        out += '\t';
    if (line.timed)
        out.append(line.time.data(), line.time_length);
    // Colours do not reach the file: a note says what it is after its time.
    if (note && marks_notes)
        out += TextParagraphFeed::note_mark(record.kind).toLatin1();
    append_chunk(out, format, line.data, line.size, record.ms);
    if (!line.ends_line)
        out.chop(1);
}

LogExport::~LogExport()
{
    cancelled = true;
    // A pipe whose reader stopped reading must not hold up the window.
    direct.give_up_at(OutputFile::Clock::now());
    if (worker.joinable())
        worker.join();
}

void LogExport::start()
{
    if (!worker.joinable())
        worker = std::thread(&LogExport::run, this);
}

void LogExport::append_chunk(QByteArray &out, ExportFormat format, const char *data, qint64 size, qint64 received_ms)
{
    // An empty chunk makes no line in the hex log (and never comes from a link).
    if (size == 0)
        return;
    switch (format) {
    case ExportFormat::text:
        with_decoded_utf8(data, int(size), [&out](QStringView decoded) {
            PlainText text;
            TextParagraphFeed::split(decoded, text);
            text.move_to(out);
        });
        break;
    case ExportFormat::hex_with_times:
        out += utc_time_text(received_ms);
        out += '\t';
        append_hex_text(out, data, size, '\t', '\n');
        break;
    case ExportFormat::hex:
        append_hex_text(out, data, size, '\t', '\n');
        break;
    case ExportFormat::raw_bytes:
        out.append(data, int(size));
        break;
    }
}

QString LogExport::failure() const
{
    std::lock_guard<std::mutex> guard(result_lock);
    return failure_text;
}

void LogExport::finish(const QString &failure)
{
    {
        std::lock_guard<std::mutex> guard(result_lock);
        failure_text = failure;
    }
    emit finished();
}

void LogExport::run()
{
    // A pipe or a device is written as it is: a temporary file renamed over
    // it would put a regular file in its place.
    const QFileInfo target(file_path);
    if (target.exists() && !target.isFile()) {
        if (!direct.open(file_path, OutputFile::Opening::existing)) {
            finish(direct.failure());
            return;
        }
        if (!direct.is_regular()) {
            write_directly();
            return;
        }
        // It became a regular file meanwhile: replaced as one.
        direct.close();
    }
    write_replacing();
}

void LogExport::write_replacing()
{
    // Lives on this thread only: it writes to a temporary file that takes
    // the target's place on commit. Unbuffered, so errno after a failed
    // write is that write's.
    QSaveFile file(file_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        finish(file.errorString());
        return;
    }
    int write_error = 0;
    const Outcome outcome = write_chunks([&file, &write_error](const QByteArray &block) {
        errno = 0;
        if (file.write(block) == block.size())
            return true;
        write_error = errno;
        return false;
    });
    if (outcome != Outcome::complete) {
        const QString failure = outcome == Outcome::write_failed ? write_failure_text(file, write_error) : QString();
        file.cancelWriting();
        if (outcome != Outcome::cancelled)
            finish(outcome == Outcome::write_failed ? failure : incomplete_journal_text());
        return;
    }
    finish(file.commit() ? QString() : file.errorString());
}

void LogExport::write_directly()
{
    const Outcome outcome = write_chunks([this](const QByteArray &block) {
        qint64 written = 0;
        return direct.write_all(block.constData(), block.size(), written) == OutputFile::Written::all;
    });
    direct.close();
    // Giving up comes only with cancelling.
    if (outcome == Outcome::cancelled || cancelled)
        return;
    finish(outcome == Outcome::complete       ? QString()
           : outcome == Outcome::write_failed ? direct.failure()
                                              : incomplete_journal_text());
}

QString LogExport::incomplete_journal_text()
{
    return QStringLiteral("the session journal no longer holds all of the log");
}

LogExport::Outcome LogExport::write_chunks(const std::function<bool(const QByteArray &)> &write)
{
    const qint64 total = std::max<qint64>(end - first, 0);
    qint64 expected = first;
    bool write_failed = false;
    QByteArray out;
    out.reserve(write_block_bytes + 64 * 1024);
    QElapsedTimer since_progress;
    since_progress.start();
    PlainText text;
    journal.read_records(first, end, [&](const ChunkRecord &record) {
        // A chunk the journal no longer holds would leave a gap.
        if (cancelled || record.number != expected)
            return false;
        ++expected;
        append_record(out, record, text);
        const qint64 number = record.number;
        if (out.size() >= write_block_bytes) {
            if (!write(out)) {
                write_failed = true;
                return false;
            }
            out.clear();
        }
        if (since_progress.elapsed() >= progress_interval_ms) {
            since_progress.restart();
            const int percent = int((number - first) * 100 / std::max<qint64>(total, 1));
            emit progress(percent);
        }
        return true;
    });
    if (cancelled)
        return Outcome::cancelled;
    if (text.hex_rule.line_open)
        out += '\n';
    if (!write_failed && !out.isEmpty() && !write(out))
        write_failed = true;
    if (write_failed)
        return Outcome::write_failed;
    return expected == first + total ? Outcome::complete : Outcome::incomplete;
}
