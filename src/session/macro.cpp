/*
 * Compares macros, turns the text of one send into bytes for the link, and checks whether a macro
 * can run. fault() puts the macro's sends through send_bytes(), so its verdict on a text comes
 * from the very conversion that makes the bytes. No state is kept between calls: each result rests
 * on the macro's fields and the arguments.
 */
#include "session/macro.h"

#include "text/hex_byte_list.h"
#include "text/macro_text.h"

#include <QRegularExpression>

// Fields the step's kind does not use count too: two waits of 500 ms with different `data` are
// unequal.
bool MacroStep::operator==(const MacroStep &other) const
{
    return kind == other.kind && data == other.data && milliseconds == other.milliseconds
           && on_timeout == other.on_timeout && jump_to == other.jump_to;
}

bool Macro::operator==(const Macro &other) const
{
    return name == other.name && hex == other.hex && line_ending == other.line_ending && data == other.data
           && repeat_every_ms == other.repeat_every_ms && steps == other.steps && repeat_times == other.repeat_times;
}

QStringList macro_line_endings()
{
    return {QStringLiteral("No Line End"), QStringLiteral("CR"), QStringLiteral("LF"), QStringLiteral("CRLF")};
}

namespace {

// A text that is none of these three adds no bytes, whether it is "No Line End" or unknown;
// fault() is what refuses an unknown one.
QByteArray ending_bytes(const QString &line_ending)
{
    if (line_ending == QLatin1String("CR"))
        return "\r";
    if (line_ending == QLatin1String("LF"))
        return "\n";
    if (line_ending == QLatin1String("CRLF"))
        return "\r\n";
    return {};
}

} // namespace

std::optional<QByteArray> Macro::send_bytes(const QString &text, QString *failure) const
{
    std::optional<QByteArray> bytes;
    if (hex) {
        // The compact forms too: a macro is written once, in a dialog of its
        // own, and other terminals' hex comes in those forms.
        bytes = parse_compact_hex_byte_list(text);
        if (!bytes && failure)
            *failure = QStringLiteral("invalid hex");
    } else {
        bytes = macro_text_bytes(text, failure);
    }
    // Hex gets the line ending as well: hex 41 with CRLF gives the bytes 41 0D 0A.
    if (bytes)
        *bytes += ending_bytes(line_ending);
    return bytes;
}

QString Macro::fault() const
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("no name");
    if (!macro_line_endings().contains(line_ending))
        return QStringLiteral("unknown line ending \"%1\"").arg(line_ending);
    if (repeat_every_ms < 0 || repeat_every_ms > longest_period_ms)
        return QStringLiteral("repeat period %1 ms out of range").arg(repeat_every_ms);
    // Checked for a single send too, though only a sequence uses the count.
    if (repeat_times < 0 || repeat_times > most_repeats)
        return QStringLiteral("repeat count %1 out of range").arg(repeat_times);
    QString failure;
    if (!is_sequence()) {
        if (!send_bytes(data, &failure))
            return failure;
        return QString();
    }
    for (size_t index = 0; index < steps.size(); ++index) {
        const MacroStep &step = steps[index];
        const QString where = QStringLiteral("step %1: ").arg(index + 1);
        switch (step.kind) {
        case MacroStep::Kind::send:
            if (!send_bytes(step.data, &failure))
                return where + failure;
            break;
        case MacroStep::Kind::wait_for: {
            const QRegularExpression expression(step.data);
            if (!expression.isValid())
                return where + expression.errorString();
            // Steps count from 1: with three steps a jump to 3 passes, while 0 and 4 are refused.
            // Values below 1 are caught before the cast to an unsigned type.
            if (step.on_timeout == MacroStep::OnTimeout::jump && (step.jump_to < 1 || size_t(step.jump_to) > steps.size()))
                return where + QStringLiteral("no step %1 to jump to").arg(step.jump_to);
        }
            // The time limit of a wait for an expression has the same range as a plain wait: 0 to
            // 86,400,000 ms, both ends included.
            [[fallthrough]];
        case MacroStep::Kind::wait:
            if (step.milliseconds < 0 || step.milliseconds > longest_period_ms)
                return where + QStringLiteral("%1 ms out of range").arg(step.milliseconds);
            break;
        }
    }
    return QString();
}
