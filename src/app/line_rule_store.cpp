/*
 * Keeps the rules as a QSettings array and checks each entry when reading it back. Actions are
 * stored as words instead of enum numbers, so reordering the enum leaves stored rules valid.
 * read() leaves out unusable entries, so a rule's index in the result can be lower than its index
 * in the store.
 */
#include "app/line_rule_store.h"

#include "logs/model/line_rules.h"

#include <QColor>
#include <QSettings>

#include <algorithm>

namespace line_rule_store {

namespace {

QSettings store()
{
    return QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
}

const QString group = QStringLiteral("rules");

// rule_action_of_key() searches only this list: an action missing here would be written under its
// word but read back as none.
constexpr RuleAction every_action[] = {RuleAction::none,          RuleAction::show_in_status, RuleAction::beep,
                                       RuleAction::stop_capture,  RuleAction::start_capture,  RuleAction::run_macro,
                                       RuleAction::stop_sequence};

} // namespace

QString rule_action_key(RuleAction action)
{
    switch (action) {
    case RuleAction::none:
        return QStringLiteral("none");
    case RuleAction::show_in_status:
        return QStringLiteral("show_in_status");
    case RuleAction::beep:
        return QStringLiteral("beep");
    case RuleAction::stop_capture:
        return QStringLiteral("stop_capture");
    case RuleAction::start_capture:
        return QStringLiteral("start_capture");
    case RuleAction::run_macro:
        return QStringLiteral("run_macro");
    case RuleAction::stop_sequence:
        return QStringLiteral("stop_sequence");
    }
    return QStringLiteral("none");
}

// Looks the word up by running rule_action_key() over the list, so both directions share one
// spelling. An empty or unknown key matches nothing and gives none.
RuleAction rule_action_of_key(const QString &key)
{
    for (RuleAction action : every_action) {
        if (rule_action_key(action) == key)
            return action;
    }
    return RuleAction::none;
}

QVector<LineRule> read()
{
    QSettings settings = store();
    QVector<LineRule> rules;
    // The limit counts stored entries, including those skipped below: with 120 stored and 5
    // unusable among the first 100, 95 rules come back.
    const int size = std::clamp(settings.beginReadArray(group), 0, most_rules);
    for (int index = 0; index < size; ++index) {
        settings.setArrayIndex(index);
        LineRule rule;
        rule.expression = settings.value(QStringLiteral("expression")).toString();
        // problem_with() returns the reason an expression is refused; an empty reason means it can
        // be used.
        if (rule.expression.isEmpty() || !LineRules::problem_with(rule.expression).isEmpty())
            continue;
        const QString colour_name = settings.value(QStringLiteral("colour")).toString().trimmed();
        const QColor colour(colour_name);
        if (!colour_name.isEmpty() && colour.isValid()) {
            rule.coloured = true;
            // rgb() carries an opaque alpha in its top byte; the mask drops it, so "#ff8000" is
            // kept as 0xFF8000.
            rule.colour = colour.rgb() & 0xFFFFFFu;
        }
        rule.action = rule_action_of_key(settings.value(QStringLiteral("action")).toString());
        rule.argument = settings.value(QStringLiteral("argument")).toString();
        rules.append(rule);
    }
    settings.endArray();
    return rules;
}

void write(const QVector<LineRule> &rules)
{
    QSettings settings = store();
    // The array is rewritten whole: fewer rules leave no old entries behind.
    settings.remove(group);
    settings.beginWriteArray(group, rules.size());
    for (int index = 0; index < rules.size(); ++index) {
        const LineRule &rule = rules.at(index);
        settings.setArrayIndex(index);
        settings.setValue(QStringLiteral("expression"), rule.expression);
        // name() writes "#rrggbb", so 0xFF8000 becomes "#ff8000" again. The empty text is what
        // read() takes for no colour.
        settings.setValue(QStringLiteral("colour"), rule.coloured ? QColor(QRgb(rule.colour)).name() : QString());
        settings.setValue(QStringLiteral("action"), rule_action_key(rule.action));
        settings.setValue(QStringLiteral("argument"), rule.argument);
    }
    settings.endArray();
    settings.sync();
}

} // namespace line_rule_store
