#include "logs/log_view.h"

#include "journal/chunk_source.h"
#include "logs/hex_log_layout.h"
#include "logs/log_clipboard.h"
#include "logs/log_accessible.h"
#include "logs/journal_search.h"
#include "logs/log_search.h"
#include "logs/match_stepper.h"
#include "logs/paragraph_store.h"
#include "logs/receive_time_tip.h"
#include "logs/tab_stops.h"
#include "logs/text_log_layout.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QToolTip>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <optional>


LogView::LogView(Kind kind, QWidget *parent)
    : QAbstractScrollArea(parent),
      log_kind(kind),
      layout(kind == Kind::text ? std::unique_ptr<LogLayout>(std::make_unique<TextLogLayout>())
                                : std::unique_ptr<LogLayout>(std::make_unique<HexLogLayout>()))
{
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
    set_up_stepping();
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
    refill_timer.setSingleShot(true);
    refill_timer.setInterval(0);
    connect(&refill_timer, &QTimer::timeout, this, &LogView::refill_slice);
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
        settled_autoscroll = -1;
        kept_in_view = -1;
        scroll_mapping.forget_exact();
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
    // Held at 1 or more, so that a viewport narrower than its two margins still gives a positive
    // width to wrap to.
    return std::max<qreal>(1, viewport()->width() - 2 * document_margin);
}

int LogView::line_height() const
{
    return layout->line_height();
}

bool LogView::layout_complete() const
{
    return layout->lines().wrapped();
}

void LogView::set_tab_stop_distance(qreal distance)
{
    // The distance is kept as it was asked for, because measure_tab_stops() derives the layout's
    // own distance from it again on a font change and on each show.
    tab_distance = distance;
    if (measure_tab_stops())
        catch_up_layout();
}

void LogView::set_printable_characters(bool shown)
{
    if (!layout->set_printable_characters(shown))
        return;
    catch_up_layout();
    viewport()->update();
}

// A text edit's document lays out on its viewport, which scales tab stops by
// the screen's resolution against the one fonts are made for; a text layout
// on its own scales by the font's. The layouts are given the distance that
// puts their tab stops where the text edit's are.
bool LogView::measure_tab_stops()
{
    // A negative result, or one already in force, changes nothing and returns false, which spares
    // set_tab_stop_distance() a needless layout pass.
    const qreal distance = layout_tab_distance(font(), tab_distance, viewport());
    if (distance < 0 || distance == layout->tab_stop_distance())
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
        // Estimated heights count too: the range must follow them, or offsets set while hidden
        // would be held to the old range.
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
    const qint64 top_position = layout->line_start_position(std::min(top_line, layout->lines().total_lines() - 1));
    const auto kept_line_y = [this] { return document_margin + layout->line_y(line_of_position(kept_in_view)); };
    const qint64 kept_height = kept_in_view >= 0 ? kept_line_y() - value : -1;
    const bool keep_place = kept_height >= 0 && kept_height < viewport()->height();

    const bool done = layout->wrap_more(QDeadlineTimer(slice_milliseconds));
    update_scroll_range();
    if (done && pending_autoscroll >= 0) {
        // The position was the end of the log then, on its last line; text
        // that came after may have made it the start of a line below.
        const bool inside_paragraph = pending_autoscroll > paragraph_start(paragraph_at(pending_autoscroll));
        // Autoscroll puts that line at the bottom, wherever the estimates
        // took the view meanwhile.
        set_scroll_offset(ensure_line_visible(layout->line_of_position(pending_autoscroll - (inside_paragraph ? 1 : 0)), 0));
        settled_autoscroll = pending_autoscroll;
        pending_autoscroll = -1;
    } else if (done && !wrapping_in_slices) {
        // Wrapped at once: the value stays, as in a text edit.
    } else if (keep_place) {
        set_scroll_offset(kept_line_y() - kept_height);
    } else if (showing_end) {
        set_scroll_offset(scroll_offset_limit());
    } else if (value > document_margin) {
        set_scroll_offset(document_margin + layout->line_y(layout->line_of_position(top_position)) + into_line);
    }
    viewport()->update();
    wrapping_in_slices = !done;
    if (done)
        kept_in_view = -1;
    else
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
    if (refilling() && first_number >= 0) {
        // The journal holds these too: they are read back in turn.
        refill_end = std::max(refill_end, first_number + count);
        next_chunk_number = refill_end;
        refill_shows_end = refill_shows_end || autoscroll;
        return;
    }
    const bool in_view = isVisible();
    qint64 value = scroll_offset();
    settled_autoscroll = -1;
    for (int index = 0; index < count; ++index) {
        // Each chunk first shows the end of the log as it is before the chunk.
        if (autoscroll) {
            if (in_view)
                value = ensure_line_visible(layout->lines().total_lines() - 1, value);
            if (!in_view || !layout->lines().wrapped())
                pending_autoscroll = layout->end_position();
        }
        const qint64 number = first_number >= 0 ? first_number + index : -1;
        if (number >= 0)
            layout->begin_chunk(number);
        append_one(index, number);
    }
    if (first_number >= 0)
        next_chunk_number = first_number + count;
    caret = anchor = end_position();
    report_caret();
    update_scroll_range();
    set_scroll_offset(value);
    viewport()->update();
    if (in_view && !layout->lines().wrapped() && !wrap_timer.isActive())
        wrap_timer.start();
}

