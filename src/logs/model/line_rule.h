#pragma once

#include <QString>
#include <QtGlobal>

// What a rule does, besides its colour, once for each line it matches.
enum class RuleAction {
    none,
    // The line goes to the status line.
    show_in_status,
    beep,
    stop_capture,
    // Captures to the rule's file, appending raw bytes.
    start_capture,
    // The macro the rule names runs.
    run_macro,
    stop_sequence,
};

// One rule of the text log: a regular expression that a received line is
// matched against once it is complete, the colour behind the characters of
// a line it matches, and what it does.
struct LineRule
{
    QString expression;
    bool coloured = false;
    // 0xRRGGBB
    quint32 colour = 0;
    RuleAction action = RuleAction::none;
    // The file of start_capture, the macro of run_macro.
    QString argument;

    bool operator==(const LineRule &other) const
    {
        return expression == other.expression && coloured == other.coloured && (!coloured || colour == other.colour)
               && action == other.action && argument == other.argument;
    }
    bool operator!=(const LineRule &other) const { return !(*this == other); }
};
