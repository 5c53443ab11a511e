/*
 * Builds the window's four menus and keeps their entries in step with the session, the link and
 * the reconnector. The constructor runs the builders once; their entries call into the window,
 * session or link, or open a dialog. Dialogs open without blocking, so a chosen path comes back
 * later through a signal, whose handler reads the combo boxes and starts the capture or transfer.
 * The log switches are gathered into one LogDecorations value that goes to the window whole. Where
 * an entry's enabling depends on changing state, it is set once by hand and then by signals.
 */
#include "app/window_menus.h"

#include "app/idle_gap_menu.h"

#include "app/file_dialog_defaults.h"
#include "app/preferences_dialog.h"
#include "app/remembered_choices.h"
#include "app/rules_dialog.h"
#include "app/serial_terminal.h"
#include "app/status_notices.h"
#include "build_info.h"
#include "links/link_session.h"
#include "logs/log_view.h"
#include "logs/tab_stops.h"
#include "net/https_client.h"
#include "panels/connection_widget.h"
#include "session/reconnector.h"
#include "session/terminal_session.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QPushButton>
#include <QStandardItemModel>

#include <memory>

namespace {

// Qt's own file dialog, the one that can take more fields.
QFileDialog *make_file_dialog(QWidget *parent, const QString &title, const QString &name)
{
    auto *dialog = new QFileDialog(parent, title);
    dialog->setObjectName(name);
    // The callers show the dialog with open() and keep no pointer to it, so it has to delete
    // itself once closed; its combo boxes are its children and go with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    return dialog;
}

// A labelled choice in a row of its own at the foot of the dialog.
QComboBox *add_choice(QFileDialog *dialog, const QString &label, const QString &name, const QStringList &items)
{
    auto *combo = new QComboBox(dialog);
    combo->setObjectName(name);
    combo->addItems(items);
    // Qt's own dialog lays its fields out in a grid. With another layout the cast gives null and
    // no row is added, but the combo is still returned, so callers can read its current index
    // either way.
    if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout())) {
        // rowCount() is one past the last row: with rows 0 to 3 in use the choice goes to row 4,
        // and a second call puts the next one in row 5. The combo spans all columns but the
        // label's, two of three for example.
        const int row = grid->rowCount();
        grid->addWidget(new QLabel(label, dialog), row, 0);
        grid->addWidget(combo, row, 1, 1, grid->columnCount() - 1);
    }
    return combo;
}