void LogView::append_chunks(const ChunkSpan &chunks, bool autoscroll, qint64 first_number, qint64 received_ms)
{
    const bool in_view = isVisible();
    ChunkRecord record;
    const qint64 batch_ms = received_ms >= 0 ? received_ms : QDateTime::currentMSecsSinceEpoch();
    record.ms = batch_ms;
    append_batch(chunks.size(), autoscroll, first_number, [&](int index, qint64 number) {
        record.number = number;
        record.data = chunks.data(index);
        record.size = chunks.chunk_size(index);
        // As the journal keeps it: a block read back shows what this did.
        record.us = chunks.received_us(index, batch_ms);
        layout->append(record, in_view);
    });
}

void LogView::append_note(const ChunkRecord &record, bool autoscroll)
{
    if (refilling()) {
        refill_end = std::max(refill_end, record.number + 1);
        next_chunk_number = refill_end;
        return;
    }
    if (!layout->shows_notes_at(record.number)) {
        // Nothing shown: the caret, a selection and the view stay as they are.
        layout->begin_chunk(record.number);
        layout->append(record, false);
        next_chunk_number = record.number + 1;
        return;
    }
    // A large note (a file sent a mebibyte at a time) is wrapped by the
    // slices that follow, as received data of that size would be, instead
    // of all at once: a mebibyte of text in many scripts takes half a
    // second to lay out.
    constexpr qint64 wrapped_at_once_bytes = 16 * 1024;
    const bool wrap_now = isVisible() && record.size <= wrapped_at_once_bytes;
    append_batch(1, autoscroll, record.number, [&](int, qint64) { layout->append(record, wrap_now); });
}

const DecorationTimeline &LogView::decoration_timeline() const
{
    return layout->decoration_timeline();
}

void LogView::set_decorations(LogDecorations shown)
{
    // The choice applies from the next chunk on, or from chunk 0 while nothing is numbered.
    // Earlier chunks are not passed to the layout again.
    shown_decorations = shown;
    layout->set_decorations_from(std::max<qint64>(next_chunk_number, 0), shown);
}

void LogView::set_line_rules(std::shared_ptr<const LineRules> rules)
{
    layout->set_line_rules_from(std::max<qint64>(next_chunk_number, 0), std::move(rules));
}

void LogView::set_rule_match_handler(std::function<void(const LineRule &, QStringView)> on_match)
{
    layout->set_rule_match_handler(std::move(on_match));
}

void LogView::set_journal(std::shared_ptr<const ChunkSource> session_journal)
{
    journal_of_session = std::move(session_journal);
    if (!journal_of_session)
        return;
    // What the journal already holds counts as not shown: numbering continues after it, and the
    // first shown chunk and byte lie at its end. A null journal leaves the numbering and the
    // layout's reader as they were.
    next_chunk_number = journal_of_session->chunk_count();
    first_shown_chunk = next_chunk_number;
    first_shown_byte = journal_of_session->byte_count();
    // The reader captures its own share of the journal, which keeps it alive for as long as the
    // reader exists, even after journal_of_session is replaced.
    layout->set_chunk_reader([journal = journal_of_session](qint64 first, qint64 end, const LogStore::ChunkVisitor &visit) {
        journal->read_records(first, end, visit);
    });
}

void LogView::set_chunk_reader(std::function<void(qint64, qint64, const std::function<bool(const ChunkRecord &)> &)> reader)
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

