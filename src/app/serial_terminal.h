#pragma once

#include "app/remembered_state.h"
#include "logs/model/log_export.h"
#include "logs/log_view.h"
#include "net/https_client.h"

#include <QByteArray>
#include <QList>
#include <QMainWindow>

#include <array>

class ChartWidget;
class ConnectionWidget;
class HistoryRecall;
class HistoryWidget;
class LinkStateLabel;
class LinkWorker;
class MacroBar;
class ModbusWidget;
class PanelSplitter;
class QAction;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QVBoxLayout;
class ReadingPause;
class RememberedChoices;
class RuleRunner;
class SearchRow;
class SendRow;
class StatusNotices;
class TerminalPage;
class TerminalSession;
class WindowMenus;
class WindowShortcuts;

// The program's only window: both logs, the send row, the tool panels and the
// status bar. It builds and wires the widgets; the session it shows (link,
// journal, capture, saves) is a TerminalSession.
class SerialTerminal : public QMainWindow
{
    Q_OBJECT

public:
    enum class UpdateCheck { at_start, skipped };

    explicit SerialTerminal(QWidget *parent = nullptr);
    // Tests point the start-up update check at a local server through these.
    explicit SerialTerminal(const HttpsClientOptions &update_client_options,
                            UpdateCheck update_check = UpdateCheck::at_start, QWidget *parent = nullptr);
    ~SerialTerminal() override;

    // Records one chunk as received now; the logs and the chart show it.
    void append_data_to_text_boxes(const QByteArray &data);
    void toggle_bottom_section();
    void open_link(const QString &link);
    void send_data();
    void update_send_text(const QByteArray &packet_data);
    void search_in_log(LogView *log, const QString &term);
    void perform_update_check();
    // Asks where to save the log ("Save As…", or "Save Raw Bytes…"), then
    // saves it in the background.
    void save_log(LogView *log, bool raw_bytes);
    // Writes what the log shows now, as `format`, to `path` in the background;
    // the status line follows it.
    void start_saving(LogView *log, ExportFormat format, const QString &path);
    // What both logs show besides received data, from now on.
    void set_log_decorations(LogDecorations shown);

    const QString current_version;
    // Made first and destroyed with the window, whatever order the widgets go in.
    TerminalSession *session = nullptr;
    // The menu bar's actions.
    WindowMenus *menus = nullptr;
    // Keys and tips beyond the menus'.
    WindowShortcuts *shortcuts = nullptr;
    // Every choice beyond the link, the window and the View switches that
    // outlives a run; controls are bound to it as they are built.
    RememberedChoices *choices = nullptr;
    // The text log's rules and what they do ("Rules…").
    RuleRunner *rule_runner = nullptr;
    // The switches "Preferences…" shows, each also in a menu.
    QList<QAction *> preference_switches;
    // The send row's switches and status; the searches' keys and outcomes.
    SendRow *send_row = nullptr;
    SearchRow *search_row = nullptr;
    // The "Macros" page, the macro buttons above the send row and F1-F12.
    MacroBar *macro_bar = nullptr;
    bool toggle_color_text = true;
    bool toggle_color_hex = true;