// How long a break holds the line, from the settings store: 250 ms, as
// most systems' own break lasts, unless a sensible number is stored.
int break_duration_ms()
{
    constexpr int usual_ms = 250;
    constexpr int longest_ms = 10000;
    const QSettings store(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
    bool is_number = false;
    // Read as text and trimmed, so " 300 " counts as 300. A missing entry or one such as "fast"
    // leaves is_number false.
    const int stored = store.value(QStringLiteral("serial/break_ms")).toString().trimmed().toInt(&is_number);
    // A number out of range is not clamped but dropped: 10000 is taken, while 0, -5 and 10001 all
    // give 250.
    return is_number && stored > 0 && stored <= longest_ms ? stored : usual_ms;
}

// The order here is also the order of the entries in the protocol combo: add_protocol_choice() and
// chosen_protocol() both turn a position in this array into a row and back, so they must go on
// sharing it.
const TransferProtocol transfer_protocols[] = {TransferProtocol::xmodem, TransferProtocol::ymodem,
                                               TransferProtocol::zmodem};

// A "Protocol:" choice; a protocol whose program is missing is shown
// greyed, its tool tip saying why. The protocols follow `first_items`.
QComboBox *add_protocol_choice(QFileDialog *dialog, const QStringList &first_items, TransferDirection direction)
{
    QStringList items = first_items;
    for (const TransferProtocol protocol : transfer_protocols)
        items << FileTransfer::protocol_name(protocol);
    QComboBox *combo = add_choice(dialog, QStringLiteral("Protocol:"), QStringLiteral("transfer_protocol_combo"), items);
    // A combo box has a QStandardItemModel unless given another model. Should the cast fail, the
    // entries stay as they are and none is greyed.
    auto *model = qobject_cast<QStandardItemModel *>(combo->model());
    for (int index = 0; index < int(std::size(transfer_protocols)); ++index) {
        const QString reason = FileTransfer::unavailable_reason(transfer_protocols[index], direction);
        // The protocols start below the first items: with the one entry "Raw" before them, array
        // position 0 is row 1; with none before them, it is row 0.
        QStandardItem *item = model ? model->item(first_items.size() + index) : nullptr;
        if (reason.isEmpty() || !item)
            continue;
        // A greyed entry can't be picked by the user, but it can still be the current one: the
        // combo starts on row 0 whatever happens to that row here. ask_receive_file() moves it on
        // for that reason.
        item->setEnabled(false);
        item->setToolTip(reason);
    }
    return combo;
}

// The protocol chosen, or none for an entry before the protocols.
std::optional<TransferProtocol> chosen_protocol(const QComboBox *combo, int first_items)
{
    // With one entry before the protocols, row 2 gives 1, which is YMODEM, and row 0 gives -1,
    // which is none. A combo without a current entry has index -1 and so gives none too.
    const int index = combo->currentIndex() - first_items;
    if (index < 0 || index >= int(std::size(transfer_protocols)))
        return std::nullopt;
    return transfer_protocols[index];
}

// Why no protocol can receive; empty when one can.
QString receive_unavailable_reason()
{
    QStringList reasons;
    for (const TransferProtocol protocol : transfer_protocols) {
        const QString reason = FileTransfer::unavailable_reason(protocol, TransferDirection::receive);
        // One usable protocol is enough, so the reasons gathered so far are dropped. Only when all
        // have failed are they joined, one to a line, for the tool tip in
        // update_transfer_actions().
        if (reason.isEmpty())
            return QString();
        reasons << reason;
    }
    return reasons.join(QLatin1Char('\n'));
}

} // namespace

WindowMenus::WindowMenus(SerialTerminal *window) : QObject(window), window(window)
{
    // The order of the calls is the order of the menus in the bar. The builders use the window's
    // session, logs, choices and connection widget at once, so the window must have made these
    // before it makes this object.
    build_file_menu();
    build_view_menu();
    build_connection_menu();
    build_help_menu();
}

