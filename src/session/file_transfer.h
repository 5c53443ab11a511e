#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

class ChunkSpan;
class QTimer;
class TransferProcess;

enum class TransferProtocol { xmodem, ymodem, zmodem };
enum class TransferDirection { send, receive };

// One XMODEM, YMODEM or ZMODEM transfer at a time, with lrzsz's programs as
// the protocol engine: what the link receives goes to the program's input,
// what the program writes goes out through output(). The program's own
// messages give the progress; the protocol's abort (a run of CAN bytes)
// cancels. Every outcome ends in one text for the session's journal, one
// per file. GUI thread.
class FileTransfer : public QObject
{
    Q_OBJECT

public:
    explicit FileTransfer(QObject *parent = nullptr);
    ~FileTransfer() override;

    // "XMODEM", "YMODEM", "ZMODEM".
    static QString protocol_name(TransferProtocol protocol);
    // The lrzsz program for the protocol and direction: sx, sb, sz, rx, rb, rz.
    static QString program_name(TransferProtocol protocol, TransferDirection direction);
    // Why the protocol cannot be used this way; empty when it can.
    static QString unavailable_reason(TransferProtocol protocol, TransferDirection direction);

    // Sends the file at `path`; the program waits for the device's receiver.
    void start_send(TransferProtocol protocol, const QString &path);
    // Receives into `folder`: YMODEM and ZMODEM files by the names the
    // sender gives (a name taken gets a number), XMODEM, whose protocol
    // carries no name, into `unnamed_file` (numbered while that is taken).
    void start_receive(TransferProtocol protocol, const QString &folder, const QString &unnamed_file);
    // The protocol's abort to the device, and the program ended.
    void cancel();
    // From a start until the program has ended and, after a cancel or a
    // failure, the device has gone quiet: what it still sends is the
    // transfer's, not the logs'.
    bool is_running() const { return running; }

    // The link's pace in bits per second (0: none, as TCP), which bounds
    // how much of the program's output may wait for the link.
    void set_link_rate(qint64 bits_per_second);
    // Received bytes, in order: they go to the program.
    void take_received(const ChunkSpan &chunks);
    // The link is done with this many bytes of output(), written or dropped.
    void output_done(qint64 bytes);
    // The link closed under the transfer: it fails.
    void link_closed();

signals:
    // Bytes for the link, in order.
    void output(const QByteArray &bytes);
    // A progress text for the status line, a few times a second at most.
    void progress(const QString &text);
    // What came of it, for the journal and the status line; one per file
    // received, one for a send.
    void outcome(const QString &text);
    void running_changed(bool running);

private:
    void start(TransferProtocol protocol, TransferDirection direction, const QStringList &arguments,
               const QString &folder, const QString &name);
    void read_messages();
    void take_message(const QString &line);
    void pass_output(const QByteArray &bytes);
    void finish(int exit_code, bool crashed);
    void fail_to_start(const QString &why);
    void end_when_quiet();
    void end();
    void show_progress(bool at_once);
    QString what() const;

    TransferProcess *process = nullptr;
    bool running = false;
    // After a cancel or a failure: the device's last bytes are awaited, and
    // answered with the abort, until it is quiet.
    QTimer *quiet_timer = nullptr;
    QElapsedTimer draining_since;
    QStringList outcome_texts;
    TransferProtocol protocol = TransferProtocol::zmodem;
    TransferDirection direction = TransferDirection::send;
    // The file being sent or received now, its bytes so far and its size
    // as the program tells them (-1: not told).
    QString current_name;
    qint64 current_bytes = 0;
    qint64 current_total = -1;
    // Receive: each file the program finished, as a journal text.
    QStringList received_notes;
    qint64 sent_size = 0;
    // Bytes the link brought to the program: the progress of a receiving
    // program that tells none (rx) until its end.
    qint64 bytes_from_link = 0;
    QString last_message;
    QByteArray message_rest;
    bool cancelled = false;
    bool link_gone = false;
    QString start_failure;
    // Output handed to the link and not yet written; above the bound the
    // program's output waits.
    qint64 output_in_flight = 0;
    qint64 output_bound = 64 * 1024;
    qint64 link_rate = 0;
    QElapsedTimer progress_shown;
};