// The log keeps what the journal still holds: it is built again from the
// journal's first kept chunk, in slices, as a log read back from it is.
qint64 LogView::drop_chunks_before(qint64 number)
{
    if (first_shown_chunk >= number || !journal_of_session || next_chunk_number < 0)
        return 0;
    const qint64 next = next_chunk_number;
    const qint64 first_byte_before = first_shown_byte;
    const bool showed_end = refill_shows_end || scroll_offset() == scroll_offset_limit();
    clear();
    first_shown_chunk = std::min(number, next);
    first_shown_byte = journal_of_session->chunk_start_byte(first_shown_chunk);
    next_chunk_number = next;
    refill_next = first_shown_chunk;
    refill_end = next;
    refill_shows_end = showed_end;
    if (refilling())
        refill_timer.start();
    return first_shown_byte - first_byte_before;
}

void LogView::refill_slice()
{
    if (!refilling() || !journal_of_session)
        return;
    // Half a slice: both logs rebuild in the same turns of the event loop.
    const QDeadlineTimer deadline(slice_milliseconds / 2);
    const qint64 first = refill_next;
    journal_of_session->read_records(first, refill_end, [&](const ChunkRecord &record) {
        layout->begin_chunk(record.number);
        layout->append(record, false);
        refill_next = record.number + 1;
        return !deadline.hasExpired();
    });
    // Records the journal let go of meanwhile read as nothing.
    if (refill_next == first)
        refill_next = refill_end;
    if (refilling()) {
        update_scroll_range();
        viewport()->update();
        refill_timer.start();
        return;
    }
    caret = anchor = end_position();
    report_caret();
    if (refill_shows_end)
        pending_autoscroll = end_position();
    refill_shows_end = false;
    update_scroll_range();
    if (pending_autoscroll >= 0 && !isVisible())
        set_scroll_offset(scroll_offset_limit());
    catch_up_layout();
    viewport()->update();
}

void LogView::clear()
{
    first_shown_chunk = journal_of_session ? journal_of_session->chunk_count() : 0;
    first_shown_byte = journal_of_session ? journal_of_session->byte_count() : 0;
    layout->clear();
    journal_search.reset();
    search->clear();
    search_timer.stop();
    stepper->forget();
    step_timer.stop();
    caret = anchor = 0;
    pending_autoscroll = settled_autoscroll = kept_in_view = -1;
    refill_next = refill_end = 0;
    refill_shows_end = false;
    refill_timer.stop();
    dragging = false;
    drag_scroll_timer.stop();
    update_scroll_range();
    viewport()->update();
}

// ---- positions ----------------------------------------------------------------

qint64 LogView::paragraph_count() const
{
    return layout->lines().count();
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
    if (paragraph < 0 || paragraph >= layout->lines().count())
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
    return highlights_between(position, position + 1).empty() ? QColor() : search_highlight_colour();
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
    const qint64 lines = layout->lines().total_lines();
    const qint64 first = layout->line_at_y(qint64(value) - document_margin);
    const qint64 last = std::min<qint64>(lines, layout->line_at_y(qint64(value) - document_margin + height) + 1);
    draw_frame_edges(painter, viewport()->pos());
    if (first >= last)
        return;

    const QPalette colours = palette();
    LogLayout::Marks marks;
    marks.palette = &colours;
    marks.highlight_colour = search_highlight_colour();
    marks.selection = {std::min(caret, anchor), std::max(caret, anchor)};
    const qint64 first_paragraph = layout->lines().paragraph_at_line(first);
    // Only the lines drawn: a paragraph may be megabytes long.
    const qint64 end = last < lines ? layout->line_start_position(last) : end_position();
    marks.highlights = highlights_between(layout->line_start_position(first), end);

    qint64 paragraph = first_paragraph;
    for (qint64 line = first; line < last; ++line) {
        while (paragraph + 1 < layout->lines().count() && layout->lines().first_line(paragraph + 1) <= line)
            ++paragraph;
        const qint64 top = document_margin + layout->line_y(line) - value;
        layout->paint_line(painter, paragraph, line - layout->lines().first_line(paragraph), QPointF(document_margin, qreal(top)), marks);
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
    // An empty paragraph is left out of the step back, as its position has no character before it
    // in the same paragraph.
    qint64 position = position_at(viewport_point);
    // The caret place after a line's last character belongs to that character.
    if (position > 0 && position == paragraph_start(paragraph_at(position)) + layout->paragraph_length(paragraph_at(position))
        && layout->paragraph_length(paragraph_at(position)) > 0)
        --position;
    return receive_time_tip(journal_of_session.get(), layout->chunk_at(position));
}

bool LogView::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const QString text = receive_time_text(help->pos());
    // Hiding the tip keeps an earlier one from lingering when the pointer moves to a place without
    // a receive time.
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, viewport());
    return true;
}
