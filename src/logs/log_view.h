#pragma once

#include "journal/journal_reader.h"
#include "logs/log_decorations.h"
#include "logs/scroll_mapping.h"
#include "text/chunk_span.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QClipboard>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringView>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class ChunkSource;
class LineRules;
struct LineRule;
class LogLayout;
class JournalSearch;
class LogSearch;
class MatchStepper;
class QPainter;

// A read-only log of received data: the text log (decoded text, a paragraph
// per line) or the hex log (a paragraph per chunk, its bytes as two hex
// digits with a TAB between them, alternating black and gray).
//
// It behaves as a read-only QTextEdit with the default settings would for
// what the window does with it: positions count characters with one for each
// paragraph break, lines wrap at the view's width, and the user can select
// and copy. Unlike a QTextEdit it keeps only the received text and where its
// lines wrap, and lays out just the lines on screen, so appending never slows
// down; with the session's journal it keeps in memory only a summary per
// block of a few thousand lines and reads the rest back when it is needed,
// so a log of gigabytes costs some megabytes.
//
// The view scrolls, draws, selects and handles input; what the content is
// and where it wraps is the business of its layout (text or hex).
class LogView : public QAbstractScrollArea, public JournalReader
{
    Q_OBJECT

public:
    enum class Kind { text, hex };

    explicit LogView(Kind kind, QWidget *parent = nullptr);
    ~LogView() override;

    Kind kind() const { return log_kind; }

    // The session's journal of received chunks, and the first of them this
    // log shows: the chunks before it were received before its last Clear.
    // The log reads back what it shows from the journal, which holds every
    // chunk appended from now on, numbered in the order the log gets them.
    // The log holds the journal for as long as it reads from it.
    void set_journal(std::shared_ptr<const ChunkSource> session_journal);
    qint64 first_chunk() const override { return first_shown_chunk; }
    // Being built again from the journal after it let go of its oldest chunks.
    bool rebuilding() const { return refilling(); }

    // Append chunks as one chunk at a time would: each moves the caret to
    // the end, dropping any selection; with autoscroll the view first moves
    // to show the end of the log, without it the view stays where it was.
    // The text log decodes each chunk by the receive rule and breaks lines
    // at LF, CR, CR LF within one chunk and U+2029; the hex log shows each
    // chunk as a line of hex pairs. The chunks are journal chunks
    // `first_number` on (by default the last ones the journal holds, when
    // there is one), received at `received_ms` (by default now).
    void append_chunks(const ChunkSpan &chunks, bool autoscroll, qint64 first_number = -1, qint64 received_ms = -1);
    void append_chunks(const QList<QByteArray> &chunks, bool autoscroll, qint64 first_number = -1)
    {
        append_chunks(ChunkSpan(chunks), autoscroll, first_number);
    }
    // A journal record of what was sent or of a link event: shown, as a
    // paragraph of its own, while sent data are shown.
    void append_note(const ChunkRecord &record, bool autoscroll);
    // What the log shows besides received data, from the next record on:
    // what it shows already keeps its look.
    void set_decorations(LogDecorations shown);
    LogDecorations decorations() const { return shown_decorations; }
    // When the log's decorations were switched, and which records are notes.
    const DecorationTimeline &decoration_timeline() const;
    // The text log's rules, from the next record on: each complete line
    // they match is drawn in the colour of the first of them that has one,
    // and `on_match` is told of each one that acts (see RuleColours).
    void set_line_rules(std::shared_ptr<const LineRules> rules);
    void set_rule_match_handler(std::function<void(const LineRule &rule, QStringView line)> on_match);
    void clear();
    // The log lets go of what it shows from the chunks before `number`,
    // starting over with the next chunk it is given.
    qint64 drop_chunks_before(qint64 number) override;

    // Where the log reads back what it shows: the chunks it received from
    // now on need not stay in memory.
    void set_chunk_reader(std::function<void(qint64 first, qint64 end,
                                             const std::function<bool(const ChunkRecord &record)> &visit)> reader);
    // Smaller blocks of paragraphs (and fewer of them cached) than the log's
    // own: a test crosses many blocks with little data.
    void set_block_limits(qint64 units, qint64 paragraphs, int cached_blocks);
    // The journal chunk the character at `position` came from, -1 if unknown.
    qint64 chunk_at(qint64 position) const;

    qint64 paragraph_count() const;
    QString paragraph_text(qint64 paragraph) const;
    QString to_plain_text() const;
    // The characters between two positions as the plain text has them.
    QString text_between(qint64 begin, qint64 end) const;
    qint64 end_position() const;
    qint64 paragraph_at(qint64 position) const;
    qint64 paragraph_start(qint64 paragraph) const;

