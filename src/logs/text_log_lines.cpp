// Lines of the text log laid out together with the lines around them, as a
// text document lays out a paragraph: Arabic letters join across a line
// break, and the bidirectional algorithm resolves numbers, neutrals and
// bracket pairs over the paragraph, not over one line. The line breaks stay
// where the wrapper put them.

#include "logs/text_log_layout.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <limits>

namespace {

// A paragraph up to this long is laid out whole; a longer one (a device that
// never sends a line break) a window at a time: from a few lines before the
// one asked for to the last one the page shows, and a little text after it.
// The window reaches no further, since the lines of a long paragraph beyond
// the page may have to be read back from the journal.
constexpr qint64 whole_paragraph = 4 * 1024;
constexpr qint64 lines_before = 2;
constexpr qint64 context_after = 64;

} // namespace

// Makes `line` hold `target` units. A line holds as many units as the
// columns it is given allow, and a column is a cluster of units (a TAB takes
// as many as its width holds), so it searches; where no number of columns
// ends the line there (the width ends it first, or `target` falls inside a
// cluster or before a space), the line ends before. Returns the units held.
int TextLogLayout::fill_line(QTextLine &line, int target, qreal width)
{
    int low = 0;
    int low_length = -1;
    int high = target * 256 + 256;
    int columns = target;
    while (high - low > 1) {
        line.setNumColumns(columns, width);
        const int length = line.textLength();
        if (length == target)
            return length;
        // More columns that add no unit: halved steps from now on.
        const bool stuck = length < target && length == low_length;
        if (length < target) {
            low = columns;
            low_length = length;
        } else {
            high = columns;
        }
        const int guess = columns + (target - length);
        columns = !stuck && guess > low && guess < high ? guess : low + (high - low) / 2;
    }
    line.setNumColumns(std::max(low, 1), width);
    return line.textLength();
}

struct TextLogLayout::LineWindow
{
    qint64 paragraph = -1;
    // The paragraph's length when laid out; the units laid out.
    qint64 paragraph_length = 0;
    qint64 text_start = 0;
    qint64 text_end = 0;
    // Lines before this are there for the letters after them only: their
    // own letters had too little before them.
    qint64 usable_from = 0;
    qreal width = 0;
    int font_generation = 0;
    bool right_to_left = false;
    QTextLayout layout;
    // Where each of the layout's lines starts in the paragraph, and where
    // the last one ends; and whether each is a line of the wrapper's.
    std::vector<qint64> starts;
    std::vector<bool> wrapped;

    // The layout's line that is the wrapper's line begin .. end, if any.
    int line_of(qint64 begin, qint64 end) const
    {
        const auto found = std::lower_bound(starts.begin(), starts.end(), begin);
        if (begin < usable_from || found == starts.end() || *found != begin || std::next(found) == starts.end() || *std::next(found) != end)
            return -1;
        const auto index = size_t(found - starts.begin());
        return wrapped[index] ? int(index) : -1;
    }
};

TextLogLayout::TextLogLayout() : LogLayout(int(sizeof(char16_t))) {}

TextLogLayout::~TextLogLayout() = default;

void TextLogLayout::forget_line_window()
{
    window.reset();
}

TextLogLayout::PlacedLine TextLogLayout::line_in_context(qint64 paragraph, qint64 line, qint64 lines_after) const
{
    const auto [begin, end] = line_units(paragraph, line);
    const qint64 length = store.length(paragraph);
    if (begin >= end)
        return {};
    const bool right_to_left = is_right_to_left(paragraph);
    // The units laid out stay as they are; only a window that reached the
    // paragraph's end sees the paragraph differently once it grows.
    const bool current = window && window->paragraph == paragraph && window->width == width()
                         && window->font_generation == font_generation && window->right_to_left == right_to_left
                         && (window->text_end < window->paragraph_length || window->paragraph_length == length);
    if (!current || window->line_of(begin, end) < 0)
        lay_out_window(paragraph, line, lines_after, right_to_left);
    const int index = window->line_of(begin, end);
    if (index < 0)
        return {};
    return {&window->layout, index, window->layout.lineAt(index), window->text_start};
}

