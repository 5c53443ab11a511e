#include "logs/log_view.h"

#include "journal/journal.h"
#include "logs/hex_log_layout.h"
#include "logs/log_accessible.h"
#include "logs/journal_search.h"
#include "logs/log_search.h"
#include "logs/paragraph_store.h"
#include "logs/text_log_layout.h"
#include "text/hex_line.h"
#include "text/utc_time_text.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QToolTip>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QIcon>
#include <QWheelEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentWriter>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <optional>

namespace {

const QColor highlight_colour("yellow");

// A copy offers what a text edit's copy offers: plain text, HTML and an
// OpenDocument text, the last made only if a program asks for it.
class CopiedText : public QMimeData
{
public:
    QStringList formats() const override { return QMimeData::formats() << open_document_format(); }

protected:
    QVariant retrieveData(const QString &format, QVariant::Type type) const override
    {
        if (format != open_document_format())
            return QMimeData::retrieveData(format, type);
        QTextDocument document;
        document.setHtml(html());
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QTextDocumentWriter writer(&buffer, "ODF");
        writer.write(&document);
        return buffer.data();
    }

private:
    static QString open_document_format() { return QStringLiteral("application/vnd.oasis.opendocument.text"); }
};

} // namespace

LogView::LogView(Kind kind, QWidget *parent) : QAbstractScrollArea(parent), log_kind(kind)
{
    if (kind == Kind::text) {
        text_layout = std::make_unique<TextLogLayout>();
        layout = text_layout.get();
    } else {
        hex_layout = std::make_unique<HexLogLayout>();
        layout = hex_layout.get();
    }
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    drag_scroll_timer.setInterval(50);
    triple_click_timer.setSingleShot(true);
    connect(&drag_scroll_timer, &QTimer::timeout, this, [this] {
        const int step = drag_point.y() < 0 ? -layout->line_spacing() : layout->line_spacing();
        set_scroll_offset(scroll_offset() + step);
        drag_to(drag_point);
    });
    wrap_timer.setSingleShot(true);
    wrap_timer.setInterval(0);
    connect(&wrap_timer, &QTimer::timeout, this, &LogView::wrap_slice);
    search = std::make_unique<LogSearch>();
    search_timer.setSingleShot(true);
    search_timer.setInterval(0);
    connect(&search_timer, &QTimer::timeout, this, [this] {
        if (journal_search) {
            take_journal_findings();
            return;
        }
        // A new task: nothing read before is held any more.
        layout->trim_cache();
        if (search->run(*layout, QDeadlineTimer(slice_milliseconds))) {
            viewport()->update();
            emit search_finished(search->last_paragraph());
        } else {
            viewport()->update();
            search_timer.start(0);
        }
    });
    trim_timer.setSingleShot(true);
    trim_timer.setInterval(0);
    connect(&trim_timer, &QTimer::timeout, this, [this] { layout->trim_cache(); });
    // Restarting a zero timer would put it behind the slices that keep
    // reading: it would never come.
    layout->set_cache_grown_handler([this] {
        if (!trim_timer.isActive())
            trim_timer.start();
    });
    // The user moving the view takes over from a pending autoscroll, and
    // from an exact place kept while the bar's value stands for it.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        pending_autoscroll = -1;
        exact_offset = -1;
        viewport()->update();
    });
    layout->set_font(font());
    measure_tab_stops();
    update_scroll_range();
    LogAccessible::install();
}

LogView::~LogView() = default;

qreal LogView::available_width() const
{
    return std::max<qreal>(1, viewport()->width() - 2 * document_margin);
}

int LogView::line_height() const
{
    return layout->line_height();
}

bool LogView::layout_complete() const
{
    return layout->wrapped();
}

void LogView::set_tab_stop_distance(qreal distance)
{
    tab_distance = distance;
    if (measure_tab_stops())
        catch_up_layout();
}

qreal LogView::hex_tab_stop(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal space = metrics.horizontalAdvance(QLatin1Char(' '));
    qreal widest_pair = 0;
    for (int value = 0; value < 256; ++value)
        widest_pair = std::max(widest_pair, metrics.horizontalAdvance(hex_line(QByteArray(1, char(value))).chopped(1)));
    return std::max(4 * space, widest_pair + space);
}

