#pragma once

#include "logs/model/line_rules.h"

#include <QStringView>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// What the text log's rules made of its lines: the colour of each line a
// rule matched, by paragraph, and the matches that act.
//
// A line is matched once, when it is complete (at its break), by the rules
// in force at the record that completes it; rules set now are in force from
// the next record on, as the View switches are. The colours are kept for the
// whole log, so a block read back from the journal is drawn as it was first
// shown. When the log is built again from the journal (after the journal let
// go of its oldest chunks) its lines are matched again by the same rules
// and come out the same, but act only once: a record acts the first time it
// is fed.
class RuleColours
{
public:
    using MatchHandler = std::function<void(const LineRule &rule, QStringView line)>;

    // From journal record `number` on; empty or null rules: none.
    void set_rules_from(qint64 number, std::shared_ptr<const LineRules> rules);
    // Told of each rule that acts on a line, in the rules' order.
    void set_match_handler(MatchHandler handler) { on_match = std::move(handler); }

    // The rules in force for journal record `number` (-1: the latest), or
    // null where there are none; till end_record() lines are matched by them.
    const LineRules *begin_record(qint64 number)
    {
        return timeline.empty() ? nullptr : enter_record(number);
    }
    void end_record(qint64 number);
    // Paragraph `paragraph` is complete; `line` is its received text.
    void line_complete(qint64 paragraph, QStringView line);

    std::optional<quint32> colour_of(qint64 paragraph) const;
    // The log starts over: its paragraphs are numbered from 0 again.
    void clear_colours() { runs.clear(); }

private:
    const LineRules *enter_record(qint64 number);

    // Paragraphs first .. end - 1 in one colour.
    struct Run
    {
        qint64 first;
        qint64 end;
        quint32 colour;
    };

    std::vector<std::pair<qint64, std::shared_ptr<const LineRules>>> timeline;
    std::vector<Run> runs;
    MatchHandler on_match;
    const LineRules *current = nullptr;
    bool acting = false;
    qint64 acted_through = -1;
    LineRules::Verdict verdict;
};
