#pragma once

#include "logs/model/line_rule.h"

#include <QRegularExpression>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>
#include <QVector>

#include <optional>

// The text log's rules, compiled once, matched against one complete line at
// a time. Most lines match none: while that holds, a line costs one search
// of an expression that joins the rules as alternatives, not one per rule.
class LineRules
{
public:
    // Which rules matched one line: the colour of the first of them that has
    // one, and, in order, every one that does something.
    struct Verdict
    {
        std::optional<quint32> colour;
        QVarLengthArray<int, 8> acting;
    };

    // Rules whose expression does not compile are left out; an editor
    // refuses them first, with problem_with().
    explicit LineRules(const QVector<LineRule> &rules);

    // Why the expression cannot be a rule's, in Qt's words; empty if it can.
    static QString problem_with(const QString &expression);

    bool empty() const { return compiled.isEmpty(); }
    const QVector<LineRule> &rules() const { return kept; }
    // Whether one search of the joined rules stands before the rules' own.
    bool has_joined_search() const { return joined.has_value(); }

    // False, and the verdict empty, if no rule matches the line; not safe
    // from two threads at once.
    bool match(QStringView line, Verdict &verdict) const;

private:
    // Whether the expression means the same as one alternative among
    // others: nothing in it counts groups of the whole or swallows what
    // follows it.
    static bool joins_safely(const QString &expression);

    QVector<LineRule> kept;
    QVector<QRegularExpression> compiled;
    // Rules that did not join, by index: matched on their own every line.
    QVector<int> alone;
    std::optional<QRegularExpression> joined;
    // Points at the line being matched; one thread matches at a time.
    mutable QString reused_subject;
};