// A text edit's document lays out on its viewport, which scales tab stops by
// the screen's resolution against the one fonts are made for; a text layout
// on its own scales by the font's. The layouts are given the distance that
// puts their tab stops where the text edit's are.
bool LogView::measure_tab_stops()
{
    QTextDocument document;
    document.setDefaultFont(font());
    QTextOption document_option = document.defaultTextOption();
    document_option.setTabStopDistance(tab_distance);
    document.setDefaultTextOption(document_option);
    document.documentLayout()->setPaintDevice(viewport());
    document.setPlainText(QStringLiteral("\t"));
    const QTextLayout *document_layout = document.begin().layout();
    if (document_layout->lineCount() == 0)
        return false;
    const qreal wanted = document_layout->lineAt(0).cursorToX(1);

    const auto first_stop = [&](qreal distance) {
        QTextLayout layout(QStringLiteral("\t"), font());
        QTextOption option;
        option.setTabStopDistance(distance);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1e6);
        layout.endLayout();
        return line.cursorToX(1);
    };
    qreal distance = tab_distance * wanted / std::max<qreal>(1.0 / 64, first_stop(tab_distance));
    for (int attempt = 0; attempt < 8; ++attempt) {
        const qreal found = first_stop(distance);
        if (found == wanted)
            break;
        distance += (wanted - found) / 2 + (wanted > found ? 1.0 / 128 : -1.0 / 128);
    }
    if (distance == layout->tab_stop_distance())
        return false;
    layout->set_tab_stop_distance(distance);
    return true;
}

// A log out of view (another page is in front, or the window is not shown
// yet) wraps nothing: what it receives is estimated, and wrapped once shown.
void LogView::catch_up_layout()
{
    if (isVisible()) {
        layout->set_width(available_width());
        wrap_slice();
    } else {
        update_scroll_range();
    }
}

void LogView::wrap_slice()
{
    if (!isVisible())
        return;
    layout->trim_cache();
    const qint64 value = scroll_offset();
    const bool showing_end = value > 0 && value == scroll_offset_limit();
    const qint64 top_line = layout->line_at_y(qint64(value) - document_margin);
    const qint64 into_line = qint64(value) - document_margin - layout->line_y(top_line);
    const qint64 top_position = layout->line_start_position(std::min(top_line, layout->total_lines() - 1));

    const bool done = layout->wrap_more(QDeadlineTimer(slice_milliseconds));
    update_scroll_range();
    if (done && pending_autoscroll >= 0) {
        // The position was the end of the log then, on its last line; text
        // that came after may have made it the start of a line below.
        const bool inside_paragraph = pending_autoscroll > paragraph_start(paragraph_at(pending_autoscroll));
        // Autoscroll puts that line at the bottom, wherever the estimates
        // took the view meanwhile.
        set_scroll_offset(ensure_line_visible(layout->line_of_position(pending_autoscroll - (inside_paragraph ? 1 : 0)), 0));
        pending_autoscroll = -1;
    } else if (done && !wrapping_in_slices) {
        // Wrapped at once: the value stays, as in a text edit.
    } else if (showing_end) {
        set_scroll_offset(scroll_offset_limit());
    } else if (value > document_margin) {
        set_scroll_offset(document_margin + layout->line_y(layout->line_of_position(top_position)) + into_line);
    }
    viewport()->update();
    wrapping_in_slices = !done;
    if (!done)
        wrap_timer.start();
}

// ---- appending --------------------------------------------------------------

template <typename AppendOne>
void LogView::append_batch(int count, bool autoscroll, qint64 first_number, AppendOne append_one)
{
    if (count == 0)
        return;
    if (first_number < 0 && next_chunk_number >= 0)
        first_number = next_chunk_number;
    const bool in_view = isVisible();
    qint64 value = scroll_offset();
    for (int index = 0; index < count; ++index) {
        // Each chunk first shows the end of the log as it is before the chunk.
        if (autoscroll) {
            if (in_view)
                value = ensure_line_visible(layout->total_lines() - 1, value);
            if (!in_view || !layout->wrapped())
                pending_autoscroll = layout->end_position();
        }
        if (first_number >= 0)
            layout->begin_chunk(first_number + index);
        append_one(index);
    }
    if (first_number >= 0)
        next_chunk_number = first_number + count;
    caret = anchor = end_position();
    report_caret();
    update_scroll_range();
    set_scroll_offset(value);
    viewport()->update();
    if (in_view && !layout->wrapped() && !wrap_timer.isActive())
        wrap_timer.start();
}

