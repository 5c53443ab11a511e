/*
 * Matches finished lines against the rules in force for their record and keeps the resulting
 * colours as runs of paragraphs. A record is entered with enter_record() and closed with
 * end_record(), with line_complete() called for its lines in between. A numbered record entered
 * again after its end is coloured but does not call on_match a second time.
 */
#include "logs/rule_colours.h"

#include <algorithm>

void RuleColours::set_rules_from(qint64 number, std::shared_ptr<const LineRules> rules)
{
    if (rules && rules->empty())
        rules.reset();
    // A change at or before the last one replaces its rules but keeps its number, so the numbers
    // stay ascending for the search.
    if (!timeline.empty() && timeline.back().first >= number)
        timeline.back() = {timeline.back().first, std::move(rules)};
    else if (!timeline.empty() || rules)
        timeline.emplace_back(number, std::move(rules));
}

const LineRules *RuleColours::enter_record(qint64 number)
{
    auto in_force = timeline.end();
    // A negative number takes the latest rules and acts regardless of acted_through.
    if (number >= 0) {
        in_force = std::upper_bound(timeline.begin(), timeline.end(), number,
                                    [](qint64 record, const auto &change) { return record < change.first; });
    }
    if (in_force == timeline.begin()) {
        current = nullptr;
        return nullptr;
    }
    current = std::prev(in_force)->second.get();
    acting = number < 0 || number > acted_through;
    return current;
}

void RuleColours::end_record(qint64 number)
{
    acted_through = std::max(acted_through, number);
    current = nullptr;
}

void RuleColours::line_complete(qint64 paragraph, QStringView line)
{
    if (!current || !current->match(line, verdict))
        return;
    if (verdict.colour) {
        // One colour on paragraphs 3 and 4 makes a single run from 3 to 5, end excluded; a
        // paragraph already covered keeps its first colour.
        if (!runs.empty() && runs.back().end == paragraph && runs.back().colour == *verdict.colour)
            runs.back().end = paragraph + 1;
        else if (runs.empty() || runs.back().end <= paragraph)
            runs.push_back({paragraph, paragraph + 1, *verdict.colour});
    }
    if (!acting || !on_match)
        return;
    for (int index : verdict.acting)
        on_match(current->rules().at(index), line);
}

std::optional<quint32> RuleColours::colour_of(qint64 paragraph) const
{
    const auto after = std::upper_bound(runs.begin(), runs.end(), paragraph,
                                        [](qint64 wanted, const Run &run) { return wanted < run.first; });
    if (after == runs.begin())
        return std::nullopt;
    const Run &run = *std::prev(after);
    if (paragraph >= run.end)
        return std::nullopt;
    return run.colour;
}
