#pragma once

#include "logs/log_layout.h"
#include "logs/model/hex_line_feed.h"

#include <QByteArray>
#include <QStaticText>

#include <array>

// The hex log: a paragraph per chunk, each byte as two hexadecimal digits
// with a TAB after it (a line feed after the last), alternating black and
// gray. It keeps the raw bytes: byte k of a chunk is characters 3k to 3k + 2.
// While receive times are shown, a chunk's paragraph starts with its time,
// kept as text before the bytes: then byte k is characters 13 + 3k on.
// By idle gap a paragraph holds the chunks of one frame, and its time the
// time since the frame before as well (27 characters).
class HexLogLayout : public LogLayout
{
public:
    HexLogLayout();

    qint64 paragraph_start(qint64 paragraph) const override;
    qint64 paragraph_length(qint64 paragraph) const override;
    QString paragraph_text(qint64 paragraph) const override;
    QString paragraph_part(qint64 paragraph, qint64 from, qint64 to) const override;

    void paint_line(QPainter &painter, qint64 paragraph, qint64 line, QPointF origin, const Marks &marks) const override;
    std::unique_ptr<StreamSearch> stream_search(const QString &term, SearchFindings &findings) const override;
    qint64 position_in_line(qint64 paragraph, qint64 line, qreal x) const override;
    qreal x_in_line(qint64 paragraph, qint64 line, qint64 position) const override;

    QColor foreground_at(qint64 position) const override;
    std::pair<QColor, qint64> colour_run(qint64 paragraph, qint64 offset, qint64 limit) const override;
    // The last paragraph is the one the next chunk fills.
    void clear() override;
    void reset_colours() override { first_coloured_chunk = store.count() - 1; }
    // The characters stand right of the line's pairs, from the tab stop
    // after the last one, and are drawn only: positions, copies, searches
    // and saves hold the pairs alone.
    bool set_printable_characters(bool shown) override;

protected:
    // A line per chunk that is shown, received or sent, and per link event
    // while sent data is shown; each starts with its time while times are.
    void feed_record(const ChunkRecord &record, ParagraphSink &sink, bool wrap_now) const override;
    void feed_again(const ChunkRecord &record, ParagraphSink &sink, QByteArray &rule_state) const override;
    QByteArray rule_state() const override { return live_rule.saved(); }
    // Sent data and link events in their colours; invalid for received data.
    QColor note_colour(qint64 paragraph) const;
    bool wrap(const UnitSource &units, qint64 from, qint64 until, std::vector<qint64> &line_starts,
              std::vector<ParagraphWraps::TallLine> &tall_lines) const override;
    qreal average_unit_advance() const override
    {
        return printable_shown ? average_advance + average_character_advance : average_advance;
    }
    void measure_font() override;
    qint64 unit_of(qint64 paragraph, qint64 offset) const override;
    qint64 offset_of_unit(qint64 paragraph, qint64 unit) const override;

private:
    struct PairPlace
    {
        qint64 unit;
        qreal x;
        // Where its TAB ends and the next pair starts.
        qreal end;
        unsigned char value;
    };
    // The characters of a time on one line, and how far left of the
    // line's start the time begins.
    struct TimeOnLine
    {
        qint64 begin = 0;
        qint64 end = 0;
        qreal x = 0;
        // Of the whole time.
        qint64 length = 0;
    };
    // From a paragraph on, each one begins with a time this long (0: none).
    struct TimeRun
    {
        qint64 first_paragraph;
        qint64 time_length;
        // Time characters in the paragraphs before.
        qint64 time_units_before;
    };

    void feed_line(const ChunkRecord &record, ParagraphSink &sink, bool wrap_now, HexLineFeed::State &state) const;
    // The live log began a line at `paragraph`.
    void note_line_start(qint64 paragraph, int time_length) const;

    // Units from .. to of the paragraph (time and bytes), which may lie in pieces.
    QByteArray bytes(qint64 paragraph, qint64 from, qint64 to) const;
    std::vector<PairPlace> pair_places(qint64 paragraph, qint64 line) const;
    qreal tab_stop() const;
    qreal line_width() const;
    // The run the paragraph is in; null before the first.
    const TimeRun *run_of(qint64 paragraph) const;
    // How long the time is that the paragraph begins with once it holds
    // anything (0: none), and the time's units it holds (none, or the whole
    // time but in a last paragraph still being filled).
    qint64 time_length(qint64 paragraph) const;
    qint64 time_units(qint64 paragraph) const;
    // Time characters in the paragraphs before this one.
    qint64 time_units_before(qint64 paragraph) const;
    TimeOnLine time_on_line(qint64 paragraph, qint64 line) const;
    // Where the text of a line that holds only (part of) a time ends.
    qreal time_text_end(const TimeOnLine &line_time) const;
    // Stops from a line's start to the end of the TAB after a pair that
    // starts at `x`.
    qint64 stops_after(qreal x, unsigned char byte) const;
    // The pairs from unit `from` on, the time's characters left out.
    QString pairs_part(qint64 paragraph, qint64 time, qint64 from, qint64 to) const;

    // Noted as the live log appends (see feed_line), which is const.
    mutable std::vector<TimeRun> time_runs;
    mutable HexLineFeed::State live_rule;
    // The left edge of each character of a receive time, and its end.
    std::array<qreal, HexLineFeed::gap_time_length + 1> time_x{};

    // Chunks before this one show in the default colours.
    qint64 first_coloured_chunk = 0;
    std::array<qreal, 256> pair_advance{};
    std::array<qint64, 256> pair_stops{};
    std::array<qreal, 256> first_digit_advance{};
    qreal space_advance = 0;
    qreal average_advance = 1;
    std::array<QStaticText, 256> pair_texts;
    std::array<QStaticText, 16> digit_texts;
    bool printable_shown = false;
    // Each byte as the printable column shows it, and how wide.
    std::array<qreal, 256> character_advance{};
    qreal average_character_advance = 0;
};
