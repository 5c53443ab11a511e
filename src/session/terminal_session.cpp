#include "session/terminal_session.h"

#include "journal/journal.h"
#include "journal/journal_reader.h"
#include "links/link_session.h"
#include "links/link_worker.h"
#include "session/file_send.h"
#include "session/modbus_reply_watcher.h"
#include "session/reconnector.h"
#include "session/repeat_sender.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include "text/deadline.h"

#include <algorithm>
#include <chrono>

TerminalSession::TerminalSession(QObject *parent)
    : QObject(parent), session_journal(std::make_shared<Journal>(Journal::default_folder()))
{
    // The free space the journal leaves on its disk: a setting of its own for
    // machines where the default (1 GiB or 5 %) is too much or too little.
    const QVariant minimum_free = QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"))
                                      .value(QStringLiteral("journal/minimum_free_megabytes"));
    bool minimum_free_valid = false;
    const qint64 minimum_free_megabytes = minimum_free.toLongLong(&minimum_free_valid);
    if (minimum_free_valid && minimum_free_megabytes >= 0) {
        // Bounded before it is multiplied: from 9,223,372,036,855 MB on the
        // bytes would not fit in 64 bits.
        constexpr qint64 bytes_per_megabyte = 1'000'000;
        const qint64 megabytes = std::min(minimum_free_megabytes, Journal::largest_minimum_free / bytes_per_megabyte);
        session_journal->set_minimum_free_bytes(megabytes * bytes_per_megabyte);
    }

    link_session = new LinkSession(this);
    // Chunks arrive in batches of whatever was waiting; each is kept as its own.
    connect(link_session, &LinkSession::chunk_span_received, this,
            qOverload<const ChunkSpan &>(&TerminalSession::append));
    // Before the reconnector, which ends its wait when the link opens:
    // an opening then still knows that it ended a wait.
    follow_link_events();
    file_transfer = new FileTransfer(this);
    modbus_reply_watcher = new ModbusReplyWatcher(link_session, this);
    link_reconnector = new Reconnector(link_session, this);
    file_send = new FileSend(
        link_session, [this](const QByteArray &piece, qint64 bytes_to_follow) { return send_part(piece, bytes_to_follow); },
        this);
    connect(file_send, &FileSend::notice, this, &TerminalSession::passing_notice);
    connect(file_send, &FileSend::sending_over, this, &TerminalSession::sending_over);
    follow_transfer();
}

void TerminalSession::follow_link_events()
{
    connect(link_session, &LinkSession::data_queued, this, [this](const QByteArray &data) {
        sends_in_flight.push_back(sending_for_transfer ? data.size() : -1);
    });
    connect(link_session, &LinkSession::data_written, this,
            [this](const QByteArray &data, qint64) {
                // Sends are written in the order they were queued.
                qint64 transfer_bytes = -1;
                if (!sends_in_flight.empty()) {
                    transfer_bytes = sends_in_flight.front();
                    sends_in_flight.pop_front();
                }
                if (transfer_bytes >= 0) {
                    if (file_transfer)
                        file_transfer->output_done(transfer_bytes);
                    return;
                }
                // A write that failed before its first byte sent nothing.
                if (!data.isEmpty())
                    record_note(RecordKind::sent, data);
            });
    connect(link_session, &LinkSession::status_changed, this, [this](const QString &status) { last_link_status = status; });
    connect(link_session, &LinkSession::state_changed, this, [this](LinkSession::State state) {
        // A worker that closed dropped what it held; a new one starts afresh.
        sends_in_flight.clear();
        if (state != LinkSession::State::open) {
            if (file_transfer)
                file_transfer->link_closed();
            return;
        }
        const bool back = link_reconnector && link_reconnector->is_waiting();
        const QString text = back ? QStringLiteral("Reconnected to %1") : QStringLiteral("Connected to %1");
        record_note(RecordKind::event, text.arg(link_session->link_name()).toUtf8());
    });
    connect(link_session, &LinkSession::link_lost, this, [this] {
        record_note(RecordKind::event, QStringLiteral("Link lost: %1").arg(last_link_status).toUtf8());
    });
}

void TerminalSession::record_note(RecordKind kind, const QByteArray &data)
{
    ChunkRecord record;
    record.kind = kind;
    record.data = data.constData();
    record.size = data.size();
    record.ms = QDateTime::currentMSecsSinceEpoch();
    record.number = session_journal->append_note(kind, data, record.ms);
    emit note_recorded(record);
}

