#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One step of a sequence: a send (in its macro's format and line ending), a
// wait, or a wait for a regular expression in the text received.
struct MacroStep
{
    enum class Kind { send, wait, wait_for };
    // What a wait for a regular expression does when its time is up.
    enum class OnTimeout { stop, go_on, jump };

    Kind kind = Kind::send;
    // The text or hex to send, or the regular expression to wait for.
    QString data;
    // How long a wait lasts, or how long a wait for an expression waits.
    int milliseconds = 1000;
    OnTimeout on_timeout = OnTimeout::stop;
    // The step a time-out jumps to, counted from 1.
    int jump_to = 1;

    bool operator==(const MacroStep &other) const;
};

// A named send, repeated or not, or a sequence of steps. With steps it is a
// sequence and `data` and `repeat_every_ms` are not used.
struct Macro
{
    static constexpr int longest_period_ms = 24 * 60 * 60 * 1000;
    static constexpr int most_repeats = 1'000'000;

    QString name;
    bool hex = false;
    // The send row's texts: "No Line End", "CR", "LF" or "CRLF".
    QString line_ending = QStringLiteral("No Line End");
    QString data;
    // 0 sends once.
    int repeat_every_ms = 0;
    std::vector<MacroStep> steps;
    // How often a sequence runs its steps; 0 runs them until stopped.
    int repeat_times = 1;

    bool is_sequence() const { return !steps.empty(); }
    bool repeats() const { return is_sequence() ? repeat_times != 1 : repeat_every_ms > 0; }
    // The bytes one send of `text` puts on the link in this macro's format
    // and line ending; empty with `failure` set when the text cannot be read.
    std::optional<QByteArray> send_bytes(const QString &text, QString *failure = nullptr) const;
    // Why the macro cannot run as it is (a send that cannot be read, an
    // expression that does not compile, a value out of range); empty when it can.
    QString fault() const;

    bool operator==(const Macro &other) const;
};

// The line ending selector's texts, in its order.
QStringList macro_line_endings();
