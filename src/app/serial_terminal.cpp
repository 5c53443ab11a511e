/*
 * Builds the main window and joins its widgets to the TerminalSession, which does the sending,
 * capturing and saving. Received chunks reach show_chunks in batches and go from there to both
 * logs, the chart and the terminal page; text typed in the send row goes through send_data to the
 * session. Settings are read once during construction and written in the destructor, with flags in
 * remembered_changes telling which parts this window altered. The build steps depend on one
 * another, so their order in the constructor matters.
 */
#include "app/serial_terminal.h"

#include "app/file_dialog_defaults.h"
#include "app/macro_bar.h"
#include "app/modbus_choices.h"
#include "app/link_state_label.h"
#include "app/status_notices.h"
#include "app/panel_splitter.h"
#include "app/paste_guard.h"
#include "app/reading_pause.h"
#include "app/remembered_choices.h"
#include "app/search_row.h"
#include "app/send_row.h"
#include "app/window_menus.h"
#include "app/window_shortcuts.h"
#include "app/window_placement.h"

#include "logs/log_view.h"
#include "logs/tab_stops.h"
#include "build_info.h"
#include "console/terminal_page.h"
#include "links/link_session.h"
#include "panels/connection_widget.h"
#include "links/link_worker.h"
#include "session/terminal_session.h"
#include "panels/chart_controls.h"
#include "panels/chart_widget.h"
#include "panels/history_recall.h"
#include "panels/history_widget.h"
#include "panels/line_state_bar.h"
#include "net/update_check.h"
#include "session/modbus_reply_watcher.h"
#include "session/reconnector.h"
#include "panels/modbus_widget.h"
#include "text/hex_byte_list.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSpacerItem>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QUrl>
#include <QVector>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace {

const QString site_host = QString::fromLatin1(build_info::site_host);

// Compares with the labels build_send_row puts into the combo box, so a label changed there has to
// change here.
QByteArray line_ending_bytes(const QString &selector_text)
{
    if (selector_text == QLatin1String("CR"))
        return "\r";
    if (selector_text == QLatin1String("LF"))
        return "\n";
    if (selector_text == QLatin1String("CRLF"))
        return "\r\n";
    // "No Line End" and any text not known above add nothing.
    return {};
}

// Called with the flipped phase for each batch, so that a change of colour shows data coming in.
void set_indicator_colour(QLabel *indicator, bool phase)
{
    QPalette palette = indicator->palette();
    palette.setColor(QPalette::Window, QColor(phase ? "green" : "orange"));
    indicator->setPalette(palette);
}

} // namespace

SerialTerminal::SerialTerminal(QWidget *parent) : SerialTerminal(HttpsClientOptions{}, UpdateCheck::at_start, parent) {}

SerialTerminal::SerialTerminal(const HttpsClientOptions &update_client_options, UpdateCheck update_check,
                               QWidget *parent)
    : QMainWindow(parent),
      current_version(QString::fromLatin1(build_info::current_version)),
      session(new TerminalSession(this)),
      update_client_options(update_client_options)
{
    setWindowTitle(QStringLiteral("Orvandel Serial Terminal - v") + current_version
                   + QStringLiteral(" [BETA] - ") + site_host);
    setGeometry(100, 100, 800, 800);
    fit_to_screen();

    central_widget = new QWidget(this);
    setCentralWidget(central_widget);
    // The upper pages and the send row go into the layout returned here, one after the other.
    QVBoxLayout *layout = build_panel_splitter();
    build_upper_pages(layout);
    build_send_row(layout);

    build_lower_pages();
    build_status_bar();

    // Needs the log pages and the connection widget, as it puts the stored values straight into
    // them.
    restore_remembered_state();
    build_conveniences();
    wire_session();

    // The outcome is written to update_label, so this follows build_status_bar. The check runs
    // within the constructor, which goes on when it has an outcome.
    if (update_check == UpdateCheck::at_start)
        perform_update_check();
    else
        update_label->clear();
}