void WindowMenus::build_file_menu()
{
    QMenu *menu = window->menuBar()->addMenu(QStringLiteral("&File"));
    capture_action = menu->addAction(QStringLiteral("Capture to File\u2026"), this, &WindowMenus::ask_capture);
    capture_action->setObjectName(QStringLiteral("capture_action"));
    capture_action->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_R));
    stop_capture_action = menu->addAction(QStringLiteral("Stop Capture"), window->session, &TerminalSession::stop_capture);
    stop_capture_action->setObjectName(QStringLiteral("stop_capture_action"));
    // Taken from the session's present state, because the connection below brings later changes
    // only. There, an empty file name means that no capture is running.
    stop_capture_action->setEnabled(window->session->capture() != nullptr);
    connect(window->session, &TerminalSession::capture_changed, stop_capture_action,
            [this](const QString &file_name) { stop_capture_action->setEnabled(!file_name.isEmpty()); });
    menu->addSeparator();
    send_file_action = menu->addAction(QStringLiteral("Send File\u2026"), this, &WindowMenus::ask_send_file);
    send_file_action->setObjectName(QStringLiteral("send_file_action"));
    receive_file_action = menu->addAction(QStringLiteral("Receive File\u2026"), this, &WindowMenus::ask_receive_file);
    receive_file_action->setObjectName(QStringLiteral("receive_file_action"));
    cancel_transfer_action = menu->addAction(QStringLiteral("Cancel Transfer"), window->session,
                                             &TerminalSession::cancel_transfer);
    cancel_transfer_action->setObjectName(QStringLiteral("cancel_transfer_action"));
    // A missing lrzsz is told in the entry's tool tip.
    menu->setToolTipsVisible(true);
    // Sets the first state by hand, before any signal has come. It must stay below the making of
    // the send, receive and cancel actions, which it uses without a null check.
    update_transfer_actions();
    connect(window->session->link(), &LinkSession::state_changed, this, &WindowMenus::update_transfer_actions);
    connect(window->session, &TerminalSession::transfer_changed, this, &WindowMenus::update_transfer_actions);
    menu->addSeparator();
    preferences_action = menu->addAction(QStringLiteral("Preferences\u2026"), this, [this] {
        // The list of switches is read when the entry is chosen, not when it is built:
        // build_view_menu(), which fills the list, runs after this menu is made.
        auto *dialog = new PreferencesDialog(window->preference_switches, window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    preferences_action->setObjectName(QStringLiteral("preferences_action"));
    menu->addSeparator();
    // Closes the window rather than ending the event loop directly, so the window's close event is
    // handled just as when it is closed by its frame.
    quit_action = menu->addAction(QStringLiteral("Quit"), window, &QWidget::close);
    quit_action->setObjectName(QStringLiteral("quit_action"));
    quit_action->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
}

void WindowMenus::build_view_menu()
{
    QMenu *menu = window->menuBar()->addMenu(QStringLiteral("&View"));
    const LogDecorations shown = window->text_box->decorations();
    const auto add_switch = [&](const QString &text, const QString &name, bool checked) {
        QAction *action = menu->addAction(text);
        action->setObjectName(name);
        action->setCheckable(true);
        // Checked before the handler is connected, so that setting the first state does not send
        // decorations back to the window while the other switches are still missing.
        action->setChecked(checked);
        connect(action, &QAction::toggled, this, [this] {
            // The window takes the decorations as one set, so a change of one switch has to
            // collect the others as well; a value left out here would be reset to its default.
            LogDecorations chosen;
            chosen.receive_times = receive_times_action->isChecked();
            chosen.sent_data = sent_data_action->isChecked();
            chosen.escape_sequences = escape_sequences_action && escape_sequences_action->isChecked();
            // The idle gap menu is made last, so idle_gap is still null if bind() below toggles
            // the escape sequence switch. No gap is sent then, and the handler further down sends
            // the set again once a gap is known.
            chosen.idle_gap_us = idle_gap ? idle_gap->idle_gap_us() : 0;
            window->set_log_decorations(chosen);
        });
        return action;
    };
    receive_times_action = add_switch(QStringLiteral("Show Receive Times"), QStringLiteral("receive_times_action"),
                                      shown.receive_times);
    sent_data_action = add_switch(QStringLiteral("Show Sent Data"), QStringLiteral("sent_data_action"), shown.sent_data);
    menu->addSeparator();
    escape_sequences_action = add_switch(QStringLiteral("Interpret Escape Sequences"),
                                         QStringLiteral("escape_sequences_action"), shown.escape_sequences);
    escape_sequences_action->setToolTip(
        QStringLiteral("Draw the colours that escape sequences choose in the text log and leave the sequences out"));
    // Bound after the switch has its handler and its member is set: if binding changes the check
    // mark, the log follows at once.
    window->choices->bind(escape_sequences_action, QStringLiteral("interpret_escape_sequences"));
    menu->addSeparator();
    idle_gap = new IdleGapMenu(window, menu);
    // Collects the same set as the switches' handler. No null checks are needed here, since the
    // three switches and the menu all exist by now.
    connect(idle_gap, &IdleGapMenu::changed, this, [this] {
        LogDecorations chosen;
        chosen.receive_times = receive_times_action->isChecked();
        chosen.sent_data = sent_data_action->isChecked();
        chosen.escape_sequences = escape_sequences_action->isChecked();
        chosen.idle_gap_us = idle_gap->idle_gap_us();
        window->set_log_decorations(chosen);
    });
    // The menu may hold a gap from the moment it was made, before the handler above was connected.
    // Its signal is therefore sent once from here, so that the log gets that gap too.
    if (idle_gap->idle_gap_us() > 0)
        emit idle_gap->changed();
    menu->addSeparator();
    // Remembered among the choices, and in "Preferences…".
    const auto add_choice_switch = [&](const QString &text, const QString &name) {
        QAction *action = menu->addAction(text);
        action->setObjectName(name);
        action->setCheckable(true);
        // The action itself is listed, not a copy, so whatever is done to it through the list also
        // shows in this menu.
        window->preference_switches.append(action);
        return action;
    };
    monospace_logs_action = add_choice_switch(QStringLiteral("Monospace Logs"), QStringLiteral("monospace_logs_action"));
    // Connected before bind(), as is the printable characters switch below: these actions start
    // unchecked, and a check mark set while binding must reach the logs through toggled.
    connect(monospace_logs_action, &QAction::toggled, this, &WindowMenus::show_logs_monospaced);
    window->choices->bind(monospace_logs_action, QStringLiteral("monospace_logs"));
    printable_characters_action =
        add_choice_switch(QStringLiteral("Show Printable Characters"), QStringLiteral("printable_characters_action"));
    connect(printable_characters_action, &QAction::toggled, window->hex_box, &LogView::set_printable_characters);
    window->choices->bind(printable_characters_action, QStringLiteral("show_printable_characters"));
    menu->addSeparator();
    rules_action = menu->addAction(QStringLiteral("Rules\u2026"), this, [this] {
        auto *dialog = new RulesDialog(window->rule_runner, window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    rules_action->setObjectName(QStringLiteral("rules_action"));
}

void WindowMenus::show_logs_monospaced(bool monospaced)
{
    // Back to no font of its own: the log takes the window's again.
    QFont font;
    if (monospaced) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Some platforms (offscreen, a bare X server) name their usual font
        // here: the font configuration's monospace face then stands in.
        if (!QFontInfo(font).fixedPitch()) {
            // QFontInfo describes the font really found, while QFont holds only what was asked
            // for, hence the test on the former. The style hint and the fixed pitch steer the font
            // matching if no family of this name exists.
            font.setFamily(QStringLiteral("monospace"));
            font.setStyleHint(QFont::TypeWriter);
            font.setFixedPitch(true);
        }
    }
    // Both logs get the font before the tab stop is worked out, since that reads the font back
    // from the hex log; the other way round the stop would fit the old font.
    for (LogView *log : {window->text_box, window->hex_box})
        log->setFont(font);
    // The hex log's stops are measured in its font, as at the start.
    window->hex_box->set_tab_stop_distance(hex_tab_stop(window->hex_box->font()));
}

void WindowMenus::build_connection_menu()
{
    QMenu *menu = window->menuBar()->addMenu(QStringLiteral("&Connection"));
    QPushButton *connect_button = window->connection_widget->connect_button;
    // The entry presses the button instead of connecting by itself, so menu, shortcut and button
    // take one path. click() does nothing while the button is disabled, and then neither does this
    // entry.
    connect_action = menu->addAction(QStringLiteral("Connect"), connect_button, &QPushButton::click);
    connect_action->setObjectName(QStringLiteral("connect_action"));
    connect_action->setShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_K));
    connect_button->setToolTip(QStringLiteral("Connect or disconnect (Ctrl+Shift+K)"));
    // Reads as the button does: "Disconnect" from the attempt on, and while
    // the link is waited for.
    auto waiting = std::make_shared<bool>(false);
    // The lambda is copied into both connections below, so the flag is held by a shared pointer: a
    // bool captured by value would be a separate copy in each, and a change made in one would not
    // be seen in the other.
    const auto follow_link = [this, waiting] {
        // Between two attempts the link can be idle while the reconnector still waits; the entry
        // must then read "Disconnect", so the link's state alone does not decide.
        const bool idle = window->session->link()->state() == LinkSession::State::idle && !*waiting;
        connect_action->setText(idle ? QStringLiteral("Connect") : QStringLiteral("Disconnect"));
    };
    connect(window->session->link(), &LinkSession::state_changed, connect_action, follow_link);
    connect(window->session->reconnector(), &Reconnector::waiting_changed, connect_action,
            [follow_link, waiting](const QString &text) {
                *waiting = !text.isEmpty();
                follow_link();
            });
    // This is the connection widget's own action, shown here a second time; adding it to a menu
    // does not make the menu its owner.
    menu->addAction(window->connection_widget->open_port_by_name_action);
    menu->addSeparator();
    reconnect_action = menu->addAction(QStringLiteral("Reconnect Automatically"));
    reconnect_action->setObjectName(QStringLiteral("reconnect_action"));
    reconnect_action->setCheckable(true);
    Reconnector *reconnector = window->session->reconnector();
    // Set before the connection is made, so the reconnector is not told its own state back.
    reconnect_action->setChecked(reconnector->is_enabled());
    connect(reconnect_action, &QAction::toggled, reconnector, &Reconnector::set_enabled);
    menu->addSeparator();
    send_break_action = menu->addAction(QStringLiteral("Send Break"), this, &WindowMenus::send_break);
    send_break_action->setObjectName(QStringLiteral("send_break_action"));
    send_break_action->setShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_B));
    LinkSession *link = window->session->link();
    send_break_action->setEnabled(link->can_send_break());
    // Only a serial line can be held at zero bits.
    connect(link, &LinkSession::state_changed, send_break_action,
            [this, link] { send_break_action->setEnabled(link->can_send_break()); });
    // The notice waits for the link's report instead of following the click, and it shows the
    // duration that the report carries.
    connect(link, &LinkSession::break_sent, this, [this](int milliseconds) {
        window->notices->passing(QStringLiteral("Break sent (%1 ms)").arg(milliseconds));
    });
}

