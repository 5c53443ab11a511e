#pragma once

#include "logs/log_decorations.h"
#include "logs/line_index.h"
#include "logs/log_store.h"
#include "logs/paragraph_lines.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class LineRules;
struct LineRule;
class QPainter;
struct SearchFindings;
class StreamSearch;

// What one kind of log (text or hex) knows about its content: its paragraphs,
// where they wrap at the view's width, where a character sits on screen and
// how a line is drawn. The view scrolls, selects and handles input on top of
// it without knowing which kind it shows.
//
// Positions count characters the way a QTextDocument holding the same text
// would: one for each paragraph break. The log always ends with a paragraph,
// possibly empty, that the next data continues.
class LogLayout
{
public:
    using Range = std::pair<qint64, qint64>;

    // What is drawn over a line's characters, in positions.
    struct Marks
    {
        std::vector<Range> highlights;
        Range selection{0, 0};
        QColor highlight_colour;
        const QPalette *palette = nullptr;
    };

    virtual ~LogLayout() = default;

    void set_font(const QFont &font);
    const QFont &font() const { return text_font; }
    // The distance given to text layouts; the stops fall `tab_spacing()`
    // apart.
    void set_tab_stop_distance(qreal distance);
    qreal tab_stop_distance() const { return tab_distance; }
    qreal tab_spacing() const { return tab_pixels; }
    // A text document puts the lines of a paragraph `line_spacing()` apart
    // (ascent, descent and leading) and gives a paragraph's last line its
    // full `line_height()` (ascent and descent).
    int line_height() const { return line_pixels; }
    int line_spacing() const { return spacing_pixels; }
    // A line's height: taller where a fallback font is, as in a document.
    int line_height_of(qint64 line) const;
    // Top of a line counted from the top of the first, and the line at a
    // height (clamped to the lines there are).
    qint64 line_y(qint64 line) const;
    qint64 line_at_y(qint64 y) const;
    qint64 content_height() const { return line_y(line_index.total_lines()); }

    // Sets the width lines wrap at; true if it changed. Every line is then
    // estimated until wrap_more() reaches it.
    bool set_width(qreal width);
    // Wraps on, front to back, until all is wrapped (true) or the deadline.
    bool wrap_more(QDeadlineTimer deadline) { return line_index.wrap_more(deadline); }

    virtual void clear();

    // The paragraphs in units, and the lines they wrap into.
    const ParagraphLines &lines() const { return line_index; }

    // Blocks from now on are read back from the journal through `reader`
    // when needed, not kept in memory.
    void set_chunk_reader(LogStore::ChunkReader reader);
    void set_block_limits(qint64 units, qint64 paragraphs, int cached_blocks) { store.set_limits(units, paragraphs, cached_blocks); }
    void set_cache_grown_handler(std::function<void()> handler) { store.set_cache_grown_handler(std::move(handler)); }
    void trim_cache() const { line_index.trim(); }
    // Appends one journal record as the kind of log shows it; wraps the new
    // lines at once when `in_view`, else leaves them estimated.
    void append(const ChunkRecord &record, bool in_view);
    // A received chunk that no journal numbers.
    void append(const char *data, qint64 size, bool in_view)
    {
        ChunkRecord record;
        record.data = data;
        record.size = size;
        append(record, in_view);
    }
    // From journal record `number` on, the log shows what `shown` says.
    void set_decorations_from(qint64 number, LogDecorations shown) { decorations.set_from(number, shown); }
    // Whether the log shows anything but received data from record `number` on.
    bool decorated_from(qint64 number) const { return decorations.decorated_from(number); }
    const DecorationTimeline &decoration_timeline() const { return decorations; }
    // Whether sent data and link events are shown at journal record `number`.
    bool shows_notes_at(qint64 number) const { return decorations.at(number).sent_data; }
    // What is appended next comes from journal chunk `number`.
    void begin_chunk(qint64 number) { line_index.begin_chunk(number, rule_state()); }
    // The journal chunk the character at `position` came from, -1 if unknown.
    qint64 chunk_at(qint64 position) const;
    qint64 first_chunk() const { return store.first_chunk(); }
    // The last paragraph for which the test holds; see LogStore.
    template <typename Test>
    qint64 last_paragraph_where(Test holds) const { return store.last_paragraph_where(holds); }
    qint64 block_count() const { return store.block_count(); }
    qint64 block_first_paragraph(qint64 block) const { return store.block_first_paragraph(block); }