SerialTerminal::~SerialTerminal()
{
    // Whatever way a setting was changed, one that differs from what was
    // read is this window's to write.
    const auto note = [](auto &kept, const auto &now, bool &changed) {
        // The flag is only ever set here, never cleared. If receive times were read as off, then
        // turned on and off again, the values are equal, but the flag set by set_log_decorations
        // stays and "off" is written.
        if (!(kept == now)) {
            kept = now;
            changed = true;
        }
    };
    // A window that was never shown has only the place the code gave it, which is not worth
    // keeping. With no geometry in the store, the optional is empty and differs from any
    // rectangle, so the first run that shows the window writes one.
    if (was_shown) {
        // The normal geometry is the one the window returns to from being maximised, so both can
        // be kept side by side.
        note(remembered.geometry, std::optional<QRect>(normalGeometry()), remembered_changes.geometry);
        note(remembered.maximised, isMaximized(), remembered_changes.maximised);
    }
    note(remembered.reconnect_automatically, session->reconnector()->is_enabled(),
         remembered_changes.reconnect_automatically);
    // The text log can speak for both: set_log_decorations gives the two logs the same receive
    // times and sent data.
    const LogDecorations shown = log_pages[0].log->decorations();
    note(remembered.show_receive_times, shown.receive_times, remembered_changes.show_receive_times);
    note(remembered.show_sent_data, shown.sent_data, remembered_changes.show_sent_data);
    write_remembered_state(remembered, remembered_changes);
    choices->write_changed();
}

void SerialTerminal::showEvent(QShowEvent *event)
{
    // Lets the destructor tell a window that was on screen from one that was only built.
    was_shown = true;
    QMainWindow::showEvent(event);
}

void SerialTerminal::restore_remembered_state()
{
    remembered = read_remembered_state();
    // The stored place may lie on a screen that is no longer there or has become smaller, so it is
    // fitted again.
    if (remembered.geometry) {
        setGeometry(*remembered.geometry);
        fit_to_screen();
    }
    // Set after the geometry, which thereby remains the size to return to.
    if (remembered.maximised)
        setWindowState(windowState() | Qt::WindowMaximized);
    connection_widget->show_choice(remembered.connection);
    session->reconnector()->set_enabled(remembered.reconnect_automatically);
    LogDecorations shown;
    shown.receive_times = remembered.show_receive_times;
    shown.sent_data = remembered.show_sent_data;
    // This flags as changed whatever differs from the logs' present state, for example receive
    // times read as on. The reset of the flags therefore has to come after it.
    set_log_decorations(shown);
    // What was read is not a change of this window's.
    remembered_changes = RememberedChanges();
    // Only a link that opened is worth coming back to, with the line a
    // remote port was last asked for.
    const auto remember_connection = [this] {
        remembered.connection = connection_widget->choice();
        remembered_changes.connection = true;
    };
    // Connected after the stored choice is shown, so that filling in the fields is not itself
    // taken for a change. Other states, such as a failed attempt, leave the last good link
    // remembered.
    connect(session->link(), &LinkSession::state_changed, this, [remember_connection](LinkSession::State state) {
        if (state == LinkSession::State::open)
            remember_connection();
    });
    connect(connection_widget, &ConnectionWidget::remote_line_changed, this, remember_connection);
}

// Takes the complete set of decorations and replaces the old one, so a caller has to pass those it
// wants to keep as well. With an idle gap of 5000 and escape sequences on, the text log gets gap 0
// with the sequences, and the hex log gets 5000 without them.
void SerialTerminal::set_log_decorations(LogDecorations shown)
{
    // A switch turned and turned back is still this window's last word on it.
    const LogDecorations before = log_pages[0].log->decorations();
    // The comparison has to come before the logs are set, and |= keeps a flag raised earlier.
    remembered_changes.show_receive_times |= shown.receive_times != before.receive_times;
    remembered_changes.show_sent_data |= shown.sent_data != before.sent_data;
    // Idle-gap lines are the hex log's.
    LogDecorations text_shown = shown;
    text_shown.idle_gap_us = 0;
    log_pages[0].log->set_decorations(text_shown);
    // The hex log shows every byte as it came.
    shown.escape_sequences = false;
    log_pages[1].log->set_decorations(shown);
}

