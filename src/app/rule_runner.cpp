#include "app/rule_runner.h"

#include "app/line_rule_store.h"
#include "app/macro_bar.h"
#include "app/serial_terminal.h"
#include "logs/log_view.h"
#include "logs/model/line_rules.h"
#include "panels/connection_widget.h"
#include "panels/macros_widget.h"
#include "session/terminal_session.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <memory>

namespace {

// Actions that run in one turn of the event loop, at the most, before the
// window gets to its other work.
constexpr int slice_ms = 20;
// What the status line shows of a long line.
constexpr int status_length = 200;

} // namespace

RuleRunner::RuleRunner(SerialTerminal *window) : QObject(window), window(window), run_timer(new QTimer(this))
{
    run_timer->setSingleShot(true);
    run_timer->setInterval(0);
    connect(run_timer, &QTimer::timeout, this, &RuleRunner::run_waiting);
    window->text_box->set_rule_match_handler([this](const LineRule &rule, QStringView line) { take(rule, line); });
    in_use = line_rule_store::read();
    give_to_log();
    if (MacroBar *macros = window->macro_bar) {
        // A macro that runs already goes on; one of no such name is none.
        connect(this, &RuleRunner::run_macro_requested, macros, [macros](const QString &name) {
            const std::vector<Macro> &list = macros->macros_widget->macros();
            for (int index = 0; index < int(list.size()); ++index) {
                if (list[size_t(index)].name == name) {
                    if (!macros->is_running(index))
                        macros->trigger(index);
                    return;
                }
            }
        });
        connect(this, &RuleRunner::stop_sequence_requested, macros, [macros] {
            const std::vector<Macro> &list = macros->macros_widget->macros();
            for (int index = 0; index < int(list.size()); ++index) {
                if (list[size_t(index)].is_sequence() && macros->is_running(index))
                    macros->trigger(index);
            }
        });
    }
}

QString RuleRunner::set_rules(const QVector<LineRule> &rules)
{
    for (int index = 0; index < rules.size(); ++index) {
        const QString problem = LineRules::problem_with(rules.at(index).expression);
        if (!problem.isEmpty())
            return problem;
    }
    // A rule without an expression would match every line: it is no rule.
    in_use.clear();
    for (const LineRule &rule : rules) {
        if (!rule.expression.isEmpty())
            in_use.append(rule);
    }
    line_rule_store::write(in_use);
    give_to_log();
    return QString();
}

void RuleRunner::give_to_log()
{
    // No rules, nothing for the log to do per line.
    window->text_box->set_line_rules(in_use.isEmpty() ? nullptr : std::make_shared<const LineRules>(in_use));
}

void RuleRunner::take(const LineRule &rule, QStringView line)
{
    waiting.push_back({rule, line.left(kept_line_length).toString()});
    if (!run_timer->isActive())
        run_timer->start();
}

void RuleRunner::run_waiting()
{
    const QDeadlineTimer deadline(slice_ms);
    while (!waiting.empty()) {
        const Waiting action = std::move(waiting.front());
        waiting.pop_front();
        try {
            run(action);
        } catch (...) {
            // One action that failed leaves the others to run.
        }
        if (deadline.hasExpired())
            break;
    }
    if (!waiting.empty())
        run_timer->start();
}

void RuleRunner::run(const Waiting &action)
{
    switch (action.rule.action) {
    case RuleAction::none:
        return;
    case RuleAction::show_in_status: {
        QString shown = action.line;
        if (shown.size() > status_length)
            shown = shown.left(status_length - 1) + QChar(0x2026);
        window->connection_widget->show_notice(shown, ConnectionWidget::Notice::passing);
        break;
    }
    case RuleAction::beep:
        QApplication::beep();
        break;
    case RuleAction::stop_capture:
        window->session->stop_capture();
        break;
    case RuleAction::start_capture:
        // A capture that runs is started already.
        if (!window->session->capture())
            window->session->start_capture(action.rule.argument, CaptureFormat::raw, CaptureMode::append);
        break;
    case RuleAction::run_macro:
        emit run_macro_requested(action.rule.argument);
        break;
    case RuleAction::stop_sequence:
        emit stop_sequence_requested();
        break;
    }
    emit rule_acted(action.rule.expression, action.line);
}
