#pragma once

#include "logs/log_layout.h"

#include <QTextLayout>

#include <array>

// The text log: decoded text, a paragraph per line, wrapped at word
// boundaries or anywhere as a QTextEdit wraps it.
class TextLogLayout : public LogLayout
{
public:
    TextLogLayout();

    qint64 paragraph_start(qint64 paragraph) const override;
    qint64 paragraph_length(qint64 paragraph) const override;
    QString paragraph_text(qint64 paragraph) const override;
    QStringView paragraph_view(qint64 paragraph, QString &storage) const override;
    QString paragraph_part(qint64 paragraph, qint64 from, qint64 to) const override;
    void clear() override;

    void paint_line(QPainter &painter, qint64 paragraph, qint64 line, QPointF origin, const Marks &marks) const override;
    std::unique_ptr<StreamSearch> stream_search(const QString &term, SearchFindings &findings) const override;
    qint64 position_in_line(qint64 paragraph, qint64 line, qreal x) const override;
    qreal x_in_line(qint64 paragraph, qint64 line, qint64 position) const override;

protected:
    void feed_chunk(const char *data, qint64 size, ParagraphSink &sink, bool wrap_now) const override;
    bool wrap(const UnitSource &units, qint64 from, qint64 until, std::vector<qint64> &line_starts,
              std::vector<ParagraphStore::TallLine> &tall_lines) const override;
    qreal average_unit_advance() const override { return average_advance; }
    void measure_font() override;
    qint64 unit_of(qint64, qint64 offset) const override { return offset; }
    qint64 offset_of_unit(qint64 unit) const override { return unit; }

private:
    // Line breaks are LF, CR, CR LF within one text, U+2029 and the two
    // characters Qt's documents also take for paragraph breaks.
    static void split_into(ParagraphSink &sink, QStringView text, bool wrap_now);
    // The line's characters, pointing into the store where they lie in one
    // piece of the paragraph.
    QString line_text(qint64 paragraph, qint64 line) const;
    QTextLine lay_out_as_one_line(QTextLayout &layout, qint64 paragraph) const;
    bool is_right_to_left(qint64 paragraph) const;

    std::array<qreal, 128> ascii_advance{};
    qreal space_advance = 0;
    // Paragraphs whose direction was looked for, and how far.
    struct Direction
    {
        qint64 paragraph = -1;
        qint64 scanned = 0;
        bool found = false;
        bool right_to_left = false;
    };
    mutable std::array<Direction, 4> directions{};
    qreal average_advance = 1;
};