bool TerminalSession::send(const QByteArray &bytes)
{
    LinkWorker *worker = link_session->open_link();
    if (!worker)
        return false;
    if (file_transfer && file_transfer->is_running() && !sending_for_transfer) {
        // Anything else on the wire would break the protocol.
        emit passing_notice(QStringLiteral("Not sent: a file transfer is running"));
        return false;
    }
    worker->send_data(bytes);
    return true;
}

bool TerminalSession::send_part(const QByteArray &bytes, qint64 bytes_to_follow)
{
    LinkWorker *worker = link_session->open_link();
    if (!worker)
        return false;
    worker->send_part(bytes, bytes_to_follow);
    return true;
}

std::unique_ptr<RepeatSender> TerminalSession::send_repeatedly(const QByteArray &bytes,
                                                               std::chrono::microseconds period)
{
    LinkWorker *worker = link_session->open_link();
    if (!worker || bytes.isEmpty() || period.count() <= 0)
        return nullptr;
    return std::make_unique<RepeatSender>(worker, bytes, period);
}

void TerminalSession::record_event(const QString &text)
{
    record_note(RecordKind::event, text.toUtf8());
}

void TerminalSession::send_file(const QString &path)
{
    if (file_transfer->is_running()) {
        emit passing_notice(QStringLiteral("Not sent: a file transfer is running"));
        return;
    }
    file_send->start(path);
}

void TerminalSession::follow_transfer()
{
    connect(file_transfer, &FileTransfer::output, this, [this](const QByteArray &bytes) {
        sending_for_transfer = true;
        send(bytes);
        sending_for_transfer = false;
    });
    connect(file_transfer, &FileTransfer::progress, this, &TerminalSession::passing_notice);
    connect(file_transfer, &FileTransfer::outcome, this, [this](const QString &text) {
        record_note(RecordKind::event, text.toUtf8());
        emit passing_notice(text);
    });
    connect(file_transfer, &FileTransfer::running_changed, this, [this](bool running) {
        modbus_reply_watcher->set_paused(running);
        if (LinkWorker *worker = link_session->open_link())
            worker->set_pass_through(running);
        emit transfer_changed(running);
    });
}

bool TerminalSession::may_start_transfer(const QString &refused)
{
    const LinkWorker *worker = link_session->open_link();
    if (!worker) {
        emit passing_notice(QStringLiteral("Not connected: %1").arg(refused));
        return false;
    }
    if (file_transfer->is_running() || file_send->is_reading()) {
        emit passing_notice(QStringLiteral("Not started: a file is still being sent or received"));
        return false;
    }
    file_transfer->set_link_rate(worker->baud_rate());
    return true;
}

void TerminalSession::send_file_by(TransferProtocol protocol, const QString &path)
{
    if (may_start_transfer(QStringLiteral("%1 not sent").arg(QFileInfo(path).fileName())))
        file_transfer->start_send(protocol, path);
}

void TerminalSession::receive_files(TransferProtocol protocol, const QString &folder, const QString &unnamed_file)
{
    if (may_start_transfer(QStringLiteral("nothing received")))
        file_transfer->start_receive(protocol, folder, unnamed_file);
}

void TerminalSession::cancel_transfer()
{
    file_transfer->cancel();
}

TerminalSession::~TerminalSession()
{
    // Nothing more arrives once the link has ended; the saves read the
    // journal on threads of their own, which their destruction cancels and
    // joins; the capture writes what waits. The journal goes last, or later
    // still while a log holds it.
    delete file_transfer;
    file_transfer = nullptr;
    delete file_send;
    file_send = nullptr;
    delete link_reconnector;
    link_reconnector = nullptr;
    delete modbus_reply_watcher;
    modbus_reply_watcher = nullptr;
    delete link_session;
    link_session = nullptr;
    saves.clear();
    capture_file.reset();
}

void TerminalSession::append(const ChunkSpan &batch)
{
    if (batch.isEmpty())
        return;
    // One receive time for the batch: its chunks were waiting together.
    // Each chunk keeps its link's stamp too, on the wall clock, to the
    // microsecond: the hex log tells frames apart by the gaps between them.
    const qint64 wall_us = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    const qint64 received_ms = wall_us / 1000;
    ChunkSpan chunks = batch;
    chunks.set_wall_clock_offset(wall_us - steady_clock_ns() / 1000);
    if (file_transfer && file_transfer->is_running()) {
        // The transfer's bytes are its program's; the capture keeps every
        // byte the link received, these too.
        if (capture_file)
            capture_file->append(chunks.to_list(), received_ms);
        file_transfer->take_received(chunks);
        return;
    }
    const qint64 first_number = session_journal->append(chunks, received_ms);
    session_journal->flush();
    report_journal_failure();
    follow_journal_bounds();
    // The capture's thread writes the batch later, so the views into the
    // link's buffer are copied into chunks of its own, once, here.
    if (capture_file)
        capture_file->append(chunks.to_list(), received_ms);
    emit chunks_recorded(chunks, first_number, received_ms);
}