void LogView::append_texts(const QVector<QString> &texts, bool autoscroll, qint64 first_number)
{
    // Only the text log takes text.
    Q_ASSERT(texts.isEmpty() || text_layout);
    if (text_layout)
        append_batch(texts.size(), autoscroll, first_number, [&](int index) { text_layout->append(texts[index], isVisible()); });
}

void LogView::append_hex_lines(const QList<QByteArray> &chunks, bool autoscroll, qint64 first_number)
{
    Q_ASSERT(chunks.isEmpty() || hex_layout);
    if (hex_layout)
        append_batch(chunks.size(), autoscroll, first_number, [&](int index) { hex_layout->append(chunks[index], isVisible()); });
}

void LogView::set_journal(Journal *session_journal)
{
    journal_of_session = session_journal;
    if (!session_journal)
        return;
    next_chunk_number = session_journal->chunk_count();
    first_shown_chunk = next_chunk_number;
    first_shown_byte = session_journal->byte_count();
    set_chunk_reader([session_journal](qint64 first, qint64 end, const auto &visit) {
        session_journal->read_chunks(first, end, [&](qint64 number, const char *data, qint64 size, qint64) {
            return visit(number, data, size);
        });
    });
}

void LogView::set_chunk_reader(std::function<void(qint64, qint64, const std::function<bool(qint64, const char *, qint64)> &)> reader)
{
    layout->set_chunk_reader(std::move(reader));
}

void LogView::set_block_limits(qint64 units, qint64 paragraphs, int cached_blocks)
{
    layout->set_block_limits(units, paragraphs, cached_blocks);
}

qint64 LogView::chunk_at(qint64 position) const
{
    return layout->chunk_at(std::clamp<qint64>(position, 0, end_position()));
}

qint64 LogView::drop_chunks_before(qint64 number)
{
    if (first_shown_chunk >= number || !journal_of_session)
        return 0;
    const qint64 next = next_chunk_number;
    const qint64 first_byte_before = first_shown_byte;
    clear();
    // Chunks the journal holds but the log has not been given yet still come.
    if (next >= 0) {
        first_shown_chunk = std::max(number, next);
        first_shown_byte = journal_of_session->chunk_start_byte(first_shown_chunk);
    }
    return first_shown_byte - first_byte_before;
}

void LogView::clear()
{
    first_shown_chunk = journal_of_session ? journal_of_session->chunk_count() : 0;
    first_shown_byte = journal_of_session ? journal_of_session->byte_count() : 0;
    layout->clear();
    journal_search.reset();
    search->clear();
    search_timer.stop();
    caret = anchor = 0;
    pending_autoscroll = -1;
    dragging = false;
    drag_scroll_timer.stop();
    update_scroll_range();
    viewport()->update();
}

// ---- positions ----------------------------------------------------------------

qint64 LogView::paragraph_count() const
{
    return layout->paragraph_count();
}

qint64 LogView::paragraph_start(qint64 paragraph) const
{
    return layout->paragraph_start(paragraph);
}

qint64 LogView::end_position() const
{
    return layout->end_position();
}

qint64 LogView::paragraph_at(qint64 position) const
{
    return layout->paragraph_at(position);
}

QString LogView::paragraph_text(qint64 paragraph) const
{
    if (paragraph < 0 || paragraph >= layout->paragraph_count())
        return QString();
    return layout->paragraph_text(paragraph);
}

QString LogView::to_plain_text() const
{
    return layout->text_between(0, end_position());
}

QString LogView::text_between(qint64 begin, qint64 end) const
{
    return layout->text_between(std::clamp<qint64>(begin, 0, end_position()), std::clamp<qint64>(end, 0, end_position()));
}

// ---- colours ------------------------------------------------------------------

QColor LogView::foreground_at(qint64 position) const
{
    return layout->foreground_at(position);
}

QColor LogView::background_at(qint64 position) const
{
    return highlights_between(position, position + 1).empty() ? QColor() : highlight_colour;
}

