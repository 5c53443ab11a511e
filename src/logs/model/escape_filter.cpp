/*
 * Splits received text into plain runs and style changes with a state machine that goes through it
 * one UTF-16 unit at a time. filter() hands out a run when an ESC interrupts it or the text ends;
 * after a CSI sequence ending in "m" it has apply_sgr() update the current style and passes that
 * on, so the callbacks come in the order of the text. Mode, the sequence collected so far and the
 * style outlive a call, so one filter must get a session's texts in order. saved() and restore()
 * carry that state over to a later filter.
 */
#include "logs/model/escape_filter.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr char16_t escape = 0x1B;
constexpr char16_t cancel = 0x18;
constexpr char16_t substitute = 0x1A;
constexpr char16_t bell = 0x07;
constexpr char16_t rubout = 0x7F;
// A sequence longer than any terminal's is not one: its characters show as
// text again, so a stray ESC never hides the rest of a session.
constexpr int longest_control_sequence = 256;
// Strings are only counted, not stored. What was read before the limit stays hidden, and text
// shows again after the character that exceeds it.
constexpr qint64 longest_string = 4096;

bool is_control(char16_t unit)
{
    return unit < 0x20;
}

// One parameter of an SGR sequence with its sub-parameters (":"), empty
// ones read as -1.
std::vector<int> sub_parameters(QStringView parameter)
{
    // "38:2::1:2:3" gives 38, 2, -1, 1, 2, 3. An empty parameter still splits into one empty part,
    // so the result has at least one value and front() can be called on it.
    std::vector<int> values;
    for (QStringView part : parameter.split(u':')) {
        bool converted = false;
        const int value = part.toInt(&converted);
        values.push_back(converted ? std::min(value, 0xFFFFFF) : -1);
    }
    return values;
}

} // namespace

