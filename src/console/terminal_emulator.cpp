/*
 * Keeps two grids of cells in step with libvterm, which parses the device's bytes and reports
 * through static callbacks what to draw. Those callbacks run inside the call that provoked them,
 * such as feed, resize or the constructor, and write with the current pen into whichever screen
 * on_alternate selects. Rows leaving the top of the main screen go to the scrollback while
 * lines_scrolled grows by as many, so a line keeps its number as it moves. Replies and encoded
 * keys share one output buffer, which is emptied after each use so that neither ends up in the
 * other.
 */
#include "console/terminal_emulator.h"

#include <QVector>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// `user` is the `this` that the constructor registers with libvterm, for the state callbacks and
// the output callback alike.
TerminalEmulator *emulator_of(void *user)
{
    return static_cast<TerminalEmulator *>(user);
}

void set_attribute(quint16 &attributes, quint16 attribute, bool on)
{
    attributes = on ? quint16(attributes | attribute) : quint16(attributes & ~attribute);
}

} // namespace

// The entries are matched to libvterm's struct by position, so their order must stay as it is. The
// handlers return 1 for work done; on_scrollrect returns 0 to hand the work back.
const VTermStateCallbacks TerminalEmulator::callbacks = {
    &TerminalEmulator::on_putglyph,
    &TerminalEmulator::on_movecursor,
    &TerminalEmulator::on_scrollrect,
    &TerminalEmulator::on_moverect,
    &TerminalEmulator::on_erase,
    &TerminalEmulator::on_initpen,
    &TerminalEmulator::on_setpenattr,
    &TerminalEmulator::on_settermprop,
    nullptr, // bell
    &TerminalEmulator::on_resize,
    nullptr, // setlineinfo: double-width lines are drawn as usual
};

TerminalEmulator::TerminalEmulator(int rows, int columns)
{
    rows = std::max(1, rows);
    columns = std::max(1, columns);
    // Both screens need their size before the reset below, which already erases and moves the
    // cursor through the callbacks.
    primary_screen.reset(rows, columns);
    alternate_screen.reset(rows, columns);
    terminal = vterm_new(rows, columns);
    vterm_set_utf8(terminal, 1);
    vterm_output_set_callback(terminal, &TerminalEmulator::on_output, this);
    state = vterm_obtain_state(terminal);
    vterm_state_set_callbacks(state, &callbacks, this);
    // A hard reset, made after the callbacks are set so that pen, cursor and modes here start out
    // equal to libvterm's.
    vterm_state_reset(state, 1);
}

TerminalEmulator::~TerminalEmulator()
{
    // This frees the state as well, which belongs to the terminal.
    vterm_free(terminal);
}

void TerminalEmulator::feed(const char *bytes, size_t size)
{
    if (size == 0)
        return;
    ++changes;
    feeding = true;
    vterm_input_write(terminal, bytes, size);
    feeding = false;
    // Replies gathered during the write go out as one block. They are taken out even without a
    // handler, or they would be sent in front of the next key's bytes.
    if (!output.isEmpty()) {
        const QByteArray reply = take_output();
        if (reply_handler)
            reply_handler(reply);
    }
}

QByteArray TerminalEmulator::take_output()
{
    // Leaves the buffer empty before the bytes are used, so a reply handler may call back into
    // key() or paste() without meeting them again.
    return std::exchange(output, QByteArray());
}

QByteArray TerminalEmulator::key(VTermKey key, VTermModifier modifiers)
{
    // libvterm hands the encoded bytes to on_output before this returns, so they can be collected
    // straight away.
    vterm_keyboard_key(terminal, key, modifiers);
    return take_output();
}

QByteArray TerminalEmulator::character(char32_t character, VTermModifier modifiers)
{
    vterm_keyboard_unichar(terminal, uint32_t(character), modifiers);
    return take_output();
}

QByteArray TerminalEmulator::paste(const QByteArray &text)
{
    vterm_keyboard_start_paste(terminal);
    // The opening mark must be taken before the text is added and the closing one after it.
    // Without bracketed paste both are empty and the text goes out unchanged.
    QByteArray framed = take_output() + text;
    vterm_keyboard_end_paste(terminal);
    return framed + take_output();
}

void TerminalEmulator::resize(int rows, int columns)
{
    rows = std::max(1, rows);
    columns = std::max(1, columns);
    // Compared after clamping, so asking for 0 rows on a one-row screen changes nothing and leaves
    // the change count alone.
    if (rows == this->rows() && columns == this->columns())
        return;
    ++changes;
    // The state calls on_resize, which resizes the screens and says how far
    // the cursor moves with the text.
    vterm_set_size(terminal, rows, columns);
}

