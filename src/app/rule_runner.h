#pragma once

#include "logs/model/line_rule.h"

#include <QObject>
#include <QString>
#include <QStringView>
#include <QVector>

#include <deque>

class QTimer;
class SerialTerminal;

// The text log's rules in use: read from the settings store when the window
// is built, given to the text log, and acted on. What a rule does to a line
// runs on the GUI thread after the batch of chunks that completed the line,
// once for each line it matched, in order, a slice at a time.
class RuleRunner : public QObject
{
    Q_OBJECT

public:
    explicit RuleRunner(SerialTerminal *window);

    const QVector<LineRule> &rules() const { return in_use; }
    // Refuses the rules, changing nothing, if an expression does not
    // compile (returns why, in Qt's words); else keeps them in the settings
    // store and puts them in force from the next record on.
    QString set_rules(const QVector<LineRule> &rules);

    // How much of a line an action takes with it.
    static constexpr int kept_line_length = 1000;

signals:
    // What the window's macros listen to: the macro of that name starts
    // unless it runs; every sequence that runs stops.
    void run_macro_requested(const QString &name);
    void stop_sequence_requested();
    // A rule acted on a line, after doing so.
    void rule_acted(const QString &expression, const QString &line);

private:
    struct Waiting
    {
        LineRule rule;
        QString line;
    };
    void give_to_log();
    void take(const LineRule &rule, QStringView line);
    void run_waiting();
    void run(const Waiting &action);

    SerialTerminal *window;
    QVector<LineRule> in_use;
    std::deque<Waiting> waiting;
    QTimer *run_timer;
};