void TerminalSession::stop_capture()
{
    if (!capture_file)
        return;
    capture_file.reset();
    emit capture_changed(QString());
}

QString TerminalSession::start_capture(const QString &path, CaptureFormat format, CaptureMode mode)
{
    stop_capture();
    auto opened = std::make_unique<CaptureFile>(path, format, mode);
    if (!opened->is_open()) {
        const QString reason = opened->open_failure();
        emit passing_notice(QStringLiteral("Cannot capture to %1: %2").arg(opened->file_name(), reason));
        return QStringLiteral("cannot capture to %1: %2").arg(path, reason);
    }
    capture_file = std::move(opened);
    connect(capture_file.get(), &CaptureFile::status_changed, this, &TerminalSession::loss_notice);
    // A write that failed ends the capture.
    connect(capture_file.get(), &CaptureFile::writer_stopped, this, [this] { emit capture_changed(QString()); },
            Qt::QueuedConnection);
    emit capture_changed(capture_file->file_name());
    return QString();
}

void TerminalSession::start_saving(qint64 first_chunk, ExportFormat format, const QString &path,
                                   const DecorationTimeline &decorations)
{
    auto save = std::make_unique<LogExport>(*session_journal, first_chunk, session_journal->chunk_count(), format, path);
    save->set_decorations(decorations);
    // Colours do not reach the file: what was sent and the link's events
    // are marked there instead.
    save->set_note_marks(true);
    LogExport *running = save.get();
    // The file's name only: a long path would widen the window.
    const QString name = QFileInfo(path).fileName();
    connect(running, &LogExport::progress, this, [this, name](int percent) {
        emit passing_notice(QStringLiteral("Saving to %1: %2%").arg(name).arg(percent));
    });
    connect(running, &LogExport::finished, this, [this, running] { finish_saving(running); });
    saves.push_back(std::move(save));
    emit passing_notice(QStringLiteral("Saving to %1").arg(name));
    running->start();
}

void TerminalSession::finish_saving(LogExport *save)
{
    const QString failure = save->failure();
    const QString name = QFileInfo(save->path()).fileName();
    emit passing_notice(failure.isEmpty() ? QStringLiteral("Saved to %1").arg(name)
                                          : QStringLiteral("Cannot save to %1: %2").arg(name, failure));
    const auto done = std::find_if(saves.begin(), saves.end(),
                                   [save](const std::unique_ptr<LogExport> &running) { return running.get() == save; });
    if (done == saves.end())
        return;
    // Told through the event loop, so nothing of the save runs any more
    // but the end of its thread, which this joins.
    saves.erase(done);
    release_unused_chunks();
}

void TerminalSession::add_reader(QObject *object, JournalReader *reader)
{
    readers.emplace_back(object, reader);
    connect(object, &QObject::destroyed, this, [this, object] {
        readers.erase(std::remove_if(readers.begin(), readers.end(),
                                     [object](const auto &entry) { return entry.first == object; }),
                      readers.end());
    });
}

void TerminalSession::release_unused_chunks()
{
    qint64 first_needed = session_journal->chunk_count();
    for (const auto &entry : readers)
        first_needed = std::min(first_needed, entry.second->first_chunk());
    for (const std::unique_ptr<LogExport> &save : saves)
        first_needed = std::min(first_needed, save->first_chunk());
    session_journal->release_before(first_needed);
}

void TerminalSession::report_journal_failure()
{
    if (journal_failure_reported || session_journal->on_disk())
        return;
    journal_failure_reported = true;
    emit loss_notice(QStringLiteral("Session journal cannot be written (%1): received data is kept in memory")
                         .arg(session_journal->failure()));
}

void TerminalSession::follow_journal_bounds()
{
    const qint64 dropped = session_journal->dropped_bytes();
    if (dropped == journal_drops_reported)
        return;
    journal_drops_reported = dropped;
    const qint64 first_kept = session_journal->first_kept_chunk();
    qint64 left_readers = 0;
    for (const auto &entry : readers)
        left_readers = std::max(left_readers, entry.second->drop_chunks_before(first_kept));
    if (left_readers > 0)
        emit loss_notice(QStringLiteral("Session journal full: the oldest %1 MB received left the logs")
                             .arg(double(left_readers) / 1e6, 0, 'f', 1));
}
