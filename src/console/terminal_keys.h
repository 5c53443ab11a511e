#pragma once

#include <QByteArray>

class QKeyEvent;
class TerminalEmulator;

// What Return and Backspace send: a device may want CR, LF or CR LF for a
// line's end, and DEL or BS to rub out.
struct TerminalKeyChoices
{
    QByteArray return_bytes = "\r";
    QByteArray backspace_bytes = "\x7f";
};

// What a key press on the Terminal page does.
struct TerminalKeyAction
{
    enum Kind { nothing, send, copy, paste, page_up, page_down };
    Kind kind = nothing;
    // For `send`: the bytes for the link, as xterm sends them.
    QByteArray bytes;
    // For `send`: the bytes a local echo shows.
    QByteArray echo;
};

// Turns a key press into what it sends in the emulator's present modes
// (application cursor keys, for one); the named keys and printable text are
// encoded by the emulator itself.
TerminalKeyAction terminal_key_action(const QKeyEvent &event, TerminalEmulator &emulator,
                                      const TerminalKeyChoices &choices);

// True for the keys the page keeps from the window's shortcuts while it has
// the focus: everything it sends, copy and paste. Ctrl+Shift with a letter
// other than C and V stays the window's.
bool terminal_takes_key(const QKeyEvent &event);
