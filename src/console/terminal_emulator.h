#pragma once

#include "console/terminal_cell.h"
#include "console/terminal_screen.h"
#include "console/terminal_scrollback.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <vterm.h>

// An xterm-compatible terminal: libvterm parses what the device sends, keeps
// the modes (application cursor keys, bracketed paste, the alternate
// screen…) and encodes keys as xterm does; its state layer tells this class
// what to draw, and the cells are kept here, with the lines that scroll off
// the top in a bounded scrollback. Lines are numbered from the first one
// ever scrolled off: scrollback lines first, then the screen's rows.
class TerminalEmulator
{
public:
    TerminalEmulator(int rows = 24, int columns = 80);
    ~TerminalEmulator();
    TerminalEmulator(const TerminalEmulator &) = delete;
    TerminalEmulator &operator=(const TerminalEmulator &) = delete;

    // What the terminal answers by itself (device attributes, cursor
    // position reports) as it reads the device's bytes.
    void set_reply_handler(std::function<void(const QByteArray &)> handler) { reply_handler = std::move(handler); }

    void feed(const char *bytes, size_t size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), size_t(bytes.size())); }

    // The bytes a key sends, as xterm in the terminal's present modes.
    QByteArray key(VTermKey key, VTermModifier modifiers);
    QByteArray character(char32_t character, VTermModifier modifiers);
    // `text` framed as a paste, when the device asked for bracketed paste.
    QByteArray paste(const QByteArray &text);

    void resize(int rows, int columns);
    int rows() const { return screen().rows(); }
    int columns() const { return screen().columns(); }

    const TerminalCell *screen_row(int row) const { return screen().row(row); }
    int cursor_row() const { return cursor.row; }
    int cursor_column() const { return cursor.col; }
    bool is_cursor_visible() const { return cursor_visible; }
    // The device turned the whole screen to reverse video.
    bool is_screen_reversed() const { return screen_reversed; }
    bool is_alternate_screen() const { return on_alternate; }

    const TerminalScrollback &scrollback() const { return kept_lines; }
    void set_scrollback_limit(int lines);
    // Lines ever scrolled off the top (less those taken back by a taller
    // screen): the number of the screen's first row.
    qint64 scrolled_lines() const { return lines_scrolled; }
    // The number of the oldest line still kept.
    qint64 first_kept_line() const { return lines_scrolled - kept_lines.size(); }
    // Line `line`'s cells (a scrollback line is expanded into `scratch`).
    const TerminalCell *line_cells(qint64 line, std::vector<TerminalCell> &scratch) const;
    // The text of line `line`, columns first .. end - 1, trailing blanks left out.
    QString line_text(qint64 line, int first_column = 0, int end_column = -1) const;

    // Counts every change of what is shown, for the view's repaints.
    quint64 change_count() const { return changes; }

private:
    static const VTermStateCallbacks callbacks;
    static int on_putglyph(VTermGlyphInfo *info, VTermPos position, void *user);
    static int on_movecursor(VTermPos position, VTermPos old_position, int visible, void *user);
    static int on_scrollrect(VTermRect rect, int downward, int rightward, void *user);
    static int on_moverect(VTermRect destination, VTermRect source, void *user);
    static int on_erase(VTermRect rect, int selective, void *user);
    static int on_initpen(void *user);
    static int on_setpenattr(VTermAttr attribute, VTermValue *value, void *user);
    static int on_settermprop(VTermProp property, VTermValue *value, void *user);
    static int on_resize(int rows, int columns, VTermPos *delta, void *user);
    static void on_output(const char *bytes, size_t size, void *user);

    TerminalScreen &screen() { return on_alternate ? alternate_screen : primary_screen; }
    const TerminalScreen &screen() const { return on_alternate ? alternate_screen : primary_screen; }
    quint32 colour(VTermColor colour) const;
    TerminalCell blank() const;
    void push_rows(int count);
    void resize_primary(int rows, int columns, VTermPos *delta);
    QByteArray take_output();

    VTerm *terminal = nullptr;
    VTermState *state = nullptr;
    TerminalScreen primary_screen;
    TerminalScreen alternate_screen;
    TerminalScrollback kept_lines;
    TerminalCell pen;
    VTermPos cursor{0, 0};
    qint64 lines_scrolled = 0;
    quint64 changes = 0;
    bool cursor_visible = true;
    bool screen_reversed = false;
    bool on_alternate = false;
    bool feeding = false;
    QByteArray output;
    std::function<void(const QByteArray &)> reply_handler;
};