    QWidget *central_widget = nullptr;
    // The logs and the send row above, the lower tab widget below.
    PanelSplitter *panel_splitter = nullptr;
    QWidget *upper_part = nullptr;
    QTabWidget *text_tab_widget = nullptr;
    QWidget *text_tab = nullptr;
    LogView *text_box = nullptr;
    QLineEdit *search_box_text = nullptr;
    QPushButton *search_button_text = nullptr;
    QCheckBox *text_autoscroll_checkbox = nullptr;
    QPushButton *text_clear_button = nullptr;
    QLabel *text_color_box = nullptr;
    ReadingPause *text_reading_pause = nullptr;
    QWidget *hex_tab = nullptr;
    LogView *hex_box = nullptr;
    QLineEdit *search_box_hex = nullptr;
    QPushButton *search_button_hex = nullptr;
    QCheckBox *hex_autoscroll_checkbox = nullptr;
    QPushButton *hex_clear_button = nullptr;
    QLabel *hex_color_box = nullptr;
    ReadingPause *hex_reading_pause = nullptr;
    // "Pause While Reading": off by default, also in each log's context menu.
    QAction *pause_while_reading_action = nullptr;
    ChartWidget *chart_widget = nullptr;
    TerminalPage *terminal_page = nullptr;
    QLineEdit *input_box = nullptr;
    QComboBox *data_type_combo = nullptr;
    QComboBox *line_ending_combo = nullptr;
    QPushButton *send_button = nullptr;
    QPushButton *toggle_button = nullptr;
    QTabWidget *tab_widget = nullptr;
    ConnectionWidget *connection_widget = nullptr;
    HistoryWidget *history_widget = nullptr;
    ModbusWidget *modbus_widget = nullptr;
    // Up and Down in the send line.
    HistoryRecall *history_recall = nullptr;
    QStatusBar *status_bar = nullptr;
    QLabel *update_label = nullptr;
    QLabel *site_label = nullptr;
    // "Capturing to …" while a capture runs; made by the first capture.
    QLabel *capture_label = nullptr;
    // The status bar's stretching middle: the link's state while the lower
    // panel is hidden, else empty.
    LinkStateLabel *link_state_label = nullptr;
    // Every notice, for the Connection page and the status bar.
    StatusNotices *notices = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // A log's page: the log above its controls row.
    struct LogPage
    {
        QWidget *page = nullptr;
        LogView *log = nullptr;
        QCheckBox *autoscroll_checkbox = nullptr;
        QPushButton *clear_button = nullptr;
        ReadingPause *reading_pause = nullptr;
        // The row of controls below the log.
        QHBoxLayout *controls = nullptr;
        // What "Save As…" writes and what its dialog is called.
        ExportFormat save_format = ExportFormat::text;
        QString save_title;
    };

    // The constructor's steps, in order (serial_terminal_pages.cpp).
    void build_upper_pages(QVBoxLayout *layout);
    void build_lower_pages();
    // Remembered choices, the send and search rows, macros, menus and keys.
    void build_conveniences();
    void wire_session();
    void build_search_controls();
    LogPage build_log_page(LogView::Kind kind, const QString &title, QLineEdit *search_box, QPushButton *search_button,
                           ExportFormat save_format);
    const LogPage &page_of(const LogView *log) const;
    // Shows the chunks of one batch exactly as one call per chunk would,
    // with one scroll-bar update and one repaint per log.
    void show_chunks(const ChunkSpan &chunks, qint64 first_number, qint64 received_ms);
    void show_capture(const QString &file_name);
    void build_send_row(QVBoxLayout *layout);
    // The splitter between the upper part (logs, send row) and the lower tab widget.
    QVBoxLayout *build_panel_splitter();
    void build_reading_pauses();
    // The choices of the window's own controls that outlive a run.
    void bind_remembered_controls();
    // The toggle button's tip, and the link's state in the status bar while
    // the lower panel is hidden.
    void show_lower_panel_state();
    void build_status_bar();
    // Keeps the window, frame included, within the screen's free area.
    void fit_to_screen();
    // Clears one log and gives back the journal's chunks neither log shows.
    void clear_log(LogView *log);
    // Scrolls a searched log so the paragraph of its last match is about the middle.
    void show_last_match(LogView *log, qint64 last_match_paragraph);

    // Restores what the last run remembered, and follows what to remember.
    void restore_remembered_state();

    std::array<LogPage, 2> log_pages;
    HttpsClientOptions update_client_options;
    // Written when the window goes: its place once it was on screen.
    RememberedState remembered;
    // What this window changed of it, the parts that are written.
    RememberedChanges remembered_changes;
    bool was_shown = false;
};