void WindowMenus::build_help_menu()
{
    QMenu *menu = window->menuBar()->addMenu(QStringLiteral("&Help"));
    about_action = menu->addAction(QStringLiteral("About Orvandel Serial Terminal"), this, &WindowMenus::show_about);
    about_action->setObjectName(QStringLiteral("about_action"));
}

void WindowMenus::ask_capture()
{
    QFileDialog *dialog = make_file_dialog(window, QStringLiteral("Capture to File"), QStringLiteral("capture_dialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Appending to a file that exists is the usual case, not a mistake.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    QComboBox *format = add_choice(dialog, QStringLiteral("Format:"), QStringLiteral("capture_format_combo"),
                                   {QStringLiteral("Raw bytes"), QStringLiteral("Hex with receive times")});
    QComboBox *mode = add_choice(dialog, QStringLiteral("If the file exists:"), QStringLiteral("capture_mode_combo"),
                                 {QStringLiteral("Append"), QStringLiteral("Replace")});
    // Reads the combo at each call, so the same lambda serves the first setup and later changes.
    // Index 1 is the hex entry, as in the list above; reordering that list means changing the
    // comparisons here and in the handler below.
    const auto content_of = [format] {
        return format->currentIndex() == 1 ? file_dialog_defaults::Content::hex : file_dialog_defaults::Content::raw_bytes;
    };
    file_dialog_defaults::prepare_to_write(dialog, content_of());
    connect(format, QOverload<int>::of(&QComboBox::currentIndexChanged), dialog,
            [dialog, content_of] { file_dialog_defaults::offer_content(dialog, content_of()); });
    // Comes only when a file is accepted, so cancelling starts nothing. The dialog is deleted
    // later than this signal, so the combos can still be read.
    connect(dialog, &QFileDialog::fileSelected, this, [this, format, mode](const QString &path) {
        window->session->start_capture(path, format->currentIndex() == 1 ? CaptureFormat::hex_time : CaptureFormat::raw,
                                       mode->currentIndex() == 1 ? CaptureMode::replace : CaptureMode::append);
    });
    dialog->open();
}

void WindowMenus::update_transfer_actions()
{
    const bool open = window->session->link()->state() == LinkSession::State::open;
    const bool transferring = window->session->is_transferring();
    send_file_action->setEnabled(open && !transferring);
    const QString missing = receive_unavailable_reason();
    // Receiving needs at least one usable protocol. Sending does not ask for one, because its
    // dialog also offers "Raw", which goes through send_file().
    receive_file_action->setEnabled(open && !transferring && missing.isEmpty());
    receive_file_action->setToolTip(missing.isEmpty() ? QStringLiteral("Receive files by XMODEM, YMODEM or ZMODEM")
                                                      : missing);
    // Depends on the transfer alone, not on the link being open.
    cancel_transfer_action->setEnabled(transferring);
}

void WindowMenus::ask_send_file()
{
    QFileDialog *dialog = make_file_dialog(window, QStringLiteral("Send File"), QStringLiteral("send_file_dialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    file_dialog_defaults::prepare_to_read(dialog);
    const QStringList raw{QStringLiteral("Raw")};
    QComboBox *protocol = add_protocol_choice(dialog, raw, TransferDirection::send);
    // The list is captured so that the offset matches the entries really added: row 0 is "Raw" and
    // goes to send_file(), row 1 gives XMODEM and goes to send_file_by().
    connect(dialog, &QFileDialog::fileSelected, this, [this, protocol, raw](const QString &path) {
        if (const std::optional<TransferProtocol> chosen = chosen_protocol(protocol, int(raw.size())))
            window->session->send_file_by(*chosen, path);
        else
            window->session->send_file(path);
    });
    dialog->open();
}

void WindowMenus::ask_receive_file()
{
    QFileDialog *dialog = make_file_dialog(window, QStringLiteral("Receive File"), QStringLiteral("receive_file_dialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Receive"));
    dialog->setDirectory(file_dialog_defaults::starting_folder());
    QComboBox *protocol = add_protocol_choice(dialog, {}, TransferDirection::receive);
    // The first protocol that can receive.
    for (int index = 0; index < protocol->count(); ++index) {
        const auto *model = qobject_cast<QStandardItemModel *>(protocol->model());
        if (model && model->item(index)->isEnabled()) {
            // If XMODEM is greyed and YMODEM is not, this moves the combo from row 0 to row 1.
            // With all of them greyed it would stay on row 0, but update_transfer_actions()
            // disables the menu entry in that case.
            protocol->setCurrentIndex(index);
            break;
        }
    }
    // For the folder /data/in the path remembered is "/data/in/.", whose folder part is /data/in;
    // the bare path would read as an entry "in" of /data.
    connect(dialog, &QFileDialog::fileSelected, this, [this, protocol](const QString &folder) {
        // The chosen folder itself is where the next dialog starts.
        file_dialog_defaults::remember_folder_of(QDir(folder).filePath(QStringLiteral(".")));
        // XMODEM carries no name: the files get one of the moment.
        const QString unnamed = file_dialog_defaults::file_name(file_dialog_defaults::Content::raw_bytes,
                                                                QDateTime::currentDateTime());
        // No entries come before the protocols here, so the offset is 0 and a row is the array
        // position itself. Without a current entry nothing is received.
        if (const std::optional<TransferProtocol> chosen = chosen_protocol(protocol, 0))
            window->session->receive_files(*chosen, folder, unnamed);
    });
    dialog->open();
}

void WindowMenus::send_break()
{
    // The duration is read from the settings at each break, so a changed value counts from the
    // next one on.
    window->session->link()->send_break(break_duration_ms());
}

void WindowMenus::show_about()
{
    const QString host = QString::fromLatin1(build_info::site_host);
    // One arg() call with all four values fills the places in a single pass, so a percent sign
    // within a value is not taken for another place. Both %2 places get the host, once for the
    // link and once for its text.
    auto *box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Orvandel Serial Terminal"),
                                QStringLiteral("<b>Orvandel Serial Terminal</b><br>Version %1<br>"
                                               "<a href=\"https://%2\">%2</a><br><br>Qt %3<br>libcurl %4")
                                    .arg(window->current_version, host, QString::fromLatin1(qVersion()),
                                         libcurl_version()),
                                QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("about_dialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::RichText);
    box->open();
}
