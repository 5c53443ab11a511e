#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>

class LinkSession;
class LinkWorker;

// Sends a file's bytes, unchanged, through the open link. The file is read
// a slice per turn of the event loop, so a slow disk never holds the window
// up for long, and then queued whole: the link's own progress, Disconnect
// and "bytes not sent" count the whole file. A file larger than
// largest_file_bytes is refused rather than held in memory.
class FileSend : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 largest_file_bytes = 64 * 1024 * 1024;
    static constexpr qint64 slice_bytes = 1024 * 1024;

    explicit FileSend(LinkSession *link, QObject *parent = nullptr);

    // Starts reading `path`; notices tell the outcome.
    void start(const QString &path);
    bool is_reading() const { return file.isOpen(); }

signals:
    // A text for the status line for a few seconds.
    void notice(const QString &text);

private:
    void read_slice();
    void finish(const QString &text);

    LinkSession *link;
    // The link the file goes to: the one open when the send was asked for.
    QPointer<LinkWorker> target;
    QFile file;
    QString name;
    QByteArray bytes;
};
