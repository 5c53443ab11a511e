#pragma once

#include <QObject>

class IdleGapMenu;
class QAction;
class SerialTerminal;

// The window's menu bar: capture and file sending, the link's reconnection,
// quitting and the About box. Each action hands on to the window's session.
class WindowMenus : public QObject
{
    Q_OBJECT

public:
    explicit WindowMenus(SerialTerminal *window);

    QAction *capture_action = nullptr;
    QAction *stop_capture_action = nullptr;
    QAction *send_file_action = nullptr;
    QAction *receive_file_action = nullptr;
    QAction *cancel_transfer_action = nullptr;
    QAction *preferences_action = nullptr;
    QAction *quit_action = nullptr;
    QAction *receive_times_action = nullptr;
    QAction *sent_data_action = nullptr;
    QAction *escape_sequences_action = nullptr;
    QAction *monospace_logs_action = nullptr;
    QAction *printable_characters_action = nullptr;
    // Connect or Disconnect, as the connection panel's button reads.
    QAction *connect_action = nullptr;
    QAction *rules_action = nullptr;
    QAction *reconnect_action = nullptr;
    QAction *send_break_action = nullptr;
    QAction *about_action = nullptr;
    IdleGapMenu *idle_gap = nullptr;

private:
    void build_file_menu();
    void build_view_menu();
    // Both logs in the system's fixed font, or in the default one.
    void show_logs_monospaced(bool monospaced);
    void build_connection_menu();
    void build_help_menu();
    // Asks for the file and its format, then captures to it.
    void ask_capture();
    // Asks for a file and a protocol, then sends it through the open link.
    void ask_send_file();
    // Asks for a folder and a protocol, then receives into it.
    void ask_receive_file();
    // The transfer entries as the link, a transfer and lrzsz allow.
    void update_transfer_actions();
    void show_about();
    void send_break();

    SerialTerminal *window;
};
