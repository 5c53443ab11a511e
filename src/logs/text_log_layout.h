#pragma once

#include "logs/log_layout.h"
#include "logs/model/escape_filter.h"
#include "logs/rule_colours.h"

#include <QRawFont>
#include <QTextLayout>

#include <array>
#include <memory>
#include <vector>

// The text log: decoded text, a paragraph per line, wrapped at word
// boundaries or anywhere as a QTextEdit wraps it.
class TextLogLayout : public LogLayout
{
public:
    TextLogLayout();
    ~TextLogLayout() override;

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
    // The colour escape sequences chose for the character; invalid for the default.
    QColor foreground_at(qint64 position) const override;
    // Whether the letter may be drawn in a font taller than the log's, and
    // so make taller every line its word is broken over.
    bool may_raise_lines(char16_t unit) const;
    // Matches the last paragraph, complete now, against the rules in force.
    void match_completed_line() const;
    void set_line_rules_from(qint64 number, std::shared_ptr<const LineRules> rules) override
    {
        rule_colours.set_rules_from(number, std::move(rules));
    }
    void set_rule_match_handler(RuleColours::MatchHandler handler) override
    {
        rule_colours.set_match_handler(std::move(handler));
    }

protected:
    void feed_record(const ChunkRecord &record, ParagraphSink &sink, bool wrap_now) const override;
    void feed_again(const ChunkRecord &record, ParagraphSink &sink, QByteArray &rule_state) const override;
    QByteArray rule_state() const override { return live_escapes.saved(); }
    bool wrap(const UnitSource &units, qint64 from, qint64 until, std::vector<qint64> &line_starts,
              std::vector<ParagraphWraps::TallLine> &tall_lines) const override;
    qreal average_unit_advance() const override { return average_advance; }
    void measure_font() override;
    qint64 unit_of(qint64, qint64 offset) const override { return offset; }
    qint64 offset_of_unit(qint64, qint64 unit) const override { return unit; }

private:
    // The line's characters, pointing into the store where they lie in one
    // piece of the paragraph.
    QString line_text(qint64 paragraph, qint64 line) const;
    QTextLine lay_out_as_one_line(QTextLayout &layout, qint64 paragraph) const;
    bool is_right_to_left(qint64 paragraph) const;

    // Wide enough for any line: where a line laid out with the paragraph's
    // other letters would not fit the width it was wrapped at.
    static constexpr qreal unlimited_width = 1 << 20;
    // Makes `line` hold `target` units, or fewer where no number of columns
    // ends it there; returns the units held (text_log_lines.cpp).
    static int fill_line(QTextLine &line, int target, qreal width);

    // A line laid out with the lines around it (text_log_lines.cpp), as a
    // text document lays it out; no layout where that cannot end the line
    // where the wrapper did.
    struct PlacedLine
    {
        QTextLayout *layout = nullptr;
        int index = 0;
        QTextLine line;
        // Where the layout's text starts in the paragraph.
        qint64 text_start = 0;
    };
    // A window of a long paragraph holds the lines up to `lines_after`
    // after the line.
    PlacedLine line_in_context(qint64 paragraph, qint64 line, qint64 lines_after = 0) const;
    void lay_out_window(qint64 paragraph, qint64 line, qint64 lines_after, bool right_to_left) const;
    void draw_placed(QPainter &painter, const PlacedLine &placed, QPointF origin,
                     const QVector<QTextLayout::FormatRange> &formats) const;
    void forget_line_window();

    // The advance of a letter that a line of such letters adds whatever
    // letters are around it, or a negative value (text_log_advances.cpp).
    qreal plain_advance(char16_t unit) const;
    qreal measure_plain_advance(char16_t unit) const;
    // The advance of a TAB `x` from the start of the line.
    qreal tab_advance(qreal x) const;

    std::array<qreal, 128> ascii_advance{};
    // For each letter of the basic plane, once looked at: its plain
    // advance, not_plain, or unmeasured.
    static constexpr float not_plain = -1;
    static constexpr float unmeasured = -2;
    mutable std::vector<float> plain_advances;
    QRawFont own_font;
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
    qreal own_ascent = 0;
    qreal own_descent = 0;
    // For each letter of the basic plane, once looked at.
    enum class LetterHeight : quint8 { unknown, own, taller };
    mutable std::vector<LetterHeight> letter_heights;
    // The lines last laid out together, for the next lines drawn.
    struct LineWindow;
    mutable std::unique_ptr<LineWindow> window;
    int font_generation = 0;
    // The escape sequences of what is appended, carried from chunk to chunk.
    mutable EscapeFilter live_escapes;
    // Where the style that escape sequences chose changes, by position, in
    // order: each holds up to the next. Kept for the whole log, so a block
    // read back is drawn as it was first shown.
    mutable std::vector<std::pair<qint64, TextStyle>> styles;
    // What the rules decided for each line, kept as the styles are.
    mutable RuleColours rule_colours;
};
