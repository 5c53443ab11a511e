#pragma once

#include "journal/capture_file.h"
#include "journal/journal.h"
#include "logs/model/log_export.h"
#include "session/file_transfer.h"
#include "text/chunk_span.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

class FileSend;
class JournalReader;
class LinkSession;
class ModbusReplyWatcher;
class Reconnector;
class RepeatSender;

// What one terminal session is, apart from the window that shows it: the
// link, the journal of every chunk received, the capture file, the saves
// that run, and the release of journal space nobody needs any more. Chunks
// come straight from the link session (or from append()); each batch is
// journalled and captured, then handed on through chunks_recorded. Lives on
// the GUI thread.
class TerminalSession : public QObject
{
    Q_OBJECT

public:
    explicit TerminalSession(QObject *parent = nullptr);
    // Ends the link, cancels the saves and ends the capture, in that order,
    // before the journal goes.
    ~TerminalSession() override;

    LinkSession *link() const { return link_session; }
    // Opens a lost link again, when that is switched on.
    Reconnector *reconnector() const { return link_reconnector; }
    // Decodes the reply to each Modbus read request the link sends.
    ModbusReplyWatcher *modbus_replies() const { return modbus_reply_watcher; }
    Journal &journal() const { return *session_journal; }
    // Shared with the logs, which read it back for as long as they exist.
    std::shared_ptr<Journal> shared_journal() const { return session_journal; }

    // Records the chunks of one batch as received now, in order.
    void append(const QList<QByteArray> &chunks) { append(ChunkSpan(chunks)); }
    void append(const ChunkSpan &chunks);

    // Appends every chunk received from now on to the file (emptied first
    // with CaptureMode::replace); on failure says so, captures nothing and
    // returns why, with the whole path.
    QString start_capture(const QString &path, CaptureFormat format, CaptureMode mode = CaptureMode::append);
    // Ends the capture: what waits is written, for a moment at the most.
    void stop_capture();
    // The running capture, or null.
    const CaptureFile *capture() const { return capture_file.get(); }

    // The one door for what leaves through the link: the send line, the
    // Modbus page and the rest hand their bytes here. The link's own thread
    // writes, so this returns at once however slow the device; what left is
    // recorded as it is written. False, and nothing sent, while no link is open.
    bool send(const QByteArray &bytes);
    // The same for one part of a longer send (a file) with this many bytes
    // still to follow it: the link's progress and a Disconnect count them.
    bool send_part(const QByteArray &bytes, qint64 bytes_to_follow);

    // The same bytes through the open link at a steady period, the first
    // now, from a thread of the caller's RepeatSender (which owns it); each
    // is recorded as it is written, as any send is. It ends when stopped or
    // destroyed, and on its own when the link ends. Null while no link is open.
    std::unique_ptr<RepeatSender> send_repeatedly(const QByteArray &bytes, std::chrono::microseconds period);

    // Notes an event of the session's own (a macro's step) among the
    // records, as the link's events are noted.
    void record_event(const QString &text);

    // Sends the file's bytes unchanged through the open link; notices tell
    // how it went.
    void send_file(const QString &path);
    // Sends the file by the protocol, lrzsz's program on this side.
    void send_file_by(TransferProtocol protocol, const QString &path);
    // Receives files by the protocol into the folder; an XMODEM file, which
    // comes without a name, is called `unnamed_file` (a number added while
    // that is taken).
    void receive_files(TransferProtocol protocol, const QString &folder, const QString &unnamed_file);
    // Aborts the transfer that runs, by the protocol's own abort.
    void cancel_transfer();
    // While a transfer runs it has the link: what the link receives goes to
    // its program, not to the journal, the logs, the chart or the Modbus
    // watcher; only its own bytes are sent; an event note in the journal
    // tells what came of it. A capture still gets every byte received.
    bool is_transferring() const { return file_transfer->is_running(); }

    // Writes journal chunks `first_chunk` on, as they are now, to `path` in
    // the background, its notes marked (see LogExport); notices follow it.
    void start_saving(qint64 first_chunk, ExportFormat format, const QString &path,
                      const DecorationTimeline &decorations = DecorationTimeline());

    // Readers whose first needed chunk bounds what the journal releases;
    // one goes from the list when its object is destroyed.
    void add_reader(QObject *object, JournalReader *reader);
    // Gives back the journal's chunks that no reader shows and no save reads.
    void release_unused_chunks();

    // Says once, as a loss, that the journal could not be kept on disk.
    void report_journal_failure();

signals:
    // The chunks of one batch, journal numbers first_number on, all
    // received at received_ms (milliseconds since the epoch, UTC); valid
    // during the call.
    // Each chunk's own time is chunks.received_us(index, received_ms).
    void chunks_recorded(const ChunkSpan &chunks, qint64 first_number, qint64 received_ms);
    // What the link wrote, or a link event ("Connected to …", "Link lost: …",
    // "Reconnected to …"), as journalled; valid during the call.
    void note_recorded(const ChunkRecord &record);
    // A text for the status line for a few seconds (a save, a capture refused).
    void passing_notice(const QString &text);
    // A passing notice that told of a send under way is over: the send is.
    void sending_over(const QString &text);
    // Received data lost or left out: a text to keep in sight.
    void loss_notice(const QString &text);
    // The capture's file name, or empty once no capture runs.
    void capture_changed(const QString &file_name);
    // A transfer started or ended.
    void transfer_changed(bool running);

private:
    void finish_saving(LogExport *save);
    void record_note(RecordKind kind, const QByteArray &data);
    // The link's events, journalled among the chunks.
    void follow_link_events();
    void follow_transfer();
    // Whether a transfer may start now; says why not.
    bool may_start_transfer(const QString &refused);
    // Lets the readers go of what the journal released to stay within its
    // bounds, and says so.
    void follow_journal_bounds();

    LinkSession *link_session = nullptr;
    Reconnector *link_reconnector = nullptr;
    FileSend *file_send = nullptr;
    FileTransfer *file_transfer = nullptr;
    // Sends queued and not yet written, in order: the size of each of the
    // transfer's, -1 for any other.
    std::deque<qint64> sends_in_flight;
    bool sending_for_transfer = false;
    ModbusReplyWatcher *modbus_reply_watcher = nullptr;
    std::shared_ptr<Journal> session_journal;
    std::unique_ptr<CaptureFile> capture_file;
    std::vector<std::unique_ptr<LogExport>> saves;
    std::vector<std::pair<QObject *, JournalReader *>> readers;
    bool journal_failure_reported = false;
    // The link's last status: on a loss, why it was lost.
    QString last_link_status;
    qint64 journal_drops_reported = 0;
};