    // The colours a character is drawn with; an invalid colour means the
    // log's default (the palette's text colour, no background).
    QColor foreground_at(qint64 position) const;
    QColor background_at(qint64 position) const;

    qint64 cursor_position() const { return caret; }
    qint64 anchor_position() const { return anchor; }
    bool has_selection() const { return caret != anchor; }
    QString selected_text() const;
    // Moves the caret, dropping the selection, and scrolls it into view.
    void set_cursor_position(qint64 position);
    void select(qint64 anchor_position, qint64 cursor_position);
    void select_all();
    void copy() const;

    // Drops every highlight and, in the hex log, the colours of the lines
    // present now; then highlights every occurrence of the term, ignoring
    // letter case and never overlapping, within single paragraphs. Returns
    // the paragraph of the last occurrence, or -1.
    qint64 highlight_occurrences(const QString &term);
    // The same a slice at a time, so a log of gigabytes never holds up the
    // window: true if it is done at once, else search_finished tells when.
    // Occurrences show as the search reaches them.
    bool start_search(const QString &term);
    bool search_running() const;
    qint64 last_found_paragraph() const;
    // Where the last occurrence found starts (in a paragraph of more than
    // 256 K characters, its start when the occurrence lies further back than
    // that from its end), or -1.
    qint64 last_found_position() const;

    // The occurrences the search found (so far, while it runs).
    qint64 found_count() const;
    // Selects the next (or previous) occurrence after the one shown, round
    // past the end (or the start), and scrolls it into view; the first step
    // after a search starts from its last occurrence. A far one is sought a
    // slice at a time: match_shown tells when it is shown. Nothing happens
    // while the search runs or when it found nothing.
    void step_match(bool forward);
    // The number of the occurrence shown, from 1; 0 before the first step.
    qint64 shown_match_number() const;

signals:
    void search_finished(qint64 last_paragraph);
    void match_shown(qint64 number, qint64 count);

public:

    // Whether every line is wrapped at the view's width; a log that is out of
    // view, or has just been resized, wraps a slice at a time until then.
    bool layout_complete() const;
    // Milliseconds a slice of wrapping may take; 0 wraps a single step per
    // slice, the way a slow machine does.
    void set_slice_milliseconds(int milliseconds) { slice_milliseconds = milliseconds; }

    void set_tab_stop_distance(qreal distance);
    // In the hex log, each line of pairs followed by its bytes as
    // characters, dots for the unprintable; shown only. Off by default.
    void set_printable_characters(bool shown);
    qreal tab_stop_distance() const { return tab_distance; }
    int line_height() const;
    qint64 line_count() const;
    qint64 line_of_position(qint64 position) const;
    qint64 line_start_position(qint64 line) const;
    // The view's top in pixels of the document, however tall it is, and
    // the largest it can be; the scroll bar stands for it.
    qint64 scroll_offset() const;
    void set_scroll_offset(qint64 offset);
    qint64 scroll_offset_limit() const;
    // The scroll bar's range at the most: a taller document maps onto it.
    // A test may lower it to map a log of a few thousand lines.
    void set_scroll_bar_range_limit(int limit);
    // Scrolls as little as shows the line of the position.
    void scroll_to_position(qint64 position);
    // Viewport coordinates of the caret, or of a caret at `position`.
    QRect cursor_rect() const;
    QRect cursor_rect(qint64 position) const;
    qint64 position_at(const QPoint &viewport_point) const;
    // "Received " and the receive time of the chunk shown at the point, in
    // ISO 8601 UTC with milliseconds; empty where no chunk is known.
    QString receive_time_text(const QPoint &viewport_point) const;

    static constexpr int document_margin = 4;

signals:
    // The user chose to save the log from its context menu; the window asks
    // where and writes the file.
    void save_as_requested();
    void save_raw_bytes_requested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    // A tooltip over a line tells when the chunk it came from was received.
    bool viewportEvent(QEvent *event) override;
    // Draws the frame's sides again where a fractional scale loses them.
    bool event(QEvent *event) override;

private:
    qreal available_width() const;
    // At a fractional scale the style's one-pixel frame falls between device
    // pixels: a side may be clipped away, or covered by the viewport. Each
    // side is drawn again on the outermost device pixels wholly inside the
    // frame, by the frame itself and by the viewport, whose painter
    // `painter` is, `origin` being its place in the frame.
    void draw_frame_edges(QPainter &painter, const QPoint &origin) const;
    // Gives the layout the tab stop distance a text edit's document uses on
    // this view's screen; true if it changed.
    bool measure_tab_stops();
    void catch_up_layout();
    // Wraps for a short while, keeping the line at the top where it is, and
    // comes back for more until all is wrapped.
    void wrap_slice();
    template <typename AppendOne>
    void append_batch(int count, bool autoscroll, qint64 first_number, AppendOne append_one);