void SerialTerminal::fit_to_screen()
{
    // Null if the window's centre lies on no screen; the primary screen then takes it in. With no
    // screen at all the geometry stays as it is.
    const QScreen *screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame is not known before the window is shown: a title bar's
    // height above and a few pixels on the other sides stand in for it.
    const int border = 4;
    // With a title bar of 24 pixels the margin above is 28, and 4 on each other side.
    const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight) + border;
    const QRect fitted = fitted_window_geometry(geometry(), screen->availableGeometry(),
                                                QMargins(border, title, border, border));
    if (fitted != geometry())
        setGeometry(fitted);
}

// The search boxes and buttons come first: each page's row takes its pair.
void SerialTerminal::build_search_controls()
{
    // Made without a parent: being added to a page's row in build_log_page gives them one.
    search_box_text = new QLineEdit;
    search_box_text->setPlaceholderText(QStringLiteral("Search in Text Log"));
    search_button_text = new QPushButton(QStringLiteral("Search"));
    // text_box is read when the button is clicked, not now, as the logs are made after these
    // controls.
    connect(search_button_text, &QPushButton::clicked, this,
            [this] { search_in_log(text_box, search_box_text->text()); });
    search_box_hex = new QLineEdit;
    search_box_hex->setPlaceholderText(QStringLiteral("Search in Hex Log"));
    search_button_hex = new QPushButton(QStringLiteral("Search"));
    connect(search_button_hex, &QPushButton::clicked, this,
            [this] { search_in_log(hex_box, search_box_hex->text()); });
}

// Returns a page whose reading_pause is not filled in here; show_chunks uses it for each page, so
// it has to be set before the first chunk arrives.
SerialTerminal::LogPage SerialTerminal::build_log_page(LogView::Kind kind, const QString &title, QLineEdit *search_box,
                                                       QPushButton *search_button, ExportFormat save_format)
{
    LogPage built;
    built.page = new QWidget(text_tab_widget);
    auto *page_layout = new QVBoxLayout(built.page);
    built.log = new LogView(kind, built.page);
    page_layout->addWidget(built.log);

    auto *controls = new QHBoxLayout;
    // SearchRow finds the row by this name to place its label: the title "Hex" gives
    // "hex_controls_layout".
    controls->setObjectName(title.toLower() + QStringLiteral("_controls_layout"));
    controls->addWidget(search_box);
    controls->addWidget(search_button);
    controls->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    built.autoscroll_checkbox = new QCheckBox(QStringLiteral("Enable Autoscroll"), built.page);
    controls->addWidget(built.autoscroll_checkbox);
    built.clear_button = new QPushButton(QStringLiteral("Clear"), built.page);
    // The log's pointer is copied into the handler, as built is a local that is gone when the
    // button is clicked.
    connect(built.clear_button, &QPushButton::clicked, this, [this, log = built.log] { clear_log(log); });
    controls->addWidget(built.clear_button);
    page_layout->addLayout(controls);
    built.controls = controls;
    text_tab_widget->addTab(built.page, title);
    built.save_format = save_format;
    built.save_title = QStringLiteral("Save %1 Log").arg(title);
    return built;
}

const SerialTerminal::LogPage &SerialTerminal::page_of(const LogView *log) const
{
    // Any log that is not the hex log counts as the text log, so there is always a page to return.
    return log == log_pages[1].log ? log_pages[1] : log_pages[0];
}

