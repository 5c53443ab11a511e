#pragma once

#include "console/terminal_emulator.h"
#include "console/terminal_keys.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <vector>

class QMenu;

// Draws the emulator's screen and scrollback (cells with their colours and
// attributes, the cursor, a selection) and turns keys into what they send.
// It draws at most 60 times a second and only while shown; fed while
// hidden, it only keeps the emulation up to date.
class TerminalView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit TerminalView(QWidget *parent = nullptr);

    // Small: the page must not ask the window for more room than a log page.
    QSize sizeHint() const override;

    void feed(const char *bytes, qint64 size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }

    TerminalEmulator &emulation() { return emulator; }
    const TerminalEmulator &emulation() const { return emulator; }

    void set_key_choices(const TerminalKeyChoices &choices) { key_choices = choices; }
    const TerminalKeyChoices &key_choices_in_use() const { return key_choices; }
    // What is typed or pasted is also shown, as if the device had echoed it.
    void set_local_echo(bool on) { local_echo = on; }
    void set_scrollback_limit(int lines);

    // The screen's rows as text, trailing blanks left out, joined by line feeds.
    QString screen_text() const;
    QString selected_text() const;
    bool has_selection() const { return selection_start != selection_end; }
    void select_all();
    void copy();
    // The clipboard's text, sent as typed (framed when the device asked for
    // bracketed paste).
    void paste();

    // Sizes the emulation for the view at `view_size` while the view is
    // hidden: a page that is not in front is laid out only when it comes to
    // the front, and what the device sends meanwhile must wrap at the width
    // it will be shown at.
    void fit_emulator_to_size(const QSize &view_size);

    // The line shown at the top of the view.
    qint64 top_line() const;
    bool is_following() const { return following; }
    // Frames drawn so far: the benchmarks count them.
    qint64 paint_count() const { return paints; }

signals:
    // Bytes for the link: typed, pasted, or the terminal's answers to the
    // device's queries (those only while the view is shown).
    void send_requested(const QByteArray &bytes);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Position
    {
        qint64 line = 0;
        int column = 0;
        bool operator==(const Position &other) const { return line == other.line && column == other.column; }
        bool operator!=(const Position &other) const { return !(*this == other); }
        bool operator<(const Position &other) const
        {
            return line < other.line || (line == other.line && column < other.column);
        }
    };

    void send_typed(const QByteArray &bytes, const QByteArray &echo);
    void schedule_repaint();
    void repaint_now();
    // Repaints with a new frame: the view changed, not the screen.
    void redraw();
    void render_frame();
    void sync_scroll_bar();
    void update_cell_size();
    void fit_emulator_to_view();
    void fit_emulator_to_viewport(const QSize &viewport_size);
    void scroll_to_bottom();
    void scroll_by_lines(int lines);
    // The cell boundary nearest to a point of the viewport.
    Position position_at(const QPoint &point) const;
    bool is_selected(qint64 line, int column) const;
    void paint_line(QPainter &painter, qint64 line, int y);
    QColor cell_colour(quint32 colour, bool foreground) const;

    TerminalEmulator emulator;
    TerminalKeyChoices key_choices;
    bool local_echo = false;
    qreal cell_width = 8;
    int cell_height = 16;
    int cell_ascent = 12;

    // The view stays at the bottom until the user scrolls up, then on the
    // same lines (numbered as the emulator numbers them).
    bool following = true;
    qint64 shown_top_line = 0;
    bool syncing_scroll_bar = false;

    Position selection_anchor;
    Position selection_start;
    Position selection_end;
    bool selecting = false;

    QTimer frame_timer;
    QElapsedTimer since_paint;
    QImage frame;
    bool frame_dirty = true;
    qint64 paints = 0;
    std::vector<TerminalCell> scratch;
};