// ---- selection --------------------------------------------------------------

void LogView::set_caret(qint64 position, bool keep_anchor)
{
    caret = std::clamp<qint64>(position, 0, end_position());
    if (!keep_anchor)
        anchor = caret;
    viewport()->update();
    report_caret();
}

void LogView::report_caret() const
{
    // Only while an assistive tool listens: a log receiving at full speed
    // moves its caret with every chunk.
    if (!QAccessible::isActive())
        return;
    auto *self = const_cast<LogView *>(this);
    QAccessibleTextCursorEvent moved(self, int(std::min<qint64>(caret, INT_MAX)));
    QAccessible::updateAccessibility(&moved);
    QAccessibleTextSelectionEvent selected(self, int(std::min<qint64>(std::min(caret, anchor), INT_MAX)),
                                           int(std::min<qint64>(std::max(caret, anchor), INT_MAX)));
    QAccessible::updateAccessibility(&selected);
}

void LogView::set_cursor_position(qint64 position)
{
    set_caret(position, false);
    scroll_to_position(caret);
}

void LogView::select(qint64 anchor_position, qint64 cursor_position)
{
    anchor = std::clamp<qint64>(anchor_position, 0, end_position());
    set_caret(cursor_position, true);
}

void LogView::select_all()
{
    select(0, end_position());
    offer_selection();
}

void LogView::offer_selection() const
{
    if (QApplication::clipboard()->supportsSelection())
        copy_selection_to(QClipboard::Selection);
}

QString LogView::selected_text() const
{
    return layout->text_between(std::min(caret, anchor), std::max(caret, anchor));
}

void LogView::copy_selection_to(QClipboard::Mode mode) const
{
    if (!has_selection())
        return;
    auto *data = new CopiedText;
    data->setText(selected_text());
    data->setHtml(selected_html());
    QApplication::clipboard()->setMimeData(data, mode);
}

QString LogView::selected_html() const
{
    const qint64 begin = std::min(caret, anchor);
    const qint64 end = std::max(caret, anchor);
    QString html = QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
                                  "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /></head>"
                                  "<body style=\" font-family:'%1'; font-size:%2pt;\">\n<!--StartFragment-->")
                       .arg(font().family().toHtmlEscaped())
                       .arg(font().pointSizeF());
    const std::vector<std::pair<qint64, qint64>> highlighted = highlights_between(begin, end);
    auto next_highlight = highlighted.begin();
    // Runs mostly repeat the colours of the run before.
    struct SpanStyle
    {
        QRgb foreground;
        bool lit;
        QString opening;
    };
    std::optional<SpanStyle> span_style;
    for (qint64 paragraph = layout->paragraph_at(begin); paragraph < layout->paragraph_count(); ++paragraph) {
        const qint64 start = paragraph_start(paragraph);
        if (start > end)
            break;
        const qint64 from = std::max(begin, start);
        const qint64 to = std::min(end, start + layout->paragraph_length(paragraph));
        // An empty paragraph is marked as one, or a reader of the HTML
        // would take its line break for a space.
        html += QLatin1String(from == to ? "<p style=\"-qt-paragraph-type:empty; margin:0px; white-space:pre-wrap;\">"
                                         : "<p style=\"margin:0px; white-space:pre-wrap;\">");
        const QString characters = layout->paragraph_part(paragraph, from - start, to - start);
        // Runs of one foreground and one background each become a span.
        qint64 run_start = from;
        while (run_start < to) {
            while (next_highlight != highlighted.end() && next_highlight->second <= run_start)
                ++next_highlight;
            const bool lit = next_highlight != highlighted.end() && next_highlight->first <= run_start;
            const qint64 colours_end = lit ? next_highlight->second
                                           : next_highlight != highlighted.end() ? next_highlight->first : to;
            const auto [foreground, run_end] = layout->colour_run(paragraph, run_start - start, std::min(to, colours_end) - start);
            const QRgb foreground_key = foreground.isValid() ? foreground.rgba() : 0;
            if (!span_style.has_value() || span_style->foreground != foreground_key || span_style->lit != lit) {
                QString style;
                if (foreground.isValid())
                    style += QStringLiteral(" color:%1;").arg(foreground.name());
                if (lit)
                    style += QStringLiteral(" background-color:%1;").arg(highlight_colour.name());
                span_style = SpanStyle{foreground_key, lit,
                                       style.isEmpty() ? QString() : QLatin1String("<span style=\"") + style + QLatin1String("\">")};
            }
            html += span_style->opening;
            for (qint64 offset = run_start - from; offset < run_end + start - from; ++offset) {
                const QChar character = characters[int(offset)];
                switch (character.unicode()) {
                case '<': html += QLatin1String("&lt;"); break;
                case '>': html += QLatin1String("&gt;"); break;
                case '&': html += QLatin1String("&amp;"); break;
                case '"': html += QLatin1String("&quot;"); break;
                case QChar::LineSeparator: html += QLatin1String("<br />"); break;
                default: html += character;
                }
            }
            if (!span_style->opening.isEmpty())
                html += QLatin1String("</span>");
            run_start = run_end + start;
        }
        if (from == to)
            html += QLatin1String("<br />");
        html += QLatin1String("</p>");
    }
    html += QLatin1String("<!--EndFragment--></body></html>");
    return html;
}