void SerialTerminal::build_send_row(QVBoxLayout *layout)
{
    auto *input_layout = new QHBoxLayout;
    // SendRow looks the layout up by this name to put its status label before the Send button.
    input_layout->setObjectName(QStringLiteral("input_layout"));
    input_box = new QLineEdit(central_widget);
    // A line edit keeps only 32767 characters by default and drops the rest of
    // a longer paste without a word; a long hex dump must go out whole.
    input_box->setMaxLength(std::numeric_limits<int>::max());
    // The guard belongs to input_box, which deletes it. notices is made later, in
    // build_status_bar, but is read only when a paste is refused.
    new PasteGuard(input_box, [this](qint64 characters) {
        notices->passing(QStringLiteral("Paste of %1 characters refused: the send line takes at most %2 at a time")
                             .arg(characters)
                             .arg(PasteGuard::largest_paste));
    });
    input_layout->addWidget(input_box);
    data_type_combo = new QComboBox(central_widget);
    // send_data takes every choice but "Text" for hex, so a third entry would need a case there.
    data_type_combo->addItems({QStringLiteral("Text"), QStringLiteral("Hex")});
    input_layout->addWidget(data_type_combo);
    line_ending_combo = new QComboBox(central_widget);
    line_ending_combo->addItems(
        {QStringLiteral("No Line End"), QStringLiteral("CR"), QStringLiteral("LF"), QStringLiteral("CRLF")});
    input_layout->addWidget(line_ending_combo);
    send_button = new QPushButton(QStringLiteral("Send"), central_widget);
    connect(send_button, &QPushButton::clicked, this, &SerialTerminal::send_data);
    input_layout->addWidget(send_button);
    toggle_button = new QPushButton(QStringLiteral("\u25BC"), central_widget);
    toggle_button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    toggle_button->setMaximumWidth(30);
    connect(toggle_button, &QPushButton::clicked, this, &SerialTerminal::toggle_bottom_section);
    input_layout->addWidget(toggle_button);
    layout->addLayout(input_layout);
}

void SerialTerminal::build_status_bar()
{
    status_bar = statusBar();
    status_bar->setSizeGripEnabled(false);
    status_bar->setStyleSheet(QStringLiteral("QStatusBar{background-color: lightGray;}"));

    update_label = new QLabel(QStringLiteral("Checking for updates..."), status_bar);
    update_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    update_label->setStyleSheet(QStringLiteral("QLabel{margin-left: 20px;}"));
    status_bar->addPermanentWidget(update_label, 0);

    // Empty, but for the link's state while the lower panel is hidden.
    link_state_label = new LinkStateLabel(session->link(), session->reconnector(), status_bar);
    // The stretch of 1 gives this label all the spare width; the others keep to their own size.
    status_bar->addPermanentWidget(link_state_label, 1);
    // Takes the connection widget and the link label, so both have to exist by now.
    notices = new StatusNotices(connection_widget, link_state_label, this);
    status_bar->addPermanentWidget(new LineStateBar(session->link(), status_bar), 0);

    site_label = new QLabel(status_bar);
    site_label->setTextFormat(Qt::RichText);
    site_label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // This label opens its link by itself, while update_label hands its link to open_link.
    site_label->setOpenExternalLinks(true);
    site_label->setStyleSheet(QStringLiteral("QLabel{margin-right: 20px;}"));
    site_label->setText(QStringLiteral("Available for free at <a href=\"http://%1\">%1</a>, visit for more tools and services.")
                            .arg(site_host));
    status_bar->addPermanentWidget(site_label, 0);
}

void SerialTerminal::append_data_to_text_boxes(const QByteArray &data)
{
    // A single packet is sent the way of received data, as a batch of one, so the views need no
    // second path.
    session->append({data});
}

// The cost of a chunk must not grow with what the logs already hold, and a
// burst must not freeze the window: each log takes the batch in one go.
void SerialTerminal::show_chunks(const ChunkSpan &chunks, qint64 first_number, qint64 received_ms)
{
    // Whether a log scrolls along is decided per page: one may be held for reading while the other
    // follows.
    for (const LogPage &page : log_pages)
        page.log->append_chunks(chunks, page.reading_pause->follows(), first_number, received_ms);
    chart_widget->append_chunks(chunks, received_ms);
    terminal_page->append_chunks(chunks);

    // Flipping n times ends where n single flips would.
    const bool odd_count = chunks.size() % 2 == 1;
    // Comparing with odd_count flips the phase only for an odd number: 3 chunks turn true into
    // false, 4 leave it true.
    toggle_color_text = toggle_color_text != odd_count;
    set_indicator_colour(text_color_box, toggle_color_text);
    toggle_color_hex = toggle_color_hex != odd_count;
    set_indicator_colour(hex_color_box, toggle_color_hex);
}

