#pragma once

#include "logs/model/text_style.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <functional>

// Takes the escape sequences out of received text, as a terminal reads
// them, and follows the style that SGR sequences (CSI … m) choose: every
// other CSI sequence, OSC, DCS, SOS, PM and APC strings and two-character
// escapes show nothing. A sequence may be split across any number of
// texts: the filter keeps what it has read of it.
class EscapeFilter
{
public:
    // Text with no sequence in it, and the style the text after it has.
    using TextOut = std::function<void(QStringView text)>;
    using StyleOut = std::function<void(const TextStyle &style)>;

    void filter(QStringView text, const TextOut &text_out, const StyleOut &style_out);

    const TextStyle &style() const { return current; }
    // Whether a sequence has begun and not ended.
    bool inside_sequence() const { return mode != Mode::text; }
    // The state between two texts, to go on with later; empty where it is
    // the state at the start.
    QByteArray saved() const;
    // Takes a state saved(); anything else gives the state at the start.
    void restore(const QByteArray &state);

private:
    enum class Mode : quint8 { text, escape, escape_intermediate, csi, string };
    void apply_sgr(QStringView parameters);
    void end_sequence() { mode = Mode::text; sequence.clear(); }

    Mode mode = Mode::text;
    // The CSI sequence's characters after "ESC [", or a string's length so far.
    QString sequence;
    qint64 string_length = 0;
    TextStyle current;
};
