#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (logout, `kill`, Ctrl+C in the starting
// terminal) into a signal on the GUI thread, so the program ends as when its
// window is closed: pending writes finish, the capture is flushed, worker
// threads are joined. Also ignores SIGXFSZ, so that a file-size limit is a
// write error the program reports instead of its end.
//
// One object at a time: the system delivers a process's signals to one handler.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void termination_requested(int signal_number);

private:
    void take_signal();

    QSocketNotifier *notifier = nullptr;
};

// Quits `application`'s event loop when a termination signal arrives.
void quit_on_termination_signals(QObject *application);