void SerialTerminal::show_capture(const QString &file_name)
{
    // An empty name means that no capture runs. The label is emptied, not deleted, and serves the
    // next capture.
    if (file_name.isEmpty()) {
        if (capture_label)
            capture_label->clear();
        return;
    }
    if (!capture_label) {
        // Made for the first capture: without one the status bar is as it always was.
        capture_label = new QLabel(status_bar);
        capture_label->setObjectName(QStringLiteral("capture_label"));
        // Index 1 is right after update_label, which build_status_bar adds first.
        status_bar->insertPermanentWidget(1, capture_label, 0);
    }
    capture_label->setText(QStringLiteral("Capturing to %1").arg(file_name));
}

void SerialTerminal::clear_log(LogView *log)
{
    // The log has to let go of its chunks first; the session can then drop those that nothing else
    // uses.
    log->clear();
    session->release_unused_chunks();
}

void SerialTerminal::save_log(LogView *log, bool raw_bytes)
{
    const LogPage &page = page_of(log);
    auto *dialog = new QFileDialog(this, raw_bytes ? QStringLiteral("Save Raw Bytes") : page.save_title);
    dialog->setObjectName(QStringLiteral("save_dialog"));
    // open() returns at once, so the dialog lives on after this method and deletes itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    QCheckBox *receive_times = nullptr;
    if (page.save_format == ExportFormat::hex && !raw_bytes) {
        // The option goes into the dialog itself, which only Qt's own file
        // dialog allows.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        // If the dialog's layout is no grid, the box is not added, receive_times stays null and
        // the log is saved without times.
        if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout())) {
            receive_times = new QCheckBox(QStringLiteral("Include receive times"), dialog);
            receive_times->setObjectName(QStringLiteral("include_receive_times_checkbox"));
            grid->addWidget(receive_times, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    const ExportFormat chosen = raw_bytes ? ExportFormat::raw_bytes : page.save_format;
    file_dialog_defaults::prepare_to_write(dialog, chosen == ExportFormat::raw_bytes ? file_dialog_defaults::Content::raw_bytes
                                                   : chosen == ExportFormat::hex    ? file_dialog_defaults::Content::hex
                                                                                    : file_dialog_defaults::Content::text);
    // The log is read when a file is chosen, not when the dialog opens. The check box is a child
    // of the dialog and still exists then; it is null for text and raw bytes, which keep their
    // format.
    connect(dialog, &QFileDialog::fileSelected, this, [this, log, chosen, receive_times](const QString &path) {
        const bool with_times = receive_times && receive_times->isChecked();
        start_saving(log, with_times ? ExportFormat::hex_with_times : chosen, path);
    });
    dialog->open();
}

void SerialTerminal::start_saving(LogView *log, ExportFormat format, const QString &path)
{
    session->start_saving(log->first_chunk(), format, path, log->decoration_timeline());
}

void SerialTerminal::toggle_bottom_section()
{
    // isHidden tells whether the panel itself was hidden. isVisible would also be false while the
    // window is not on screen, and the button would then do the wrong thing.
    if (!tab_widget->isHidden()) {
        tab_widget->hide();
        toggle_button->setText(QStringLiteral("\u25B2"));
    } else {
        tab_widget->show();
        toggle_button->setText(QStringLiteral("\u25BC"));
    }
    // Comes after both branches, as it depends on whether the panel is hidden now.
    show_lower_panel_state();
}

void SerialTerminal::open_link(const QString &link)
{
    QDesktopServices::openUrl(QUrl(link));
}

void SerialTerminal::send_data()
{
    const QString text = input_box->text();
    const QByteArray line_ending = line_ending_bytes(line_ending_combo->currentText());
    // Cleared first, so that a word left from the previous press cannot be taken for the outcome
    // of this one.
    send_row->show_status(QString());
    if (session->link()->open_link()) {
        const bool hex = data_type_combo->currentText() != QLatin1String("Text");
        // Without a value the hex did not parse, and nothing goes out, not even the part before
        // the mistake.
        if (const std::optional<QByteArray> bytes = send_row->outgoing(text, hex, line_ending)) {
            session->send(*bytes);
        } else {
            std::cout << "Invalid hex input" << std::endl;
            notices->passing(QStringLiteral("Invalid hex input"));
            send_row->show_status(QStringLiteral("Invalid hex input"));
        }
    } else {
        notices->passing(QStringLiteral("Not connected: nothing sent"));
    }
    // Added whether or not it was sent, so a line that failed can be recalled and corrected.
    history_widget->add_message(text);
    history_recall->reset();
}

void SerialTerminal::update_send_text(const QByteArray &packet_data)
{
    // Only the text changes; the type box keeps its choice and has to stand at Hex for these to go
    // out as bytes.
    input_box->setText(render_hex_byte_list(packet_data));
}

void SerialTerminal::search_in_log(LogView *log, const QString &term)
{
    if (term.isEmpty())
        return;
    // With autoscroll on, the next data received would carry the view away from the match.
    page_of(log).autoscroll_checkbox->setChecked(false);

    // Put back after the search has started, so that searching leaves the user's cursor where it
    // was.
    const qint64 remembered_position = log->cursor_position();
    // Resets every format (the hex colours of the lines present included) and
    // marks each match, searching forward from the start; a long log is
    // searched in slices and shows the last match when done.
    const bool done = log->start_search(term);
    log->set_cursor_position(remembered_position);
    // False means that the search goes on in slices; until it ends there is no last match to
    // scroll to.
    if (done)
        show_last_match(log, log->last_found_paragraph());
    else
        search_row->show_searching(log);
}

void SerialTerminal::show_last_match(LogView *log, qint64 last_match_paragraph)
{
    search_row->show_outcome(log);
    // Negative when nothing was found: the label says so and the view stays where it is.
    if (last_match_paragraph < 0)
        return;
    const int line_height = log->fontMetrics().height();
    const int viewport_height = log->viewport()->height();
    // Rounded down as a whole: with an odd viewport height the half pixel counts.
    const double target = std::floor(double(line_height) * double(last_match_paragraph) - viewport_height / 2.0);
    log->set_scroll_offset(qint64(std::clamp<double>(target, 0, double(log->scroll_offset_limit()))));
    // That is where the paragraph stands while every paragraph before it is
    // one line of the font's height; where lines wrap or are taller, it is
    // elsewhere: the line of the last match then goes to the middle instead.
    const QRect match = log->cursor_rect(log->last_found_position());
    // With a viewport of 400, offset 1400 and a match from 500 to 515, the centre is 507 and the
    // new offset 1400 + 507 - 200 = 1707, kept within the log's range.
    if (match.top() < 0 || match.bottom() >= viewport_height)
        log->set_scroll_offset(std::clamp<qint64>(log->scroll_offset() + match.center().y() - viewport_height / 2, 0,
                                                  log->scroll_offset_limit()));
}

void SerialTerminal::perform_update_check()
{
    // Starts as failed, so an exception below leaves that as the outcome.
    UpdateCheckOutcome outcome = UpdateCheckOutcome::failed;
    try {
        outcome = check_for_update(HttpsClient(update_client_options), site_host, current_version);
    } catch (...) {
        // The window must come up whatever the check ran into.
    }
    switch (outcome) {
    case UpdateCheckOutcome::update_available:
        update_label->setText(QStringLiteral("<a href=\"https://%1/downloads.html\">Update available</a>").arg(site_host));
        break;
    case UpdateCheckOutcome::latest_version:
        update_label->setText(QStringLiteral("You have the latest version"));
        break;
    case UpdateCheckOutcome::failed:
        update_label->setText(QStringLiteral("Update check failed"));
        break;
    }
    // To be connected once: calling this method a second time would open the link twice per click.
    // The texts without a link never emit the signal.
    connect(update_label, &QLabel::linkActivated, this, &SerialTerminal::open_link);
}
