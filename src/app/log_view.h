#pragma once

#include "text/paragraph_store.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QStaticText>
#include <QString>
#include <QTextLayout>
#include <QTimer>
#include <QVector>

#include <array>
#include <utility>
#include <vector>

// A read-only log of received data: the text log (decoded text, a paragraph
// per line) or the hex log (a paragraph per chunk, its bytes as two hex
// digits with a TAB between them, alternating black and gray).
//
// It behaves as a read-only QTextEdit with the default settings would for
// what the window does with it: positions count characters with one for each
// paragraph break, lines wrap at the view's width, and the user can select
// and copy. Unlike a QTextEdit it keeps only the received text and where its
// lines wrap, and lays out just the lines on screen, so a log of millions of
// lines costs a few bytes per line and appending never slows down.
class LogView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    enum class Kind { text, hex };

    explicit LogView(Kind kind, QWidget *parent = nullptr);

    Kind kind() const { return log_kind; }

    // Append chunks as one chunk at a time would: each moves the caret to
    // the end, dropping any selection; with autoscroll the view first moves
    // to show the end of the log, without it the view stays where it was.
    // Text: line breaks are LF, CR, CR LF within one text and U+2029.
    void append_texts(const QVector<QString> &texts, bool autoscroll);
    void append_hex_lines(const QList<QByteArray> &chunks, bool autoscroll);
    void clear();

    qint64 paragraph_count() const;
    QString paragraph_text(qint64 paragraph) const;
    QString to_plain_text() const;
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

    void set_tab_stop_distance(qreal distance);
    qreal tab_stop_distance() const { return tab_distance; }
    int line_height() const { return line_pixels; }
    // Viewport coordinates.
    QRect cursor_rect() const;
    qint64 position_at(const QPoint &viewport_point) const;

    static constexpr int document_margin = 4;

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
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Highlight
    {
        qint64 position;
        qint64 length;
    };
    struct HexItem
    {
        qint64 byte;
        qreal x;
    };

    void update_metrics();
    void rewrap_all();
    void relayout(qint64 first_paragraph);
    void catch_up_layout();
    ParagraphStore::Wrapper wrapper() const;
    void wrap_text(const char16_t *text, qint64 length, qint64 from, std::vector<qint64> &line_starts) const;
    void wrap_hex(const unsigned char *bytes, qint64 length, qint64 from, std::vector<qint64> &line_starts) const;
    qreal available_width() const;
    qreal tab_stop() const;
    void count_hex_pair_stops();

    void append_text(const QString &text);
    void append_hex_line(const QByteArray &chunk);
    template <typename AppendOne>
    void append_batch(int count, bool autoscroll, AppendOne append_one);

    qint64 total_lines() const;
    qint64 line_of_position(qint64 position) const;
    qint64 document_height() const;
    void update_scroll_range();
    int ensure_line_visible(qint64 line, int value) const;
    int scroll_value_limit() const;

    QString line_text(qint64 paragraph, qint64 line, qint64 *begin_offset) const;
    std::vector<HexItem> hex_line_items(qint64 paragraph, qint64 line) const;
    QTextLine lay_out_as_one_line(QTextLayout &layout) const;
    void paint_text_line(QPainter &painter, qint64 paragraph, qint64 line, int top);
    void paint_hex_line(QPainter &painter, qint64 paragraph, qint64 line, int top);
    std::vector<std::pair<qint64, qint64>> marked_ranges(qint64 begin, qint64 end, bool selection) const;

    void set_caret(qint64 position, bool keep_anchor);
    void select_word_at(qint64 position);
    void copy_to_clipboard(int mode) const;
    void drag_to(const QPoint &viewport_point);

    const Kind log_kind;
    ParagraphStore store;
    // Hex log: chunks before this one show in the default colours.
    qint64 first_coloured_chunk = 0;
    std::vector<Highlight> highlights;
    qint64 caret = 0;
    qint64 anchor = 0;

    int line_pixels = 1;
    qreal tab_distance = 80;
    qreal wrapped_width = -1;
    // First paragraph received while hidden, not yet wrapped; -1 if none.
    qint64 unwrapped_from = -1;
    std::array<qreal, 128> ascii_advance{};
    std::array<qreal, 256> hex_pair_advance{};
    std::array<qint64, 256> hex_pair_stops{};
    std::array<qreal, 16> hex_digit_advance{};
    qreal space_advance = 0;
    std::array<QStaticText, 256> hex_pairs;

    bool dragging = false;
    QPoint drag_point;
    QTimer drag_scroll_timer;
};
