#pragma once

#include "logs/log_layout.h"

#include <QByteArray>
#include <QStaticText>

#include <array>

// The hex log: a paragraph per chunk, each byte as two hexadecimal digits
// with a TAB after it (a line feed after the last), alternating black and
// gray. It keeps the raw bytes: byte k of a chunk is characters 3k to 3k + 2.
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

protected:
    void feed_chunk(const ChunkRecord &record, const LogDecorations &shown, ParagraphSink &sink, bool wrap_now) const override;
    // Sent data and link events in their colours; invalid for received data.
    QColor note_colour(qint64 paragraph) const;
    void feed_note(const ChunkRecord &record, const LogDecorations &shown, ParagraphSink &sink, bool wrap_now) const override;
    bool wrap(const UnitSource &units, qint64 from, qint64 until, std::vector<qint64> &line_starts,
              std::vector<ParagraphStore::TallLine> &tall_lines) const override;
    qreal average_unit_advance() const override { return average_advance; }
    void measure_font() override;
    qint64 unit_of(qint64 paragraph, qint64 offset) const override;
    qint64 offset_of_unit(qint64 unit) const override { return 3 * unit; }

private:
    struct PairPlace
    {
        qint64 byte;
        qreal x;
        unsigned char value;
    };

    // Bytes from .. to of the chunk, which may lie in pieces.
    QByteArray bytes(qint64 paragraph, qint64 from, qint64 to) const;
    std::vector<PairPlace> pair_places(qint64 paragraph, qint64 line) const;
    qreal tab_stop() const;

    // Chunks before this one show in the default colours.
    qint64 first_coloured_chunk = 0;
    std::array<qreal, 256> pair_advance{};
    std::array<qint64, 256> pair_stops{};
    std::array<qreal, 256> first_digit_advance{};
    qreal space_advance = 0;
    qreal average_advance = 1;
    std::array<QStaticText, 256> pair_texts;
    std::array<QStaticText, 16> digit_texts;
};
