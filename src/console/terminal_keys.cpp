/*
 * Decides what a key press on the terminal does: act on the view, send bytes, or nothing.
 * terminal_key_action tries the view's own keys first, then Return and Backspace, named keys,
 * control bytes and at last printable text, and the first match wins, so the order of its tests
 * matters. The emulator encodes named keys and text, because their bytes depend on its modes.
 * terminal_takes_key sorts keys with the same tables but encodes nothing, so a key added to one
 * function may need adding to the other.
 */
#include "console/terminal_keys.h"

#include "console/terminal_emulator.h"

#include <QKeyEvent>
#include <QVector>

namespace {

// Modifiers other than these three, such as Meta, are dropped.
VTermModifier vterm_modifiers(Qt::KeyboardModifiers modifiers)
{
    int result = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier)
        result |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        result |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier)
        result |= VTERM_MOD_CTRL;
    return VTermModifier(result);
}

VTermKey named_key(int key)
{
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VTERM_KEY_TAB;
    case Qt::Key_Escape:
        return VTERM_KEY_ESCAPE;
    case Qt::Key_Up:
        return VTERM_KEY_UP;
    case Qt::Key_Down:
        return VTERM_KEY_DOWN;
    case Qt::Key_Left:
        return VTERM_KEY_LEFT;
    case Qt::Key_Right:
        return VTERM_KEY_RIGHT;
    case Qt::Key_Insert:
        return VTERM_KEY_INS;
    case Qt::Key_Delete:
        return VTERM_KEY_DEL;
    case Qt::Key_Home:
        return VTERM_KEY_HOME;
    case Qt::Key_End:
        return VTERM_KEY_END;
    case Qt::Key_PageUp:
        return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
        return VTERM_KEY_PAGEDOWN;
    default:
        break;
    }
    // F5 becomes function key 5. Keys beyond F12 count as unnamed and fall through to the later
    // tests.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    return VTERM_KEY_NONE;
}

// Ctrl with these sends a control byte as on a VT100 keyboard.
int control_byte(int key)
{
    // Ctrl+C gives 3, Ctrl+Z 26. Since 0 is a real byte to send, "no control byte" is -1 and
    // callers must test for >= 0.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key - Qt::Key_A + 1;
    switch (key) {
    case Qt::Key_At:
    case Qt::Key_Space:
        return 0x00;
    case Qt::Key_BracketLeft:
        return 0x1b;
    case Qt::Key_Backslash:
        return 0x1c;
    case Qt::Key_BracketRight:
        return 0x1d;
    case Qt::Key_AsciiCircum:
        return 0x1e;
    case Qt::Key_Underscore:
        return 0x1f;
    default:
        return -1;
    }
}

bool control_shift(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier);
}

TerminalKeyAction sending(const QByteArray &bytes, const QByteArray &echo)
{
    TerminalKeyAction action;
    // With nothing to send the kind stays `nothing`, so callers needn't check for an empty result.
    // A lone NUL byte is not empty and is sent.
    if (!bytes.isEmpty()) {
        action.kind = TerminalKeyAction::send;
        action.bytes = bytes;
        action.echo = echo;
    }
    return action;
}

TerminalKeyAction sending(const QByteArray &bytes)
{
    return sending(bytes, bytes);
}

} // namespace

TerminalKeyAction terminal_key_action(const QKeyEvent &event, TerminalEmulator &emulator,
                                      const TerminalKeyChoices &choices)
{
    const int key = event.key();
    // Without this, Shift with the keypad's Page Up would fail the exact comparisons with
    // ShiftModifier below.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const bool alt = modifiers & Qt::AltModifier;
    // Alt is sent as an ESC before the bytes made here; for the emulator's keys it is passed on as
    // a modifier instead.
    const QByteArray alt_prefix = alt ? QByteArray("\x1b") : QByteArray();

    if (control_shift(modifiers)) {
        if (key == Qt::Key_C)
            return {TerminalKeyAction::copy, {}, {}};
        if (key == Qt::Key_V)
            return {TerminalKeyAction::paste, {}, {}};
    }
    // An exact match: Page Up alone, or with further modifiers, goes to the device.
    if (modifiers == Qt::ShiftModifier && key == Qt::Key_PageUp)
        return {TerminalKeyAction::page_up, {}, {}};
    if (modifiers == Qt::ShiftModifier && key == Qt::Key_PageDown)
        return {TerminalKeyAction::page_down, {}, {}};

    // The two choices are the user's, not the emulator's; a local echo of
    // any line end starts a new line.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return sending(alt_prefix + choices.return_bytes, "\r\n");
    // Alt+Backspace with the default choice sends ESC and DEL. Shift and Ctrl make no difference.
    if (key == Qt::Key_Backspace)
        return sending(alt_prefix + choices.backspace_bytes);

    const VTermKey named = named_key(key);
    if (named != VTERM_KEY_NONE) {
        VTermModifier vterm = vterm_modifiers(modifiers);
        // Qt reports Shift+Tab as a key of its own; Shift is put in so that libvterm encodes a
        // back tab even if the event lacks the modifier.
        if (key == Qt::Key_Backtab)
            vterm = VTermModifier(vterm | VTERM_MOD_SHIFT);
        return sending(emulator.key(named, vterm));
    }

    // libvterm sends Ctrl+I, J, M and [ as CSI u sequences; a serial device
    // expects the control byte, as from a VT100 or xterm's default.
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::ShiftModifier)) {
        const int control = control_byte(key);
        if (control >= 0)
            return sending(alt_prefix + QByteArray(1, char(control)));
        // Ctrl+1, for one, has no control byte; returning here keeps its text from being sent as a
        // plain 1.
        return {};
    }
    if (control_shift(modifiers))
        return {};

    QByteArray bytes;
    // Code points rather than UTF-16 units, so a character outside the basic plane is encoded
    // once, not as two surrogates.
    const QVector<uint> characters = event.text().toUcs4();
    for (const uint character : characters) {
        // Control characters come only from the keys above.
        if (character < 0x20 || character == 0x7f)
            continue;
        // Shift is left out because the text already reflects it: Shift+a arrives as A.
        bytes += emulator.character(char32_t(character), alt ? VTERM_MOD_ALT : VTERM_MOD_NONE);
    }
    return sending(bytes);
}

bool terminal_takes_key(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    // Settled first, or control_byte below would claim Ctrl+Shift+A as well.
    if (control_shift(modifiers))
        return event.key() == Qt::Key_C || event.key() == Qt::Key_V;
    if (named_key(event.key()) != VTERM_KEY_NONE || event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter
        || event.key() == Qt::Key_Backspace)
        return true;
    // Ctrl+L is claimed for the device as byte 0x0c, while Ctrl+1 is left to the window.
    if (modifiers & Qt::ControlModifier)
        return control_byte(event.key()) >= 0;
    // A modifier pressed alone has no text and is not claimed.
    return !event.text().isEmpty();
}
