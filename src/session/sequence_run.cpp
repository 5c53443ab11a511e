/*
 * Steps through a macro as a state machine driven by the event loop. take_step carries out the
 * step at step_index. A send moves on through go_to at once, while a wait leaves a timer running
 * and the move to take_received or time_out. go_to alone picks the next step, counts passes and
 * re-arms step_timer, so steps never nest. Runs end through finish, which clears the wait state
 * before it tells anyone.
 */
#include "session/sequence_run.h"

#include "links/link_session.h"
#include "session/terminal_session.h"
#include "text/chunk_span.h"
#include "text/utf8_text.h"

#include <algorithm>

SequenceRun::SequenceRun(TerminalSession *session, const Macro &macro, QObject *parent)
    : QObject(parent), session(session), macro(macro)
{
    wait_timer.setSingleShot(true);
    // Qt's default coarse timer may be off by about five percent, too much for a step given in
    // milliseconds.
    wait_timer.setTimerType(Qt::PreciseTimer);
    connect(&wait_timer, &QTimer::timeout, this, &SequenceRun::time_out);
    // Each step on a turn of its own: a list of sends never holds the window.
    step_timer.setSingleShot(true);
    step_timer.setInterval(0);
    connect(&step_timer, &QTimer::timeout, this, &SequenceRun::take_step);
    connect(session, &TerminalSession::chunks_recorded, this,
            [this](const ChunkSpan &chunks) { take_received(chunks); });
    connect(session->link(), &LinkSession::data_written, this, [this] {
        // The link reports writes this run never counted too, such as typed input, so the count is
        // held at zero.
        sends_unwritten = std::max<qint64>(0, sends_unwritten - 1);
        if (sends_unwritten == 0 && pass_waits_for_link) {
            pass_waits_for_link = false;
            step_timer.start();
        }
    });
}

bool SequenceRun::has_wait() const
{
    return std::any_of(macro.steps.begin(), macro.steps.end(),
                       [](const MacroStep &step) { return step.kind != MacroStep::Kind::send; });
}

void SequenceRun::start()
{
    // A second start during a run is ignored. An empty list must not start, since take_step
    // indexes the steps unchecked.
    if (running || macro.steps.empty())
        return;
    running = true;
    step_index = 0;
    runs_done = 0;
    note(QStringLiteral("Macro %1 started").arg(macro.name));
    step_timer.start();
}

void SequenceRun::stop(const QString &why)
{
    if (!running)
        return;
    finish(why.isEmpty() ? QStringLiteral("Macro %1 stopped").arg(macro.name)
                         : QStringLiteral("Macro %1 stopped: %2").arg(macro.name, why));
}

void SequenceRun::finish(const QString &text)
{
    // Cleared before the signals go out, so a slot that calls stop does nothing and one that calls
    // start begins a new run.
    running = false;
    waiting_for_text = false;
    pass_waits_for_link = false;
    wait_timer.stop();
    step_timer.stop();
    tail.clear();
    note(text);
    emit finished(text);
}

void SequenceRun::note(const QString &text)
{
    session->record_event(text);
}

QString SequenceRun::step_text(int index) const
{
    return QStringLiteral("Macro %1, step %2").arg(macro.name).arg(index + 1);
}

// An index at or past the end closes the pass, whether reached in order or by a jump. With
// repeat_times 3, runs_done 1 and 2 wrap to the first step and 3 finishes; with 0 it wraps until
// something else ends the run.
void SequenceRun::go_to(int index)
{
    if (index >= int(macro.steps.size())) {
        ++runs_done;
        if (macro.repeat_times != 0 && runs_done >= macro.repeat_times) {
            finish(QStringLiteral("Macro %1 finished").arg(macro.name));
            return;
        }
        index = 0;
        step_index = index;
        // Sends alone, repeated, would queue faster than any link writes.
        if (!has_wait() && sends_unwritten > 0) {
            // step_index is already 0 here, so the data_written handler only has to start
            // step_timer to resume.
            pass_waits_for_link = true;
            return;
        }
        step_timer.start();
        return;
    }
    step_index = index;
    step_timer.start();
}