void TerminalEmulator::set_scrollback_limit(int lines)
{
    ++changes;
    // Dropping old lines moves first_kept_line() up, but the lines that stay keep their numbers.
    kept_lines.set_limit(lines);
}

const TerminalCell *TerminalEmulator::line_cells(qint64 line, std::vector<TerminalCell> &scratch) const
{
    if (line >= lines_scrolled && line < lines_scrolled + rows())
        return screen_row(int(line - lines_scrolled));
    scratch.assign(size_t(columns()), TerminalCell());
    if (line >= first_kept_line() && line < lines_scrolled)
        kept_lines.expand(int(line - first_kept_line()), scratch.data(), columns());
    return scratch.data();
}

QString TerminalEmulator::line_text(qint64 line, int first_column, int end_column) const
{
    if (end_column < 0)
        end_column = columns();
    if (line < lines_scrolled) {
        if (line < first_kept_line())
            return QString();
        return kept_lines.text(int(line - first_kept_line()), first_column, end_column);
    }
    if (line >= lines_scrolled + rows())
        return QString();
    const TerminalCell *cells = screen_row(int(line - lines_scrolled));
    QString text;
    for (int column = std::max(0, first_column); column < std::min(end_column, columns()); ++column) {
        const char32_t character = cells[column].character;
        // The character before it already stands for both columns; a space here would split the
        // text after wide characters.
        if (character == TerminalCell::wide_tail)
            continue;
        const char32_t shown = character == 0 ? U' ' : character;
        text.append(QString::fromUcs4(&shown, 1));
    }
    // Spaces the device really wrote at the end go too, as they can't be told from unwritten cells
    // here.
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

quint32 TerminalEmulator::colour(VTermColor colour) const
{
    // Tested first, so that a default colour stays the view's own instead of becoming a fixed RGB
    // value.
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return TerminalCell::default_colour;
    // libvterm's colour cube steps evenly; devices pick 256 colours from
    // xterm's table, whose cube and grey ramp differ.
    if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx >= 16) {
        const int index = colour.indexed.idx;
        if (index >= 232) {
            // The ramp runs from index 232, 0x080808, to 255, which is 8 + 10 * 23 = 238 or
            // 0xeeeeee.
            const quint32 grey = quint32(8 + 10 * (index - 232));
            return (grey << 16) | (grey << 8) | grey;
        }
        static constexpr quint32 levels[] = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
        // Index 196 gives 180: red 180 / 36 = 5, green 30 % 6 = 0, blue 0, so 0xff0000.
        const int cube = index - 16;
        return (levels[cube / 36] << 16) | (levels[(cube / 6) % 6] << 8) | levels[cube % 6];
    }
    // Indexes 0 to 15 come from libvterm's palette. The conversion overwrites `colour`, which is
    // this function's own copy.
    vterm_state_convert_color_to_rgb(state, &colour);
    return (quint32(colour.rgb.red) << 16) | (quint32(colour.rgb.green) << 8) | quint32(colour.rgb.blue);
}

TerminalCell TerminalEmulator::blank() const
{
    // Erased cells take the pen's background, as xterm's do.
    TerminalCell cell;
    // The background alone is taken: underline or reverse left in the pen must not show in erased
    // space.
    cell.background = pen.background;
    return cell;
}

void TerminalEmulator::push_rows(int count)
{
    // Top row first, so the scrollback stays in reading order. Callers must push before they
    // rotate, while the leaving rows are still rows 0 to count - 1.
    for (int row = 0; row < count; ++row)
        kept_lines.push(primary_screen.row(row), primary_screen.columns());
    // Counted in full whatever the scrollback's limit: the text left on the screen moves up by
    // `count` rows and so keeps its line numbers.
    lines_scrolled += count;
}