void LogView::copy() const
{
    copy_selection_to(QClipboard::Clipboard);
}

// A text edit's word rules, applied to a window around the position: enough
// to find a word in a paragraph of any length.
std::pair<qint64, qint64> LogView::word_at(qint64 position, WordEdge edge) const
{
    const qint64 paragraph = paragraph_at(position);
    const qint64 start = paragraph_start(paragraph);
    const qint64 offset = position - start;
    constexpr qint64 reach = 256;
    const qint64 window_start = std::max<qint64>(0, offset - reach);
    QTextDocument window;
    window.setPlainText(layout->paragraph_part(paragraph, window_start, window_start + 2 * reach).replace(QChar::LineSeparator, QChar::Nbsp));
    QTextCursor cursor(&window);
    cursor.setPosition(int(std::min<qint64>(offset - window_start, window.characterCount() - 1)));
    if (edge == WordEdge::under_cursor) {
        cursor.select(QTextCursor::WordUnderCursor);
        return {start + window_start + cursor.selectionStart(), start + window_start + cursor.selectionEnd()};
    }
    cursor.movePosition(QTextCursor::StartOfWord);
    const qint64 begin = cursor.position();
    cursor.movePosition(QTextCursor::EndOfWord);
    return {start + window_start + begin, start + window_start + cursor.position()};
}

void LogView::select_paragraph_at(qint64 position)
{
    const qint64 paragraph = paragraph_at(position);
    const qint64 start = paragraph_start(paragraph);
    // With its break, as a text edit selects a paragraph.
    select(start, std::min(end_position(), start + layout->paragraph_length(paragraph) + 1));
}

// ---- search -------------------------------------------------------------------

qint64 LogView::highlight_occurrences(const QString &term)
{
    if (!start_search(term) && journal_search) {
        journal_search->wait();
        take_journal_findings(false);
    }
    search->run(*layout, QDeadlineTimer(QDeadlineTimer::Forever));
    search_timer.stop();
    viewport()->update();
    return search->last_paragraph();
}

bool LogView::start_search(const QString &term)
{
    layout->reset_colours();
    journal_search.reset();
    search_timer.stop();
    bool done = false;
    if (search_journal(term, done))
        return done;
    search->start(*layout, term);
    viewport()->update();
    if (search->run(*layout, QDeadlineTimer(slice_milliseconds)))
        return true;
    search_timer.start(0);
    return false;
}

bool LogView::search_running() const
{
    return search->running();
}

qint64 LogView::last_found_paragraph() const
{
    return search->last_paragraph();
}

// ---- scrolling ----------------------------------------------------------------

qint64 LogView::document_height() const
{
    return 2 * document_margin + layout->content_height();
}

qint64 LogView::scroll_offset_limit() const
{
    return std::max<qint64>(0, document_height() - viewport()->height());
}

// A scroll bar holds an int of pixels, some 126 million lines: beyond that
// its range stands for the whole height, each of its steps for several
// pixels, and the exact offset set last is kept while the bar stays there.
int LogView::bar_value_of(qint64 offset) const
{
    const qint64 limit = scroll_offset_limit();
    if (limit <= mapped_bar_range)
        return int(std::clamp<qint64>(offset, 0, limit));
    return int(std::clamp<qint64>(qint64(double(offset) * double(mapped_bar_range) / double(limit) + 0.5), 0, mapped_bar_range));
}