void TextLogLayout::lay_out_window(qint64 paragraph, qint64 line, qint64 lines_after, bool right_to_left) const
{
    if (!window)
        window = std::make_unique<LineWindow>();
    LineWindow &laid = *window;
    const qint64 length = store.length(paragraph);
    const qint64 lines = line_index.line_count(paragraph);
    qint64 first = 0;
    qint64 last = lines - 1;
    if (length > whole_paragraph) {
        first = std::max<qint64>(0, line - lines_before);
        last = std::clamp<qint64>(line + lines_after, line, lines - 1);
    }
    const qint64 lines_end = line_units(paragraph, last).second;
    laid.paragraph = paragraph;
    laid.paragraph_length = length;
    laid.text_start = line_units(paragraph, first).first;
    laid.usable_from = first > 0 ? line_units(paragraph, std::min(first + lines_before, line)).first : 0;
    // Text after the last line, so that line ends as within the paragraph:
    // its spaces hang past the edge.
    laid.text_end = std::min(length, lines_end + context_after);
    laid.width = width();
    laid.font_generation = font_generation;
    laid.right_to_left = right_to_left;
    laid.starts.clear();
    laid.wrapped.clear();

    QTextLayout &layout = laid.layout;
    layout.clearLayout();
    layout.setText(paragraph_part(paragraph, laid.text_start, laid.text_end));
    layout.setFont(text_font);
    // Kept shaped for the next lines drawn from it.
    layout.setCacheEnabled(true);
    QTextOption option;
    // Any place may end a line: the lines end where the wrapper ended them.
    option.setWrapMode(QTextOption::WrapAnywhere);
    option.setTabStopDistance(tab_distance);
    option.setTextDirection(right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(Qt::AlignAbsolute | (right_to_left ? Qt::AlignRight : Qt::AlignLeft));
    layout.setTextOption(option);

    const qreal line_width = std::max<qreal>(1, width());
    qreal y = 0;
    qint64 at = laid.text_start;
    layout.beginLayout();
    for (qint64 index = first; index <= last && at < lines_end; ++index) {
        const auto [line_begin, line_end] = line_units(paragraph, index);
        // A line that did not end where the wrapper's did leaves the lines
        // after it to be drawn alone, as far as it reaches.
        bool aligned = at == line_begin;
        while (at < line_end) {
            QTextLine made = layout.createLine();
            if (!made.isValid())
                break;
            const int target = int(line_end - at);
            int filled = fill_line(made, target, line_width);
            if (filled <= 0)
                break;
            qreal x = 0;
            if (filled != target) {
                // Wider than the width with the letters around it: laid out
                // wider, and placed where the width would align it.
                filled = fill_line(made, target, unlimited_width);
                x = right_to_left ? line_width - unlimited_width : 0;
            }
            // Lines a pixel apart, so one line's box holds no other.
            made.setPosition(QPointF(x, y));
            y += made.height() + 1;
            laid.starts.push_back(at);
            laid.wrapped.push_back(aligned && filled == target);
            aligned = false;
            at += filled;
        }
    }
    layout.endLayout();
    laid.starts.push_back(at);
}

void TextLogLayout::draw_placed(QPainter &painter, const PlacedLine &placed, QPointF origin,
                                const QVector<QTextLayout::FormatRange> &formats) const
{
    // Only this line: the clip's height is the line's and the lines after
    // it lie a pixel below. A layout draws the last line above the clip as
    // well: that one goes far above for the while.
    QTextLine previous = placed.index > 0 ? placed.layout->lineAt(placed.index - 1) : QTextLine();
    const QPointF previous_place = previous.isValid() ? previous.position() : QPointF();
    if (previous.isValid())
        previous.setPosition(QPointF(previous_place.x(), placed.line.y() - unlimited_width));
    const QPointF at(origin.x(), origin.y() - placed.line.y());
    placed.layout->draw(&painter, at, formats,
                        QRectF(origin.x() - unlimited_width, origin.y(), 2 * unlimited_width, placed.line.height()));
    if (previous.isValid())
        previous.setPosition(previous_place);
}
