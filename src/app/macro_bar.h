#pragma once

#include <QList>
#include <QObject>

#include <map>
#include <memory>

class MacrosWidget;
class QHBoxLayout;
class QPushButton;
class QShortcut;
class QWidget;
class RepeatSender;
class SequenceRun;
class SerialTerminal;

// The window's macros: the "Macros" page (after the Modbus page), a row of
// one button per macro above the send row, shown once a macro exists, and
// F1 to F12 (but F3, the search's) for the first twelve. A button starts its macro; a macro that
// repeats or runs steps shows that it runs (checked, coloured) and stops on
// a second press, on Disconnect and when the link is lost. Sends go through
// the window's session; a repeating send is timed by the session's own
// thread (TerminalSession::send_repeatedly), a sequence by the GUI thread.
class MacroBar : public QObject
{
    Q_OBJECT

public:
    static constexpr int function_keys = 12;

    explicit MacroBar(SerialTerminal *window);
    ~MacroBar() override;

    // Starts macro `index`, or stops it if it runs.
    void trigger(int index);
    void stop_all();
    bool is_running(int index) const;

    MacrosWidget *macros_widget = nullptr;
    QWidget *button_row = nullptr;
    QList<QPushButton *> buttons;
    // F1 to F12, window-wide, one per macro place: a focused widget that
    // wants the keys for itself (the terminal page) takes them first through
    // ShortcutOverride. F3 is the search's: its place holds null.
    QList<QShortcut *> shortcuts;

private:
    struct Run
    {
        std::unique_ptr<RepeatSender> repeat;
        SequenceRun *sequence = nullptr;
    };
    void place_button_row();
    void build_buttons();
    void finish(int index, const QString &text);
    void show_running(int index, bool running);

    SerialTerminal *window;
    QHBoxLayout *button_layout = nullptr;
    bool row_placed = false;
    std::map<int, Run> runs;
};