qint64 LogView::offset_of_bar_value(int value) const
{
    const qint64 limit = scroll_offset_limit();
    if (limit <= mapped_bar_range)
        return value;
    return std::clamp<qint64>(qint64(double(value) * double(limit) / double(mapped_bar_range) + 0.5), 0, limit);
}

void LogView::set_scroll_bar_range_limit(int limit)
{
    mapped_bar_range = std::max(1, limit);
    update_scroll_range();
}

qint64 LogView::scroll_offset() const
{
    const int value = verticalScrollBar()->value();
    if (exact_offset >= 0 && bar_value_of(exact_offset) == value)
        return std::min(exact_offset, scroll_offset_limit());
    return offset_of_bar_value(value);
}

void LogView::set_scroll_offset(qint64 offset)
{
    offset = std::clamp<qint64>(offset, 0, scroll_offset_limit());
    const qint64 before = scroll_offset();
    exact_offset = offset;
    verticalScrollBar()->setValue(bar_value_of(offset));
    // The bar may stay on its value while the offset moves within it.
    if (scroll_offset() != before)
        viewport()->update();
}

void LogView::update_scroll_range()
{
    QScrollBar *bar = verticalScrollBar();
    const qint64 limit = scroll_offset_limit();
    // Pixels per value of the bar: 1 unless the log is taller than it holds.
    const double scale = limit <= mapped_bar_range ? 1.0 : double(limit) / double(mapped_bar_range);
    bar->setPageStep(std::max(1, int(viewport()->height() / scale)));
    // A text edit's step for arrows and the wheel, whatever the font.
    bar->setSingleStep(std::max(1, int(20 / scale)));
    bar->setRange(0, int(std::min<qint64>(limit, mapped_bar_range)));
}

qint64 LogView::ensure_line_visible(qint64 line, qint64 value) const
{
    const qint64 top = document_margin + layout->line_y(line);
    const qint64 bottom = top + layout->line_height_of(line);
    const int height = viewport()->height();
    qint64 target = value;
    if (bottom > qint64(value) + height)
        target = bottom - height;
    else if (top < value)
        target = top;
    return std::clamp<qint64>(target, 0, scroll_offset_limit());
}

qint64 LogView::line_count() const
{
    return layout->total_lines();
}

qint64 LogView::line_of_position(qint64 position) const
{
    return layout->line_of_position(std::clamp<qint64>(position, 0, end_position()));
}

qint64 LogView::line_start_position(qint64 line) const
{
    return layout->line_start_position(std::clamp<qint64>(line, 0, layout->total_lines() - 1));
}

void LogView::scroll_to_position(qint64 position)
{
    set_scroll_offset(ensure_line_visible(line_of_position(position), scroll_offset()));
}

QRect LogView::cursor_rect() const
{
    return cursor_rect(caret);
}

QRect LogView::cursor_rect(qint64 position) const
{
    position = std::clamp<qint64>(position, 0, end_position());
    const qint64 line = layout->line_of_position(position);
    const qint64 paragraph = layout->paragraph_at_line(line);
    const qreal x = layout->x_in_line(paragraph, line - layout->first_line(paragraph), position);
    const qint64 top = document_margin + layout->line_y(line) - scroll_offset();
    return QRect(qRound(document_margin + x), int(std::clamp<qint64>(top, INT_MIN / 2, INT_MAX / 2)), 1, layout->line_height_of(line));
}

void LogView::scrollContentsBy(int, int)
{
    viewport()->update();
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    catch_up_layout();
}

void LogView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    measure_tab_stops();
    if (!shown_before) {
        shown_before = true;
        pending_autoscroll = caret;
    }
    catch_up_layout();
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        layout->set_font(font());
        measure_tab_stops();
        catch_up_layout();
    }
}

// ---- painting -------------------------------------------------------------------

std::vector<std::pair<qint64, qint64>> LogView::highlights_between(qint64 begin, qint64 end) const
{
    return search->ranges(*layout, begin, end);
}