int TerminalEmulator::on_putglyph(VTermGlyphInfo *info, VTermPos position, void *user)
{
    TerminalEmulator *self = emulator_of(user);
    TerminalScreen &screen = self->screen();
    if (position.row < 0 || position.row >= screen.rows() || position.col < 0 || position.col >= screen.columns())
        return 1;
    TerminalCell *row = screen.row(position.row);
    TerminalCell &cell = row[position.col];
    // Brings the pen's colours and attributes; character and width are set below.
    cell = self->pen;
    cell.character = info->chars[0] ? char32_t(info->chars[0]) : U' ';
    // A cell holds one character: a letter with combining marks is kept
    // when it has a composed form (e + U+0301 is é), else as the letter.
    if (info->chars[0] && info->chars[1]) {
        int count = 1;
        while (count < VTERM_MAX_CHARS_PER_CELL && info->chars[count])
            ++count;
        const QVector<uint> composed = QString::fromUcs4(reinterpret_cast<const char32_t *>(info->chars), count)
                                           .normalized(QString::NormalizationForm_C)
                                           .toUcs4();
        // q with U+0301 has no composed form and stays two characters, so the cell keeps the plain
        // q.
        if (composed.size() == 1)
            cell.character = char32_t(composed.first());
    }
    cell.width = quint8(std::clamp(info->width, 1, 2));
    // A wide character in the last column gets no tail, which would lie beyond the row.
    if (cell.width == 2 && position.col + 1 < screen.columns()) {
        TerminalCell &tail = row[position.col + 1];
        tail = self->pen;
        tail.character = TerminalCell::wide_tail;
        tail.width = 0;
    }
    return 1;
}

int TerminalEmulator::on_movecursor(VTermPos position, VTermPos, int visible, void *user)
{
    TerminalEmulator *self = emulator_of(user);
    self->cursor = position;
    self->cursor_visible = visible != 0;
    return 1;
}

int TerminalEmulator::on_scrollrect(VTermRect rect, int downward, int rightward, void *user)
{
    TerminalEmulator *self = emulator_of(user);
    TerminalScreen &screen = self->screen();
    // Only whole rows are turned here; anything else the state does with
    // moverect and erase.
    if (rightward != 0 || rect.start_col != 0 || rect.end_col != screen.columns())
        return 0;
    const int height = rect.end_row - rect.start_row;
    // A scroll by more than the region's height just empties it, and no more rows than it holds
    // may be pushed or filled.
    const int count = std::min(std::abs(downward), height);
    if (count == 0)
        return 1;
    if (downward > 0) {
        // Lines leaving the top of the main screen go to the scrollback.
        if (rect.start_row == 0 && !self->on_alternate)
            self->push_rows(count);
        // Rotating brings the leaving rows round to the region's other end, where the fill clears
        // them. For a line feed at the bottom of 24 rows, row 0 is pushed, turns up as row 23 and
        // is blanked.
        screen.rotate_rows(rect.start_row, rect.end_row, count);
        screen.fill(rect.end_row - count, rect.end_row, 0, screen.columns(), self->blank());
    } else {
        screen.rotate_rows(rect.start_row, rect.end_row, -count);
        screen.fill(rect.start_row, rect.start_row + count, 0, screen.columns(), self->blank());
    }
    return 1;
}

int TerminalEmulator::on_moverect(VTermRect destination, VTermRect source, void *user)
{
    TerminalScreen &screen = emulator_of(user)->screen();
    const int height = destination.end_row - destination.start_row;
    const int width = destination.end_col - destination.start_col;
    if (height <= 0 || width <= 0)
        return 1;
    // Overlapping rows are copied in the order that reads each before it is written.
    const bool upward = destination.start_row <= source.start_row;
    for (int step = 0; step < height; ++step) {
        // Moving rows 2 to 4 down to 3 to 5 starts with row 4; starting with row 2 would overwrite
        // row 3 before it was read. Overlap within a row is left to memmove.
        const int offset = upward ? step : height - 1 - step;
        const TerminalCell *from = screen.row(source.start_row + offset) + source.start_col;
        TerminalCell *to = screen.row(destination.start_row + offset) + destination.start_col;
        std::memmove(static_cast<void *>(to), from, size_t(width) * sizeof(TerminalCell));
    }
    return 1;
}

int TerminalEmulator::on_erase(VTermRect rect, int, void *user)
{
    TerminalEmulator *self = emulator_of(user);
    self->screen().fill(rect.start_row, rect.end_row, rect.start_col, rect.end_col, self->blank());
    return 1;
}

int TerminalEmulator::on_initpen(void *user)
{
    emulator_of(user)->pen = TerminalCell();
    return 1;
}

