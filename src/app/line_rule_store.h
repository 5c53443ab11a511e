#pragma once

#include "logs/model/line_rule.h"

#include <QString>
#include <QVector>

// The text log's rules in the settings store, group `rules`: an array of
// entries with `expression`, `colour` ("#rrggbb", empty for none), `action`
// (see rule_action_key) and `argument`.
namespace line_rule_store {

// At most this many rules are read.
constexpr int most_rules = 100;

// What is stored is read as far as it makes sense: an entry whose
// expression is missing or does not compile is left out, a colour that is no
// colour is none, an action that is not known does nothing.
QVector<LineRule> read();
void write(const QVector<LineRule> &rules);

QString rule_action_key(RuleAction action);
RuleAction rule_action_of_key(const QString &key);

} // namespace line_rule_store