    virtual qint64 paragraph_start(qint64 paragraph) const = 0;
    // Characters of the paragraph, its break not counted.
    virtual qint64 paragraph_length(qint64 paragraph) const = 0;
    virtual QString paragraph_text(qint64 paragraph) const = 0;
    // The paragraph's characters, in `storage` only when they are not stored
    // as text.
    virtual QStringView paragraph_view(qint64 paragraph, QString &storage) const;
    // Characters `from` .. `to` of the paragraph, made without the rest of
    // it: a screen reader may ask for a word of a paragraph of megabytes.
    virtual QString paragraph_part(qint64 paragraph, qint64 from, qint64 to) const;
    qint64 end_position() const;
    qint64 paragraph_at(qint64 position) const;
    // The characters between two positions as a text document's plain text
    // has them: a line feed for each paragraph break and each line
    // separator, a space for each no-break space.
    QString text_between(qint64 begin, qint64 end) const;

    qint64 line_of_position(qint64 position) const;
    // The position where line `line` begins.
    qint64 line_start_position(qint64 line) const;

    // Line `line` of the paragraph drawn with its top left corner at `origin`.
    virtual void paint_line(QPainter &painter, qint64 paragraph, qint64 line, QPointF origin, const Marks &marks) const = 0;
    // The position nearest to `x` on line `line` of the paragraph, and back:
    // where the caret stands before the character at `position`.
    virtual qint64 position_in_line(qint64 paragraph, qint64 line, qreal x) const = 0;
    virtual qreal x_in_line(qint64 paragraph, qint64 line, qint64 position) const = 0;

    // The colour a character is drawn with; invalid for the default.
    virtual QColor foreground_at(qint64) const { return QColor(); }
    // The colour of the paragraph's characters from `offset` on, and where
    // it ends, `limit` at the most.
    virtual std::pair<QColor, qint64> colour_run(qint64, qint64, qint64 limit) const { return {QColor(), limit}; }
    // Back to the default colours for everything received so far.
    virtual void reset_colours() {}
    // Whether each line of bytes is followed by those bytes as characters;
    // true if that changed what is shown, and every line must be wrapped again.
    virtual bool set_printable_characters(bool) { return false; }
    // The text log's rules from journal record `number` on, and who is told
    // of each one that acts on a line (see RuleColours); other logs have none.
    virtual void set_line_rules_from(qint64, std::shared_ptr<const LineRules>) {}
    virtual void set_rule_match_handler(std::function<void(const LineRule &, QStringView)>) {}
    // A search of received chunks for the term, finding what a search of
    // this kind of log finds.
    virtual std::unique_ptr<StreamSearch> stream_search(const QString &term, SearchFindings &findings) const = 0;

protected:
    explicit LogLayout(int unit_size);

    // Turns one journal record into paragraphs by the kind of log's rule:
    // the live log appends through it, and a block read back from the
    // journal is rebuilt through it.
    virtual void feed_record(const ChunkRecord &record, ParagraphSink &sink, bool wrap_now) const = 0;
    // The same for a block read back, from the state the rule had before
    // the record, which it leaves as the rule has it after; a rule that
    // carries nothing from record to record feeds as it did first.
    virtual void feed_again(const ChunkRecord &record, ParagraphSink &sink, QByteArray &) const
    {
        feed_record(record, sink, false);
    }
    // What the rule carries from the records so far into the next.
    virtual QByteArray rule_state() const { return {}; }

    // What a paragraph is, for its colours: received data (with its receive
    // time first or not), sent data or a link event.
    struct Look
    {
        RecordKind kind = RecordKind::received;
        bool receive_time = false;
    };
    Look look_of(qint64 paragraph) const;

    // The wrapping rule of the kind of log, as ParagraphWraps::Wrapper.
    virtual bool wrap(const UnitSource &units, qint64 from, qint64 until, std::vector<qint64> &line_starts,
              std::vector<ParagraphWraps::TallLine> &tall_lines) const = 0;
    // Lines that `length` units probably take at width().
    virtual qreal average_unit_advance() const = 0;
    virtual void measure_font() = 0;
    // The unit of the paragraph that holds character `offset`, and back.
    virtual qint64 unit_of(qint64 paragraph, qint64 offset) const = 0;
    virtual qint64 offset_of_unit(qint64 paragraph, qint64 unit) const = 0;
    // The next record appended goes into the last paragraph, shown as
    // `shown` says.
    virtual void filling_last_paragraph(const LogDecorations &) {}

    // The width lines are wrapped at, once the log has been in view.
    qreal width() const { return wrapped_width; }
    // Appending wraps at once only where everything before is wrapped.
    bool can_wrap_now(bool in_view) const { return in_view && wrapped_width > 0; }
    // Character offsets within the paragraph where its line `line` begins and ends.
    Range line_units(qint64 paragraph, qint64 line) const;

    // The text, and the lines it wraps into at the view's width.
    LogStore store;
    LineIndex line_index;
    QFont text_font;
    qreal tab_distance = 80;
    qreal tab_pixels = 80;

private:
    qint64 estimated_lines(qint64 length) const;
    void measure_tab_spacing();

    DecorationTimeline decorations;

    int line_pixels = 1;
    int spacing_pixels = 1;
    qreal wrapped_width = -1;
};