quint32 xterm_colour(int index)
{
    static const quint32 named[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
                                      0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    if (index < 0 || index > 255)
        return 0;
    if (index < 16)
        return named[index];
    if (index < 232) {
        // Index 208 is 192 within the 6 x 6 x 6 cube: steps 5, 2 and 0, levels 255, 135 and 0, so
        // 0xFF8700.
        const int cube = index - 16;
        const auto level = [](int step) { return quint32(step == 0 ? 0 : 55 + 40 * step); };
        return level(cube / 36) << 16 | level(cube / 6 % 6) << 8 | level(cube % 6);
    }
    const quint32 grey = quint32(8 + 10 * (index - 232));
    return grey << 16 | grey << 8 | grey;
}

void EscapeFilter::filter(QStringView text, const TextOut &text_out, const StyleOut &style_out)
{
    const qint64 length = text.size();
    qint64 run_start = 0;
    const auto flush = [&](qint64 end) {
        if (end > run_start)
            text_out(text.mid(run_start, end - run_start));
    };
    for (qint64 index = 0; index < length; ++index) {
        const char16_t unit = text.at(index).unicode();
        if (mode == Mode::text) {
            if (unit == escape) {
                flush(index);
                mode = Mode::escape;
            }
            continue;
        }
        // Inside a sequence from here on: what is not part of it is
        // handled as a terminal does, and text starts after it.
        run_start = index + 1;
        // A new ESC drops the unfinished sequence and starts over. Within a string it is left to
        // the switch below, where it may be the first half of ST.
        if (unit == escape && mode != Mode::string) {
            sequence.clear();
            mode = Mode::escape;
            continue;
        }
        if (unit == cancel || unit == substitute) {
            end_sequence();
            continue;
        }
        if (mode != Mode::string && (is_control(unit) || unit >= rubout)) {
            if (is_control(unit)) {
                // A control inside a sequence acts, as on a terminal.
                text_out(text.mid(index, 1));
            } else if (unit != rubout) {
                // Not part of any sequence: the sequence ends, the letter shows.
                end_sequence();
                // Steps back over the assignment above so that this character opens the next run.
                run_start = index;
            }
            continue;
        }
        switch (mode) {
        case Mode::text:
            break;
        case Mode::escape:
        case Mode::escape_intermediate:
            if (mode == Mode::escape && unit == u'[') {
                mode = Mode::csi;
            } else if (mode == Mode::escape && (unit == u']' || unit == u'P' || unit == u'X' || unit == u'^' || unit == u'_')) {
                mode = Mode::string;
                // end_sequence() does not reset the count, so each string does it as it begins.
                string_length = 0;
            } else if (unit >= 0x20 && unit <= 0x2F) {
                // In "ESC ( B" the bracket is an intermediate and the B then ends the sequence.
                // After an intermediate, "[" no longer opens a CSI sequence.
                mode = Mode::escape_intermediate;
            } else {
                end_sequence();
            }
            break;
        case Mode::csi:
            if (unit >= 0x40 && unit <= 0x7E) {
                if (unit == u'm') {
                    apply_sgr(sequence);
                    // The text before the sequence went out at its ESC, so the new style covers
                    // only what follows.
                    style_out(current);
                }
                end_sequence();
            } else {
                sequence += QChar(unit);
                if (sequence.size() > longest_control_sequence) {
                    end_sequence();
                    run_start = index + 1;
                }
            }
            break;
        case Mode::string:
            // BEL or ST (ESC \) ends it; an ESC ends it and begins an escape,
            // which for ST shows nothing.
            if (unit == bell) {
                end_sequence();
            } else if (unit == escape) {
                // The backslash of ST then ends the sequence as an ordinary escape's final
                // character, while "]" would begin a new string.
                mode = Mode::escape;
            } else if (++string_length > longest_string) {
                end_sequence();
            }
            break;
        }
    }
    // In any other mode the run was handed out at its ESC. After "ab" and a closing ESC, run_start
    // is still 0 and a flush would give the text out twice.
    if (mode == Mode::text)
        flush(length);
}

void EscapeFilter::apply_sgr(QStringView parameters)
{
    // Private (<=>?) and intermediate characters make it another sequence.
    for (QChar unit : parameters) {
        if (!(unit.isDigit() || unit == u';' || unit == u':'))
            return;
    }
    const QList<QStringView> list = parameters.split(u';');
    const auto colour_from = [&](qsizetype &at, const std::vector<int> &sub) -> std::optional<quint32> {
        // "38:5:n", "38:2:r:g:b" or "38:2:space:r:g:b"; else "38;5;n" or "38;2;r;g;b".
        std::vector<int> values;
        if (sub.size() > 1) {
            values.assign(sub.begin() + 1, sub.end());
            // Five values of kind 2 have the colour space second, which is dropped: 2, -1, 1, 2, 3
            // becomes 2, 1, 2, 3.
            if (values.size() == 5 && values[0] == 2)
                values.erase(values.begin() + 1);
        } else {
            // "38;5;208;1" takes 5 and 208 and moves the position by two, so the main loop goes on
            // with 1 as bold. An unknown kind takes just itself.
            for (qsizetype next = at + 1; next < list.size() && values.size() < 4; ++next) {
                values.push_back(sub_parameters(list.at(next)).front());
                if (values.front() == 5 && values.size() == 2)
                    break;
                if (values.front() != 5 && values.front() != 2)
                    break;
            }
            at += qsizetype(values.size());
        }
        if (values.size() >= 2 && values[0] == 5 && values[1] >= 0 && values[1] <= 255)
            return xterm_colour(values[1]);
        if (values.size() >= 4 && values[0] == 2) {
            // An omitted part, read as -1, counts as 0, and 300 as 255.
            const auto part = [](int value) { return quint32(std::clamp(value, 0, 255)); };
            return part(values[1]) << 16 | part(values[2]) << 8 | part(values[3]);
        }
        return std::nullopt;
    };
    // Colours by number: the eight and their bright forms, both planes.
    const auto set_colour = [this](bool background, std::optional<quint32> colour) {
        if (!colour)
            return;
        (background ? current.background : current.foreground) = *colour;
        current.set(background ? TextStyle::has_background : TextStyle::has_foreground, true);
    };
    for (qsizetype at = 0; at < list.size(); ++at) {
        const std::vector<int> sub = sub_parameters(list.at(at));
        // An omitted number means 0, so "ESC [ m" resets the style.
        const int value = sub.front() < 0 ? 0 : sub.front();
        if ((value >= 30 && value <= 37) || (value >= 40 && value <= 47)) {
            set_colour(value >= 40, xterm_colour(value % 10));
            continue;
        }
        if ((value >= 90 && value <= 97) || (value >= 100 && value <= 107)) {
            // The bright forms are colours 8 to 15: 93 and 103 both give 11.
            set_colour(value >= 100, xterm_colour(value % 10 + 8));
            continue;
        }
        switch (value) {
        case 0:
            current = TextStyle();
            break;
        case 1:
        case 2:
        case 3:
        case 7:
        case 21: {
            // 21 is doubly underlined, drawn as underlined.
            const TextStyle::Flag flag = value == 1   ? TextStyle::bold
                                         : value == 2 ? TextStyle::faint
                                         : value == 3 ? TextStyle::italic
                                         : value == 7 ? TextStyle::inverse
                                                      : TextStyle::underline;
            current.set(flag, true);
            break;
        }
        case 4:
            // "4:0" turns underlining off; "4" alone and forms such as "4:3" set the one underline
            // flag.
            current.set(TextStyle::underline, sub.size() < 2 || sub[1] != 0);
            break;
        case 22:
            current.set(TextStyle::bold, false);
            current.set(TextStyle::faint, false);
            break;
        case 23:
            current.set(TextStyle::italic, false);
            break;
        case 24:
            current.set(TextStyle::underline, false);
            break;
        case 27:
            current.set(TextStyle::inverse, false);
            break;
        case 38:
        case 48:
        case 58: {
            // The underline colour (58) is read past and not drawn.
            const std::optional<quint32> colour = colour_from(at, sub);
            // colour_from() has to run for 58 too: otherwise the 1 in "58;5;1" would be read as
            // bold.
            if (value != 58)
                set_colour(value == 48, colour);
            break;
        }
        case 39:
            current.set(TextStyle::has_foreground, false);
            break;
        case 49:
            current.set(TextStyle::has_background, false);
            break;
        default:
            break;
        }
    }
}

QByteArray EscapeFilter::saved() const
{
    if (mode == Mode::text && current.is_plain())
        return {};
    QByteArray state;
    QDataStream out(&state, QIODevice::WriteOnly);
    // restore() reads these fields in the same order and widths, so the two must change together.
    out << quint8(mode) << sequence << qint64(string_length) << current.foreground << current.background
        << current.flags;
    return state;
}

void EscapeFilter::restore(const QByteArray &state)
{
    *this = EscapeFilter();
    if (state.isEmpty())
        return;
    QDataStream in(state);
    quint8 saved_mode = 0;
    in >> saved_mode >> sequence >> string_length >> current.foreground >> current.background >> current.flags;
    // A cut-off state fails the read with some fields perhaps filled already, and a mode beyond
    // string would match no case in filter(), so both start afresh.
    if (in.status() != QDataStream::Ok || saved_mode > quint8(Mode::string)) {
        *this = EscapeFilter();
        return;
    }
    mode = Mode(saved_mode);
}
