#include "app/serial_terminal.h"

// The window's pages and their wiring, built in the order the constructor
// calls them: the upper pages, the lower pages, the conveniences that outlive
// a run, and the session's signals.

#include "app/link_state_label.h"
#include "app/macro_bar.h"
#include "app/panel_splitter.h"
#include "app/reading_pause.h"
#include "app/modbus_choices.h"
#include "app/remembered_choices.h"
#include "app/rule_runner.h"
#include "app/search_row.h"
#include "app/send_row.h"
#include "app/status_notices.h"
#include "app/window_menus.h"
#include "app/window_shortcuts.h"
#include "console/terminal_page.h"
#include "links/link_session.h"
#include "logs/tab_stops.h"
#include "panels/chart_controls.h"
#include "panels/chart_widget.h"
#include "panels/connection_widget.h"
#include "panels/history_recall.h"
#include "panels/history_widget.h"
#include "panels/modbus_widget.h"
#include "session/modbus_reply_watcher.h"
#include "session/reconnector.h"
#include "session/terminal_session.h"
#include "text/hex_byte_list.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

void SerialTerminal::build_upper_pages(QVBoxLayout *layout)
{
    text_tab_widget = new QTabWidget(central_widget);
    layout->addWidget(text_tab_widget);

    build_search_controls();
    log_pages[0] = build_log_page(LogView::Kind::text, QStringLiteral("Text"), search_box_text, search_button_text,
                                  ExportFormat::text);
    log_pages[1] = build_log_page(LogView::Kind::hex, QStringLiteral("Hex"), search_box_hex, search_button_hex,
                                  ExportFormat::hex);
    text_tab = log_pages[0].page;
    text_box = log_pages[0].log;
    text_autoscroll_checkbox = log_pages[0].autoscroll_checkbox;
    text_clear_button = log_pages[0].clear_button;
    hex_tab = log_pages[1].page;
    hex_box = log_pages[1].log;
    hex_autoscroll_checkbox = log_pages[1].autoscroll_checkbox;
    hex_clear_button = log_pages[1].clear_button;

    chart_widget = new ChartWidget(text_tab_widget);
    text_tab_widget->addTab(chart_widget, QStringLiteral("Chart"));
    terminal_page = new TerminalPage(text_tab_widget);
    text_tab_widget->addTab(terminal_page, QStringLiteral("Terminal"));

    for (QLabel **indicator : {&text_color_box, &hex_color_box}) {
        *indicator = new QLabel(this);
        (*indicator)->setFixedSize(10, 10);
        (*indicator)->setAutoFillBackground(true);
    }
    log_pages[0].controls->addWidget(text_color_box);
    log_pages[1].controls->addWidget(hex_color_box);
    toggle_color_text = true;
    toggle_color_hex = true;
    build_reading_pauses();
}

void SerialTerminal::build_lower_pages()
{
    tab_widget = new QTabWidget(central_widget);
    tab_widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connection_widget = new ConnectionWidget(tab_widget, session->link());
    tab_widget->addTab(connection_widget, QStringLiteral("Connection"));
    history_widget = new HistoryWidget(input_box, tab_widget);
    tab_widget->addTab(history_widget, QStringLiteral("History"));
    history_recall = new HistoryRecall(input_box, history_widget);
    connect(history_widget, &HistoryWidget::status_updated, this,
            [this](const QString &text) { notices->passing(text); });
    // Rows the chart leaves out are a loss of sorts: kept in sight as long.
    connect(chart_widget, &ChartWidget::notice, this,
            [this](const QString &text) { notices->loss(text); });
    modbus_widget = new ModbusWidget(tab_widget);
    tab_widget->addTab(modbus_widget, QStringLiteral("Modbus"));
    panel_splitter->set_parts(upper_part, tab_widget);
    connect(modbus_widget, &ModbusWidget::packet_updated, this, &SerialTerminal::update_send_text);
    // Replies to read requests, whatever sent them, show on the Modbus page.
    connect(session->modbus_replies(), &ModbusReplyWatcher::waiting_for, modbus_widget, &ModbusWidget::show_waiting);
    connect(session->modbus_replies(), &ModbusReplyWatcher::reply_decoded, modbus_widget, &ModbusWidget::show_reply);
    connect(session->link(), &LinkSession::state_changed, modbus_widget,
            [this](LinkSession::State state) { modbus_widget->set_link_open(state == LinkSession::State::open); });
    connect(modbus_widget, &ModbusWidget::send_requested, this, [this](const QByteArray &frame) {
        session->send(frame);
        history_widget->add_message(render_hex_byte_list(frame));
    });
    // Polls are sent like any request but kept out of the history, which
    // they would flood; their registers go to the chart.
    connect(modbus_widget, &ModbusWidget::poll_requested, this, [this](const QByteArray &frame) { session->send(frame); });
    connect(modbus_widget, &ModbusWidget::poll_registers_read, chart_widget, &ChartWidget::append_values);
    // The link, waited for after a loss, stays "Disconnect" on the panel.
    Reconnector *reconnector = session->reconnector();
    connect(reconnector, &Reconnector::waiting_changed, connection_widget, &ConnectionWidget::show_waiting);
    connect(connection_widget, &ConnectionWidget::stop_waiting_requested, reconnector, &Reconnector::stop_waiting);
}

