#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class QSocketNotifier;

// A protocol program (sz, rz and their kin) whose standard input and output
// are one end of a socket pair instead of QProcess's pipes, so that its
// output can be held back while the link is busy: QProcess reads its pipes
// whenever they have data, however much waits. The socket's buffers are
// kept small, so the program itself waits for a slow link, as it would on a
// serial port, and its progress and time-outs stay true. Nothing here waits:
// reads and writes are non-blocking, and what the program does not take yet
// waits in memory. Its standard error stays QProcess's. GUI thread.
class TransferProcess : public QProcess
{
    Q_OBJECT

public:
    explicit TransferProcess(QObject *parent = nullptr);
    ~TransferProcess() override;

    // Starts `program` in `folder`; false, with the system's words in
    // *failure, when the socket pair cannot be made (the start itself tells
    // its outcome through QProcess's signals).
    bool start_bridged(const QString &program, const QStringList &arguments, const QString &folder,
                       QString *failure);
    // Hands bytes to the program's standard input, after what waits.
    void write_input(const QByteArray &bytes);
    // While held, nothing more is read of the program's output.
    void hold_output(bool held);
    // Reads what the program wrote and nobody took yet, once it has ended.
    void drain_output();
    // Closes this side: the program sees its input end.
    void close_bridge();

signals:
    // What the program wrote to its standard output, in order.
    void output_read(const QByteArray &bytes);

protected:
    void setupChildProcess() override;

private:
    void read_output();
    void write_waiting();

    int own_end = -1;
    int child_end = -1;
    QSocketNotifier *readable = nullptr;
    QSocketNotifier *writable = nullptr;
    QByteArray input_waiting;
    bool output_held = false;
};