void LogView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const qint64 value = scroll_offset();
    const int height = viewport()->height();
    const qint64 lines = layout->total_lines();
    const qint64 first = layout->line_at_y(qint64(value) - document_margin);
    const qint64 last = std::min<qint64>(lines, layout->line_at_y(qint64(value) - document_margin + height) + 1);
    if (first >= last)
        return;

    const QPalette colours = palette();
    LogLayout::Marks marks;
    marks.palette = &colours;
    marks.highlight_colour = highlight_colour;
    marks.selection = {std::min(caret, anchor), std::max(caret, anchor)};
    const qint64 first_paragraph = layout->paragraph_at_line(first);
    // Only the lines drawn: a paragraph may be megabytes long.
    const qint64 end = last < lines ? layout->line_start_position(last) : end_position();
    marks.highlights = highlights_between(layout->line_start_position(first), end);

    qint64 paragraph = first_paragraph;
    for (qint64 line = first; line < last; ++line) {
        while (paragraph + 1 < layout->paragraph_count() && layout->first_line(paragraph + 1) <= line)
            ++paragraph;
        const qint64 top = document_margin + layout->line_y(line) - value;
        layout->paint_line(painter, paragraph, line - layout->first_line(paragraph), QPointF(document_margin, qreal(top)), marks);
    }
}

// ---- receive times -------------------------------------------------------------------

QString LogView::receive_time_text(const QPoint &viewport_point) const
{
    if (!journal_of_session || end_position() == 0)
        return QString();
    // Past the last line there is no chunk to speak of.
    const qint64 document_y = qint64(viewport_point.y()) + scroll_offset() - document_margin;
    if (document_y < 0 || document_y >= layout->content_height())
        return QString();
    qint64 position = position_at(viewport_point);
    // The caret place after a line's last character belongs to that character.
    if (position > 0 && position == paragraph_start(paragraph_at(position)) + layout->paragraph_length(paragraph_at(position))
        && layout->paragraph_length(paragraph_at(position)) > 0)
        --position;
    const qint64 chunk = layout->chunk_at(position);
    if (chunk < 0 || chunk >= journal_of_session->chunk_count() || chunk < journal_of_session->first_kept_chunk())
        return QString();
    return QStringLiteral("Received ") + QString::fromLatin1(utc_time_text(journal_of_session->received_ms(chunk)));
}

bool LogView::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const QString text = receive_time_text(help->pos());
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, viewport());
    return true;
}

// ---- mouse and keys ---------------------------------------------------------------

// Hit as a text document hits: the paragraph whose box reaches down to the
// point (its bottom edge included), then the first of its lines whose box
// does; below its last line, the end of the paragraph.
qint64 LogView::position_at(const QPoint &viewport_point) const
{
    const qint64 document_y = qint64(viewport_point.y()) + scroll_offset() - document_margin;
    const qint64 paragraph = layout->last_paragraph_where([&](qint64 index) { return layout->line_y(layout->first_line(index)) < document_y; });
    const qint64 first = layout->first_line(paragraph);
    const qint64 lines = (paragraph + 1 < layout->paragraph_count() ? layout->first_line(paragraph + 1) : layout->total_lines()) - first;
    // Past every line whose bottom is above the point (`lines` when all are).
    const qint64 line = ParagraphStore::last_where(lines + 1, [&](qint64 passed) {
        return passed == 0 || layout->line_y(first + passed - 1) + layout->line_height_of(first + passed - 1) <= document_y;
    });
    if (line >= lines)
        return paragraph_start(paragraph) + layout->paragraph_length(paragraph);
    return layout->position_in_line(paragraph, line, viewport_point.x() - document_margin);
}