void SerialTerminal::build_conveniences()
{
    choices = new RememberedChoices(this);
    send_row = new SendRow(this);
    search_row = new SearchRow(this);
    remember_modbus_fields(choices, modbus_widget);
    // The chart's choices as the user left them; pausing and the X column
    // belong to this run's data.
    choices->bind(chart_widget->controls->time_axis_combo, QStringLiteral("chart_time_axis"));
    choices->bind(chart_widget->controls->axes_combo, QStringLiteral("chart_axes"));
    choices->bind(chart_widget->controls->window_combo, QStringLiteral("chart_window"));
    choices->bind(chart_widget->controls->legend_checkbox, QStringLiteral("chart_legend"));
    bind_remembered_controls();
    macro_bar = new MacroBar(this);
    rule_runner = new RuleRunner(this);
    menus = new WindowMenus(this);
    // The Terminal page: what is typed leaves through the session's one
    // door; its choices outlive the run; it draws in the text log's font.
    connect(terminal_page, &TerminalPage::send_requested, this, [this](const QByteArray &bytes) {
        // An open link that refused (a file transfer has it) said why itself.
        if (!session->send(bytes) && !session->link()->open_link())
            notices->passing(QStringLiteral("Not connected: nothing sent"));
    });
    choices->bind(terminal_page->return_combo, QStringLiteral("terminal_return"));
    choices->bind(terminal_page->backspace_combo, QStringLiteral("terminal_backspace"));
    choices->bind(terminal_page->local_echo_checkbox, QStringLiteral("terminal_local_echo"));
    choices->bind(terminal_page->scrollback_box, QStringLiteral("terminal_scrollback_lines"));
    terminal_page->follow_font_of(text_box);
    // As with the View switches: set and set back still counts.
    connect(menus->reconnect_action, &QAction::toggled, this,
            [this] { remembered_changes.reconnect_automatically = true; });
}

void SerialTerminal::wire_session()
{
    // The session's chunks, in batches of whatever was waiting; each is shown as its own.
    connect(session, &TerminalSession::chunks_recorded, this, &SerialTerminal::show_chunks);
    connect(session, &TerminalSession::note_recorded, this, [this](const ChunkRecord &record) {
        for (const LogPage &page : log_pages)
            page.log->append_note(record, page.reading_pause->follows());
    });
    connect(session, &TerminalSession::passing_notice, this,
            [this](const QString &text) { notices->passing(text); });
    connect(session, &TerminalSession::sending_over, this, [this](const QString &text) { notices->end(text); });
    connect(session, &TerminalSession::loss_notice, this,
            [this](const QString &text) { notices->loss(text); });
    connect(session, &TerminalSession::capture_changed, this, &SerialTerminal::show_capture);
    for (const LogPage &page : log_pages) {
        LogView *log = page.log;
        log->set_journal(session->shared_journal());
        session->add_reader(log, log);
        connect(log, &LogView::save_as_requested, this, [this, log] { save_log(log, false); });
        connect(log, &LogView::save_raw_bytes_requested, this, [this, log] { save_log(log, true); });
        connect(log, &LogView::search_finished, this, [this, log](qint64 last_paragraph) { show_last_match(log, last_paragraph); });
    }
    session->report_journal_failure();

    hex_box->set_tab_stop_distance(hex_tab_stop(hex_box->font()));

    shortcuts = new WindowShortcuts(this);
    show_lower_panel_state();
}
