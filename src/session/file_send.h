#pragma once

#include "session/file_reader.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class LinkSession;
class LinkWorker;

// Sends a file's bytes, unchanged, through the open link. A FileReader opens
// and reads it on a thread of its own, a piece at a time, and each piece goes
// to the link as it comes; the next one only once the link has written the
// one before, so a file costs a piece or two of memory however slow the link.
// A pipe or a terminal is read until its end, at its writer's pace. The link's
// progress and the count of bytes a Disconnect leaves unsent take in the whole
// of a file whose size is known. Nothing is ever sent beyond
// largest_file_bytes: a file larger than that is refused before its first
// byte, a pipe is stopped there.
class FileSend : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 largest_file_bytes = 64 * 1024 * 1024;

    // How a piece goes out: the session's one door for what is sent, with the
    // bytes of the file still to follow it.
    using Door = std::function<bool(const QByteArray &piece, qint64 bytes_to_follow)>;

    // Follows the link's sends from here on, to tell when a piece was written.
    FileSend(LinkSession *link, Door door, QObject *parent = nullptr);
    // Ends a read under way and joins its thread.
    ~FileSend() override;

    // Starts sending `path`; notices tell the outcome once it is known.
    void start(const QString &path);
    // From start() until the file's end is known or the send stopped.
    bool is_reading() const { return reader->is_running(); }

signals:
    // A text for the status line for a few seconds.
    void notice(const QString &text);
    // The file has left through the link (or the send ended): what was said
    // of it while it went ("Sending name…", "Sending name: n bytes") is over.
    void sending_over(const QString &text);

private:
    void send_piece(const QByteArray &piece);
    void note_written(const QByteArray &data);
    void finish_reading(FileReader::Ending ending, const QString &failure);
    // Stops the reader and lets the link go; says nothing, since a link that
    // closed says itself what it did not send.
    void end_send();
    void finish(const QString &text);
    // Says a text that holds while the file goes.
    void say_sending(const QString &text);
    void end_sending_text();

    LinkSession *link;
    const Door door;
    FileReader *reader;
    // The link the file goes to: the one open when the send was asked for.
    QPointer<LinkWorker> target;
    QString name;
    qint64 file_size = -1; // -1: a pipe or a terminal
    qint64 handed_bytes = 0;
    // Sends queued and written through the link since it last changed
    // state: the piece in flight is the send numbered piece_send_number.
    qint64 sends_queued = 0;
    qint64 sends_written = 0;
    qint64 piece_send_number = 0; // 0: no piece in flight
    qint64 piece_size = 0;
    // Read to its end, its last piece still with the link.
    bool last_piece_in_flight = false;
    // What was said while the file went; empty once that is over.
    QString sending_text;
};
