#include "logs/model/line_rules.h"

LineRules::LineRules(const QVector<LineRule> &rules)
{
    QString alternatives;
    int joined_count = 0;
    for (const LineRule &rule : rules) {
        QRegularExpression expression(rule.expression);
        if (rule.expression.isEmpty() || !expression.isValid())
            continue;
        expression.optimize();
        const int index = compiled.size();
        kept.append(rule);
        compiled.append(expression);
        if (joins_safely(rule.expression)) {
            if (joined_count++ > 0)
                alternatives += QLatin1Char('|');
            alternatives += QStringLiteral("(?:") + rule.expression + QLatin1Char(')');
        } else {
            alone.append(index);
        }
    }
    if (joined_count < 2) {
        // One search each is what a joined one would cost.
        alone.clear();
        for (int index = 0; index < compiled.size(); ++index)
            alone.append(index);
        return;
    }
    QRegularExpression all(alternatives);
    if (!all.isValid()) {
        // Names of groups repeated across rules, say: each on its own.
        alone.clear();
        for (int index = 0; index < compiled.size(); ++index)
            alone.append(index);
        return;
    }
    all.optimize();
    joined = all;
}

QString LineRules::problem_with(const QString &expression)
{
    const QRegularExpression compiled(expression);
    return compiled.isValid() ? QString() : compiled.errorString();
}

bool LineRules::joins_safely(const QString &expression)
{
    const int length = expression.size();
    for (int index = 0; index < length; ++index) {
        const QChar unit = expression.at(index);
        const QChar next = index + 1 < length ? expression.at(index + 1) : QChar();
        if (unit == QLatin1Char('\\')) {
            // Back references and subroutine calls count groups; \Q runs
            // to the end of the whole pattern.
            if (next.isDigit() || next == QLatin1Char('g') || next == QLatin1Char('k') || next == QLatin1Char('Q'))
                return false;
            ++index;
            continue;
        }
        // A comment of extended mode runs to the end of the line, past the
        // alternative.
        if (unit == QLatin1Char('#'))
            return false;
        if (unit == QLatin1Char('(')) {
            // Verbs that only stand at the start of a pattern.
            if (next == QLatin1Char('*'))
                return false;
            if (next == QLatin1Char('?') && index + 2 < length) {
                const QChar kind = expression.at(index + 2);
                // (?1) (?+1) (?-1) (?R) (?&name) (?P=name) (?P>name), (?|
                // whose groups restart their numbers, and conditions on
                // groups (?(1)...).
                if (kind.isDigit() || kind == QLatin1Char('+') || kind == QLatin1Char('R') || kind == QLatin1Char('&')
                    || kind == QLatin1Char('P') || kind == QLatin1Char('|') || kind == QLatin1Char('(')
                    || (kind == QLatin1Char('-') && index + 3 < length && expression.at(index + 3).isDigit()))
                    return false;
            }
        }
    }
    return true;
}

bool LineRules::match(QStringView line, Verdict &verdict) const
{
    verdict = Verdict();
    // Without a copy, nor an allocation once the first line is matched: the
    // line is read where it lies.
    QString &subject = reused_subject;
    subject.setRawData(line.data(), int(line.size()));
    // The log's text is decoded from valid UTF-8 alone: no need to check it
    // again for every line.
    const auto options = QRegularExpression::DontCheckSubjectStringMatchOption;
    const bool joined_matches = joined && joined->match(subject, 0, QRegularExpression::NormalMatch, options).hasMatch();
    bool any = false;
    const auto try_rule = [&](int index) {
        const LineRule &rule = kept.at(index);
        // Past the first colour, a rule that does nothing changes nothing.
        if (rule.action == RuleAction::none && (verdict.colour || !rule.coloured))
            return;
        if (!compiled.at(index).match(subject, 0, QRegularExpression::NormalMatch, options).hasMatch())
            return;
        any = true;
        if (rule.coloured && !verdict.colour)
            verdict.colour = rule.colour;
        if (rule.action != RuleAction::none)
            verdict.acting.append(index);
    };
    // Both ways the rules are tried in their order.
    if (!joined_matches) {
        for (int index : alone)
            try_rule(index);
    } else {
        for (int index = 0; index < compiled.size(); ++index)
            try_rule(index);
    }
    return any;
}