int TerminalEmulator::on_setpenattr(VTermAttr attribute, VTermValue *value, void *user)
{
    TerminalEmulator *self = emulator_of(user);
    quint16 &attributes = self->pen.attributes;
    switch (attribute) {
    case VTERM_ATTR_BOLD:
        set_attribute(attributes, TerminalCell::bold, value->boolean);
        break;
    case VTERM_ATTR_UNDERLINE:
        // The value is a style, not a flag: setting one underline bit must clear the other, and no
        // underline clears both. Curly is shown as single.
        set_attribute(attributes, TerminalCell::underline,
                      value->number == VTERM_UNDERLINE_SINGLE || value->number == VTERM_UNDERLINE_CURLY);
        set_attribute(attributes, TerminalCell::double_underline, value->number == VTERM_UNDERLINE_DOUBLE);
        break;
    case VTERM_ATTR_ITALIC:
        set_attribute(attributes, TerminalCell::italic, value->boolean);
        break;
    case VTERM_ATTR_BLINK:
        set_attribute(attributes, TerminalCell::blink, value->boolean);
        break;
    case VTERM_ATTR_REVERSE:
        set_attribute(attributes, TerminalCell::reverse, value->boolean);
        break;
    case VTERM_ATTR_STRIKE:
        set_attribute(attributes, TerminalCell::strike, value->boolean);
        break;
    case VTERM_ATTR_FOREGROUND:
        self->pen.foreground = self->colour(value->color);
        break;
    case VTERM_ATTR_BACKGROUND:
        self->pen.background = self->colour(value->color);
        break;
    default:
        break;
    }
    return 1;
}

int TerminalEmulator::on_settermprop(VTermProp property, VTermValue *value, void *user)
{
    TerminalEmulator *self = emulator_of(user);
    switch (property) {
    case VTERM_PROP_CURSORVISIBLE:
        self->cursor_visible = value->boolean;
        break;
    case VTERM_PROP_REVERSE:
        self->screen_reversed = value->boolean;
        break;
    case VTERM_PROP_ALTSCREEN: {
        const bool alternate = value->boolean;
        // Entering clears the alternate screen, but repeating the present mode must not wipe what
        // is on it. The main screen is untouched and reappears as it was.
        if (alternate != self->on_alternate) {
            self->on_alternate = alternate;
            if (alternate)
                self->alternate_screen.fill(0, self->alternate_screen.rows(), 0, self->alternate_screen.columns(),
                                            TerminalCell());
        }
        break;
    }
    default:
        break;
    }
    // libvterm stores a property's new value only when told it was accepted, so those ignored
    // above are accepted too.
    return 1;
}

int TerminalEmulator::on_resize(int rows, int columns, VTermPos *delta, void *user)
{
    TerminalEmulator *self = emulator_of(user);
    // The cursor is then the alternate screen's, so `delta` is left alone and no lines pass
    // between main screen and scrollback.
    if (self->on_alternate) {
        self->primary_screen.resize(rows, columns);
        self->alternate_screen.resize(rows, columns);
    } else {
        self->resize_primary(rows, columns, delta);
        self->alternate_screen.resize(rows, columns);
    }
    return 1;
}

// As xterm does: a shorter screen first loses blank rows below the cursor,
// then sends its top rows to the scrollback; a taller one takes them back.
void TerminalEmulator::resize_primary(int rows, int columns, VTermPos *delta)
{
    TerminalScreen &screen = primary_screen;
    const int old_rows = screen.rows();
    if (rows < old_rows) {
        int excess = old_rows - rows;
        int bottom = old_rows;
        const auto blank_row = [&screen](int row) {
            const TerminalCell *cells = screen.row(row);
            return std::all_of(cells, cells + screen.columns(), [](const TerminalCell &cell) { return cell.is_blank(); });
        };
        // Stops above the cursor's row, so that row is not dropped. From 24 to 20 rows with the
        // cursor on row 21, blank rows 22 and 23 go first; the other two come off the top and the
        // cursor moves to row 19.
        while (excess > 0 && bottom - 1 > cursor.row && blank_row(bottom - 1)) {
            --bottom;
            --excess;
        }
        if (excess > 0) {
            push_rows(excess);
            screen.rotate_rows(0, old_rows, excess);
            if (delta)
                delta->row -= excess;
        }
        screen.resize(rows, columns);
        return;
    }
    // Resized first, so the new rows exist and lines taken back are written at the new width.
    screen.resize(rows, columns);
    for (int added = old_rows; added < rows && kept_lines.size() > 0; ++added) {
        // Brings the blank bottom row to the top, where the newest kept line overwrites it.
        // Growing from 20 to 24 rows with 3 lines kept moves the text down 3 and leaves one blank
        // row at the bottom.
        screen.rotate_rows(0, rows, -1);
        kept_lines.pop(screen.row(0), columns);
        --lines_scrolled;
        if (delta)
            ++delta->row;
    }
}

void TerminalEmulator::on_output(const char *bytes, size_t size, void *user)
{
    // Appended, since one answer may arrive in several calls.
    emulator_of(user)->output.append(bytes, int(size));
}