void SequenceRun::take_step()
{
    if (!running)
        return;
    const MacroStep &step = macro.steps[size_t(step_index)];
    QString status = QStringLiteral("Macro %1: step %2 of %3").arg(macro.name).arg(step_index + 1).arg(macro.steps.size());
    // On the second pass of three this adds ", run 2 of 3"; an endless macro shows only ", run 2".
    if (macro.repeat_times != 1)
        status += macro.repeat_times == 0 ? QStringLiteral(", run %1").arg(runs_done + 1)
                                          : QStringLiteral(", run %1 of %2").arg(runs_done + 1).arg(macro.repeat_times);
    emit step_started(status);
    switch (step.kind) {
    case MacroStep::Kind::send: {
        const std::optional<QByteArray> bytes = macro.send_bytes(step.data);
        note(QStringLiteral("%1: send").arg(step_text(step_index)));
        if (!bytes || !session->send(*bytes)) {
            finish(QStringLiteral("Macro %1 stopped: not connected").arg(macro.name));
            return;
        }
        if (!bytes->isEmpty())
            ++sends_unwritten; // nothing is written for nothing
        go_to(step_index + 1);
        return;
    }
    case MacroStep::Kind::wait:
        note(QStringLiteral("%1: wait %2 ms").arg(step_text(step_index)).arg(step.milliseconds));
        wait_timer.start(step.milliseconds);
        return;
    case MacroStep::Kind::wait_for:
        note(QStringLiteral("%1: wait for \"%2\"").arg(step_text(step_index), step.data));
        expected = QRegularExpression(step.data);
        // Text from before this step must not satisfy the wait.
        tail.clear();
        waiting_for_text = true;
        wait_timer.start(step.milliseconds);
        return;
    }
}

void SequenceRun::take_received(const ChunkSpan &chunks)
{
    if (!waiting_for_text)
        return;
    for (int index = 0; index < chunks.size(); ++index) {
        with_decoded_utf8(chunks.data(index), chunks.chunk_size(index), [this](QStringView text) {
            tail.append(text);
            return 0;
        });
    }
    // Matched before trimming, so a large batch is searched whole. A tail of 65536 characters plus
    // 1000 new ones is searched as 66536, then loses its oldest 1000.
    const QRegularExpressionMatch match = expected.match(tail);
    if (!match.hasMatch()) {
        if (tail.size() > tail_limit)
            tail.remove(0, tail.size() - tail_limit);
        return;
    }
    waiting_for_text = false;
    // Otherwise the old limit could fire during a later step and be taken for that step's
    // time-out.
    wait_timer.stop();
    note(QStringLiteral("%1: \"%2\" received").arg(step_text(step_index), match.captured()));
    tail.clear();
    go_to(step_index + 1);
}

// Serves both waits: for a plain wait the time-out is the normal end, for a text wait it means
// nothing matched. step_index still names the waiting step.
void SequenceRun::time_out()
{
    if (!running)
        return;
    const MacroStep &step = macro.steps[size_t(step_index)];
    if (step.kind == MacroStep::Kind::wait) {
        go_to(step_index + 1);
        return;
    }
    waiting_for_text = false;
    tail.clear();
    const QString missed = QStringLiteral("%1: no \"%2\" within %3 ms")
                               .arg(step_text(step_index), step.data)
                               .arg(step.milliseconds);
    switch (step.on_timeout) {
    case MacroStep::OnTimeout::stop:
        note(missed);
        finish(QStringLiteral("Macro %1 stopped: no \"%2\" within %3 ms").arg(macro.name, step.data).arg(step.milliseconds));
        return;
    case MacroStep::OnTimeout::go_on:
        note(missed + QStringLiteral(", going on"));
        go_to(step_index + 1);
        return;
    case MacroStep::OnTimeout::jump:
        note(missed + QStringLiteral(", going to step %1").arg(step.jump_to));
        // jump_to counts from 1 as the notes do, so 3 becomes index 2.
        go_to(step.jump_to - 1);
        return;
    }
}
