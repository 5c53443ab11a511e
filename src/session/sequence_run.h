#pragma once

#include "session/macro.h"

#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QTimer>

class ChunkSpan;
class TerminalSession;

// One run of a macro's steps on the GUI thread: sends through the session's
// door, waits on a timer, and waits for a regular expression in the text
// received from the moment the wait began (decoded chunk by chunk, a
// bounded tail kept so a match across chunks is found). Each step it takes
// is an event in the session's notes.
class SequenceRun : public QObject
{
    Q_OBJECT

public:
    // Text kept for a match across chunks; a longer match is not found.
    static constexpr int tail_limit = 64 * 1024;

    SequenceRun(TerminalSession *session, const Macro &macro, QObject *parent = nullptr);

    // Takes the first step on the next turn of the event loop.
    void start();
    // Ends the run where it stands; finished follows.
    void stop(const QString &why = QString());
    bool is_running() const { return running; }
    // The step under way, from 0.
    int current_step() const { return step_index; }

signals:
    // For the status line: which step runs.
    void step_started(const QString &text);
    // The run ended, with the text that says how.
    void finished(const QString &text);

private:
    void take_step();
    void go_to(int index);
    void take_received(const ChunkSpan &chunks);
    void time_out();
    void finish(const QString &text);
    void note(const QString &text);
    QString step_text(int index) const;
    // Whether the list waits anywhere; one that does not repeats at the
    // pace the link writes, never faster.
    bool has_wait() const;

    TerminalSession *session;
    const Macro macro;
    QTimer wait_timer;
    QTimer step_timer;
    QRegularExpression expected;
    QString tail;
    int step_index = 0;
    int runs_done = 0;
    // Sends handed to the link and not yet written.
    qint64 sends_unwritten = 0;
    // A pass without a wait ended; the next starts once its sends are written.
    bool pass_waits_for_link = false;
    bool running = false;
    bool waiting_for_text = false;
};
