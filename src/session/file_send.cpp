#include "session/file_send.h"

#include "links/link_session.h"
#include "links/link_worker.h"

#include <QFileInfo>

#include <algorithm>

FileSend::FileSend(LinkSession *link, Door door, QObject *parent)
    : QObject(parent), link(link), door(std::move(door)), reader(new FileReader(this))
{
    connect(reader, &FileReader::opened, this, [this](qint64 size) { file_size = size; });
    connect(reader, &FileReader::piece_read, this, &FileSend::send_piece);
    connect(reader, &FileReader::ended, this, &FileSend::finish_reading);
    // The link writes its sends in the order they were queued, and tells each
    // one, a failed one too: counting both tells when the piece has left.
    connect(link, &LinkSession::data_queued, this, [this] { ++sends_queued; });
    connect(link, &LinkSession::data_written, this, &FileSend::note_written);
    connect(link, &LinkSession::state_changed, this, [this](LinkSession::State state) {
        // A worker that closed dropped what it held; a new one starts afresh.
        sends_queued = sends_written = 0;
        piece_send_number = 0;
        if (last_piece_in_flight) {
            last_piece_in_flight = false;
            end_sending_text();
        }
        // Disconnect ends a read at once, an open that waits for a pipe's
        // writer included.
        if (state != LinkSession::State::open && is_reading())
            end_send();
    });
}

FileSend::~FileSend()
{
    // A link that stays must not wait for the rest of the file.
    end_send();
}

void FileSend::start(const QString &path)
{
    const QString wanted = QFileInfo(path).fileName();
    if (is_reading()) {
        emit notice(QStringLiteral("Not sent: %1 is still being read").arg(name));
        return;
    }
    target = link->open_link();
    if (!target) {
        emit notice(QStringLiteral("Not connected: %1 not sent").arg(wanted));
        return;
    }
    name = wanted;
    file_size = -1;
    handed_bytes = 0;
    piece_send_number = 0;
    piece_size = 0;
    last_piece_in_flight = false;
    // Until the end is known, only that it started: a count now would be a
    // guess for a pipe, and the last send's progress is not this one's.
    say_sending(QStringLiteral("Sending %1\u2026").arg(name));
    reader->start(path, largest_file_bytes);
}

void FileSend::send_piece(const QByteArray &piece)
{
    if (!target || target != link->open_link()) {
        end_send();
        return;
    }
    // The rest of a file with a size belongs to this send from the start:
    // the progress counts it, and so does a Disconnect.
    const qint64 following = file_size < 0 ? 0 : std::max<qint64>(0, file_size - handed_bytes - piece.size());
    const qint64 queued_before = sends_queued;
    door(piece, following);
    if (sends_queued == queued_before) {
        // The link is closing; its state change follows.
        end_send();
        return;
    }
    piece_send_number = sends_queued;
    piece_size = piece.size();
    handed_bytes += piece.size();
}

void FileSend::note_written(const QByteArray &data)
{
    ++sends_written;
    if (piece_send_number == 0 || sends_written != piece_send_number)
        return;
    piece_send_number = 0;
    if (!is_reading()) {
        if (last_piece_in_flight) {
            last_piece_in_flight = false;
            end_sending_text();
        }
        return;
    }
    if (data.size() < piece_size) {
        // The link said why the write failed; the rest of the file would
        // reach the device with a hole in it.
        finish(QStringLiteral("Stopped sending %1: %2 bytes sent").arg(name).arg(handed_bytes - piece_size + data.size()));
        return;
    }
    reader->allow_next_piece();
}

void FileSend::finish_reading(FileReader::Ending ending, const QString &failure)
{
    const qint64 largest_megabytes = largest_file_bytes >> 20;
    switch (ending) {
    case FileReader::Ending::end_of_file:
        if (handed_bytes == 0) {
            finish(QStringLiteral("Nothing sent: %1 is empty").arg(name));
            return;
        }
        // The last piece may still be going out: the text holds until it has.
        last_piece_in_flight = piece_send_number != 0;
        {
            const qint64 in_flight = piece_send_number;
            end_send();
            piece_send_number = in_flight;
        }
        say_sending(QStringLiteral("Sending %1: %2 bytes").arg(name).arg(handed_bytes));
        if (!last_piece_in_flight)
            end_sending_text();
        return;
    case FileReader::Ending::too_large:
        finish(handed_bytes == 0
                   ? QStringLiteral("Not sent: %1 is larger than %2 MB").arg(name).arg(largest_megabytes)
                   : QStringLiteral("Stopped sending %1: it is larger than %2 MB (%3 bytes sent)")
                         .arg(name)
                         .arg(largest_megabytes)
                         .arg(handed_bytes));
        return;
    case FileReader::Ending::without_end:
        finish(QStringLiteral("Not sent: %1 is not a file with an end").arg(name));
        return;
    case FileReader::Ending::failed:
        finish(handed_bytes == 0
                   ? QStringLiteral("Cannot read %1: %2").arg(name, failure)
                   : QStringLiteral("Cannot read %1: %2 (%3 bytes sent)").arg(name, failure).arg(handed_bytes));
        return;
    }
}

void FileSend::end_send()
{
    reader->stop();
    if (target)
        target->set_bytes_to_follow(0);
    target.clear();
    piece_send_number = 0;
}

void FileSend::finish(const QString &text)
{
    end_send();
    last_piece_in_flight = false;
    sending_text.clear();
    emit notice(text);
}

void FileSend::say_sending(const QString &text)
{
    sending_text = text;
    emit notice(text);
}

void FileSend::end_sending_text()
{
    if (sending_text.isEmpty())
        return;
    const QString said = sending_text;
    sending_text.clear();
    emit sending_over(said);
}
