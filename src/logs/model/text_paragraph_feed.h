#pragma once

#include "journal/chunk_source.h"
#include "journal/record_decorations.h"
#include "logs/model/escape_filter.h"
#include "logs/model/text_style.h"

#include <QString>
#include <QStringView>

// Where the text log's paragraphs go as the rule makes them.
class TextParagraphSink
{
public:
    virtual ~TextParagraphSink() = default;
    // Ends the last paragraph; an empty one follows.
    virtual void add_paragraph() = 0;
    // More of the last paragraph: text with no paragraph break in it.
    virtual void extend_last(QStringView piece) = 0;
    // Whether the last paragraph has nothing in it yet.
    virtual bool last_is_empty() const = 0;
    // What follows in the last paragraph is drawn in this style.
    virtual void set_style(const TextStyle &) {}
};

// What the text log shows of the journal's records: the one rule that the
// log's layout (live and for a block read back), its saves and the search
// of a decorated log follow.
//
// A received chunk is decoded on its own (a character split across two
// chunks is dropped, invalid bytes too) and breaks its paragraphs at LF, CR,
// CR LF within the chunk, U+2029 and the two frame marks a text cursor also
// takes for one. While receive times are shown, each paragraph starts with
// the receive time of the chunk that first puts something into it. While
// sent data is shown, a note (sent data, a link event) is a paragraph of its
// own, the line ending that was sent left out; otherwise notes show nothing.
// While escape sequences are interpreted, received text goes through the
// log's escape filter first, which carries a sequence split across chunks
// and the style over to the next one; a note's sequences are left out on
// their own, with no effect on what was received.
class TextParagraphFeed
{
public:
    // Whether each paragraph of a note starts with what it is (after its
    // time, if shown): the saves mark them where the log shows colours.
    enum class NoteMarks { none, marked };

    explicit TextParagraphFeed(const DecorationTimeline &decorations, NoteMarks marks = NoteMarks::none)
        : decorations(decorations), marks(marks)
    {
    }

    // "> " before what was sent, "# " before a link event.
    static QString note_mark(RecordKind kind);

    // `escapes` is the log's filter, carried from record to record.
    void feed(const ChunkRecord &record, TextParagraphSink &sink, EscapeFilter &escapes) const;
    // The paragraphs of one decoded text, as a received chunk makes them.
    static void split(QStringView text, TextParagraphSink &sink);

private:
    const DecorationTimeline &decorations;
    const NoteMarks marks;
};
