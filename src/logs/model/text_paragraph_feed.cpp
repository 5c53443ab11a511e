/*
 * Turns journal records into calls on a paragraph sink: a record's bytes are decoded, cut into
 * paragraphs by split(), and passed through TimePrefixSink when a time or note mark is due.
 * Received text goes through the caller's escape filter, a note's through one made for that note
 * alone. An open paragraph and an unfinished sequence live in the sink and the filter between
 * calls, so a log's records are fed in order to the same pair.
 */
#include "logs/model/text_paragraph_feed.h"

#include "text/paragraph_break.h"
#include "text/utf8_text.h"

namespace {

// Puts the receive time before each paragraph the moment something first
// goes into it.
class TimePrefixSink : public TextParagraphSink
{
public:
    TimePrefixSink(TextParagraphSink &sink, const QString &prefix) : sink(sink), prefix(prefix) {}
    void add_paragraph() override
    {
        // A blank line gets its prefix here, before it is closed: with prefix P, "a", two breaks
        // and "b" give "Pa", "P" and "Pb".
        begin_paragraph();
        sink.add_paragraph();
    }
    void extend_last(QStringView piece) override
    {
        // split() ends with an empty piece when the text ends in a break; a prefix added then
        // would give the new paragraph this record's time, though a later record fills it.
        if (!piece.isEmpty())
            begin_paragraph();
        sink.extend_last(piece);
    }
    bool last_is_empty() const override { return sink.last_is_empty(); }
    void set_style(const TextStyle &style) override { sink.set_style(style); }

private:
    void begin_paragraph()
    {
        // The prefix itself fills the paragraph, so a later piece adds no second one.
        if (!prefix.isEmpty() && sink.last_is_empty())
            sink.extend_last(prefix);
    }

    TextParagraphSink &sink;
    const QString &prefix;
};

} // namespace

QString TextParagraphFeed::note_mark(RecordKind kind)
{
    return kind == RecordKind::sent ? QStringLiteral("> ") : QStringLiteral("# ");
}

void TextParagraphFeed::split(QStringView text, TextParagraphSink &sink)
{
    const auto *units = reinterpret_cast<const char16_t *>(text.data());
    const qint64 length = text.size();
    qint64 run_start = 0;
    for (qint64 index = 0; index < length; ++index) {
        if (!is_paragraph_break(units[index]))
            continue;
        sink.extend_last(text.mid(run_start, index - run_start));
        sink.add_paragraph();
        // CR LF within one text is a single break.
        if (units[index] == u'\r' && index + 1 < length && units[index + 1] == u'\n')
            ++index;
        // For "a\r\nb" the next run starts at 3, past both units of the break.
        run_start = index + 1;
    }
    sink.extend_last(text.mid(run_start));
}

void TextParagraphFeed::feed(const ChunkRecord &record, TextParagraphSink &sink, EscapeFilter &escapes) const
{
    const LogDecorations shown = decorations.at(record.number);
    const bool note = record.kind != RecordKind::received;
    if (note && !shown.sent_data)
        return;
    with_decoded_utf8(record.data, int(record.size), [&](QStringView text) {
        QString prefix = shown.receive_times ? receive_time_prefix(record.ms) : QString();
        if (note && marks == NoteMarks::marked)
            prefix += note_mark(record.kind);
        TimePrefixSink prefixed(sink, prefix);
        TextParagraphSink &target = prefix.isEmpty() ? sink : prefixed;
        if (!note) {
            if (!shown.escape_sequences) {
                // Turned off: a sequence begun before is forgotten.
                if (escapes.inside_sequence() || !escapes.style().is_plain())
                    escapes = EscapeFilter();
                split(text, target);
                return;
            }
            escapes.filter(
                text, [&target](QStringView piece) { split(piece, target); },
                [&target](const TextStyle &style) { target.set_style(style); });
            return;
        }
        // A note is a paragraph of its own, between what was received before
        // and after it; the line ending that was sent ends it.
        if (!sink.last_is_empty())
            sink.add_paragraph();
        // LF goes first, since the CR of a CR LF is last only once it is gone: "AT\r\n" becomes
        // "AT", while "a\n\n" keeps one LF and so a blank paragraph.
        if (text.endsWith(u'\n'))
            text.chop(1);
        if (text.endsWith(u'\r'))
            text.chop(1);
        if (shown.escape_sequences) {
            EscapeFilter own;
            own.filter(
                text, [&target](QStringView piece) { split(piece, target); }, [](const TextStyle &) {});
        } else {
            split(text, target);
        }
        // Through `target`, so that a note with no text still gets its prefix; the empty paragraph
        // that follows is left for the next record.
        target.add_paragraph();
    });
}