void LogView::drag_to(const QPoint &viewport_point)
{
    drag_point = viewport_point;
    const qint64 position = position_at(viewport_point);
    if (dragged_word.first >= 0) {
        // As a text edit extends a double-clicked word: to the nearer edge
        // of the word under the mouse, while the mouse is over that word.
        if (position >= dragged_word.first && position <= dragged_word.second) {
            select(dragged_word.first, dragged_word.second);
        } else {
            const auto [word_begin, word_end] = word_at(position, WordEdge::around);
            const qreal x = viewport_point.x();
            const qreal begin_x = cursor_rect(word_begin).x();
            const qreal end_x = cursor_rect(word_end).x();
            if (word_end > word_begin && layout->line_of_position(word_begin) == layout->line_of_position(word_end)
                && x >= begin_x && x <= end_x) {
                const qint64 anchor_edge = position < dragged_word.first ? dragged_word.second : dragged_word.first;
                select(anchor_edge, x - begin_x < end_x - x ? word_begin : word_end);
            }
        }
    } else {
        set_caret(position, true);
    }
    const bool outside = viewport_point.y() < 0 || viewport_point.y() >= viewport()->height();
    if (outside && !drag_scroll_timer.isActive())
        drag_scroll_timer.start();
    else if (!outside)
        drag_scroll_timer.stop();
}

void LogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    dragging = true;
    drag_point = event->pos();
    if (triple_click_timer.isActive()
        && (event->pos() - double_click_point).manhattanLength() < QApplication::startDragDistance()) {
        triple_click_timer.stop();
        dragged_word = {-1, -1};
        select_paragraph_at(position_at(event->pos()));
        return;
    }
    dragged_word = {-1, -1};
    set_caret(position_at(event->pos()), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging && (event->buttons() & Qt::LeftButton))
        drag_to(event->pos());
}

void LogView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !dragging)
        return;
    dragging = false;
    drag_scroll_timer.stop();
    offer_selection();
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    double_click_point = event->pos();
    triple_click_timer.start(QApplication::doubleClickInterval());
    dragged_word = word_at(position_at(event->pos()), WordEdge::under_cursor);
    select(dragged_word.first, dragged_word.second);
    offer_selection();
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    // What a read-only text edit does with keys: copy and select all, page
    // with Space, go to the top or bottom with a plain Home or End, and
    // leave the rest to the scroll area (arrows and page keys).
    QScrollBar *bar = verticalScrollBar();
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        select_all();
    } else if (event->key() == Qt::Key_Space) {
        bar->triggerAction(event->modifiers() & Qt::ShiftModifier ? QAbstractSlider::SliderPageStepSub
                                                                  : QAbstractSlider::SliderPageStepAdd);
    } else if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier) {
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event->key() == Qt::Key_End && event->modifiers() == Qt::NoModifier) {
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Ctrl and the wheel zoom, as in a read-only text edit.
void LogView::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    const float steps = event->angleDelta().y() / 120.f;
    if (steps == 0.f)
        return;
    QFont zoomed = font();
    const float size = float(zoomed.pointSizeF()) + steps;
    if (size <= 0)
        return;
    zoomed.setPointSizeF(size);
    setFont(zoomed);
}

// The menu of a read-only text edit, in its words so Qt's translations apply.
void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    const auto shortcut = [](QKeySequence::StandardKey key) {
        if (QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus))
            return QString();
        return QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
    };
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copy_action = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy") + shortcut(QKeySequence::Copy),
                                           this, &LogView::copy);
    copy_action->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    copy_action->setObjectName(QStringLiteral("edit-copy"));
    copy_action->setEnabled(has_selection());
    menu->addSeparator();
    QAction *select_all_action = menu->addAction(
        QCoreApplication::translate("QWidgetTextControl", "Select All") + shortcut(QKeySequence::SelectAll), this,
        &LogView::select_all);
    select_all_action->setIcon(QIcon::fromTheme(QStringLiteral("edit-select-all")));
    select_all_action->setObjectName(QStringLiteral("select-all"));
    select_all_action->setEnabled(end_position() > 0);
    menu->addSeparator();
    // Whatever was received since the last Clear can be saved, even when
    // none of it shows as text.
    const bool received = journal_of_session && journal_of_session->chunk_count() > first_shown_chunk;
    QAction *save_as_action = menu->addAction(QStringLiteral("Save As\u2026"), this, &LogView::save_as_requested);
    save_as_action->setObjectName(QStringLiteral("save-as"));
    save_as_action->setEnabled(received);
    QAction *save_raw_action =
        menu->addAction(QStringLiteral("Save Raw Bytes\u2026"), this, &LogView::save_raw_bytes_requested);
    save_raw_action->setObjectName(QStringLiteral("save-raw-bytes"));
    save_raw_action->setEnabled(received);
    menu->popup(event->globalPos());
}