    qint64 document_height() const;
    void update_scroll_range();
    qint64 ensure_line_visible(qint64 line, qint64 value) const;
    std::vector<std::pair<qint64, qint64>> highlights_between(qint64 begin, qint64 end) const;

    void set_caret(qint64 position, bool keep_anchor);
    // The word a text edit selects at a position, or the edges of the word
    // it would move to from there.
    enum class WordEdge { under_cursor, around };
    std::pair<qint64, qint64> word_at(qint64 position, WordEdge edge) const;
    void select_paragraph_at(qint64 position);
    // The mouse selection goes to the X11 selection clipboard, as a text
    // edit's does.
    void offer_selection() const;
    void copy_selection_to(QClipboard::Mode mode) const;
    // Tells screen readers where the caret and selection are now.
    void report_caret() const;
    void drag_to(const QPoint &viewport_point);

    const Kind log_kind;
    std::shared_ptr<const ChunkSource> journal_of_session;
    qint64 first_shown_chunk = 0;
    // Received bytes before that chunk.
    qint64 first_shown_byte = 0;
    // After the journal let go of its oldest chunks, the log is built again
    // from what it still holds, chunks refill_next .. refill_end - 1, a
    // slice at a time; chunks that arrive meanwhile are read back too.
    void refill_slice();
    bool refilling() const { return refill_next < refill_end; }
    qint64 refill_next = 0;
    qint64 refill_end = 0;
    bool refill_shows_end = false;
    QTimer refill_timer;
    qreal tab_distance = 80;
    // The kind of log's own rules: the text or the hex layout.
    std::unique_ptr<LogLayout> layout;

    std::unique_ptr<LogSearch> search;
    QTimer search_timer;
    // Searches the journal's bytes on a thread of its own; joined when it goes.
    std::unique_ptr<JournalSearch> journal_search;
    // Takes the search from the journal where the log allows it: true if
    // it did, `done` if it is over already.
    bool search_journal(const QString &term, bool &done);
    // Shows what it found so far; once it is over, says so if `announce`.
    void take_journal_findings(bool announce = true);
    std::unique_ptr<MatchStepper> stepper;
    QTimer step_timer;
    // The first step back goes on from the last match, once found.
    bool step_back_again = false;
    void set_up_stepping();
    void step_slice();
    qint64 caret = 0;
    qint64 anchor = 0;
    // Autoscroll onto estimated lines (out of view, or while wrapping
    // catches up) is settled once all is wrapped: the position whose line
    // is to be shown, or -1.
    qint64 pending_autoscroll = -1;
    // The position the last settled autoscroll showed, until the user moves
    // the view or more comes: a change of width (the scroll bar its range
    // brings narrows the log) settles it again, as a text edit scrolls only
    // once its layout has its final width. Without this, the view's end
    // depended on whether the scroll bar came before the last slice.
    qint64 settled_autoscroll = -1;
    // A text edit shows its caret when it is first shown.
    bool shown_before = false;
    QTimer wrap_timer;
    // Drops blocks read back from the journal once the task that read them
    // is over, so what a task holds stays valid while it runs.
    QTimer trim_timer;
    // The number the next appended chunk has when none is given, -1 if the
    // log has no journal.
    qint64 next_chunk_number = -1;
    LogDecorations shown_decorations;
    // The document's 64-bit offsets on the scroll bar's int.
    ScrollMapping scroll_mapping;
    // Budget of one slice: well inside the 50 ms a GUI task may take, with
    // room for one more window of text that started before the deadline.
    int slice_milliseconds = 12;
    // While wrapping takes more than one slice, the line at the top stays
    // where it is (or the end stays in view), so estimates do not move it.
    bool wrapping_in_slices = false;
    // A place scrolled to on purpose (a match stepped to, the caret) while
    // lines still wrap in slices: it stays at its height in the view instead
    // of the top line, as wrapping the lines above it would push it out of
    // view. -1 when there is none.
    qint64 kept_in_view = -1;

    bool dragging = false;
    // After a double click a drag extends the selection by whole words,
    // keeping this word selected.
    std::pair<qint64, qint64> dragged_word{-1, -1};
    QPoint double_click_point;
    QTimer triple_click_timer;
    QPoint drag_point;
    QTimer drag_scroll_timer;
};
