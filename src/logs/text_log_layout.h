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

    // Line breaks are LF, CR, CR LF within one text, U+2029 and the two
    // characters Qt's documents also take for paragraph breaks.
    // Wraps at once when `in_view`, else leaves the new lines estimated.
    void append(const QString &text, bool in_view);

    qint64 paragraph_start(qint64 paragraph) const override;
    qint64 paragraph_length(qint64 paragraph) const override;
    QString paragraph_text(qint64 paragraph) const override;
    QStringView paragraph_view(qint64 paragraph, QString &storage) const override;

    void paint_line(QPainter &painter, qint64 paragraph, qint64 line, QPointF origin, const Marks &marks) const override;
    qint64 position_in_line(qint64 paragraph, qint64 line, qreal x) const override;
    qreal x_in_line(qint64 paragraph, qint64 line, qint64 position) const override;

protected:
    void feed_chunk(const char *data, qint64 size, ParagraphSink &sink) const override;
    bool wrap(const char *units, qint64 length, qint64 from, qint64 until, std::vector<qint64> &line_starts,
              std::vector<ParagraphStore::TallLine> &tall_lines) const override;
    qreal average_unit_advance() const override { return average_advance; }
    void measure_font() override;
    qint64 unit_of(qint64, qint64 offset) const override { return offset; }
    qint64 offset_of_unit(qint64 unit) const override { return unit; }

private:
    static void split_into(ParagraphSink &sink, const QString &text, bool wrap_now);
    const QChar *characters(qint64 paragraph) const { return reinterpret_cast<const QChar *>(store.units(paragraph)); }
    QString line_text(qint64 paragraph, qint64 line) const;
    QTextLine lay_out_as_one_line(QTextLayout &layout, qint64 paragraph) const;
    bool is_right_to_left(qint64 paragraph) const;

    std::array<qreal, 128> ascii_advance{};
    qreal space_advance = 0;
    // The last paragraph whose direction was looked for, and how far.
    mutable qint64 direction_paragraph = -1;
    mutable qint64 direction_scanned = 0;
    mutable bool direction_found = false;
    mutable bool direction_right_to_left = false;
    qreal average_advance = 1;
};
