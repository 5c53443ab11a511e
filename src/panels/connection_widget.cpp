/*
 * Builds the page where a user picks a serial, TCP or remote serial link, opens or closes it and
 * reads its status. A click gathers the fields into settings and hands them to the LinkSession;
 * its signals come back as status text and as state, from which show_session_state works out what
 * can be used. The status line has layers: lasting_status is what it falls back to, while notices,
 * send progress and catch-up figures are written over it without being stored there. The
 * constructor builds the groups before it connects signals, because the slots reach into several
 * of them.
 */
#include "panels/connection_widget.h"

#include "panels/eliding_label.h"
#include "panels/line_button.h"
#include "panels/named_ports.h"
#include "links/link_session.h"
#include "links/rfc2217_thread.h"
#include "links/serial_thread.h"
#include "links/tcp_thread.h"
#include "text/number_text.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QTimer>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QValidator>
#include <QVBoxLayout>

#include <exception>
#include <initializer_list>
#include <optional>
#include <utility>

namespace {

// The checked state alone picks the color: green while the line is set, red while it is cleared.
const QString line_button_style = QStringLiteral(
    "QPushButton {"
    " background-color: red;"
    " border: none;"
    " color: white;"
    " padding: 10px 10px;"
    " text-align: center;"
    " text-decoration: none;"
    " display: inline-block;"
    " font-size: 12px;"
    " border-radius: 8px;"
    " margin: 4px 2px;"
    " transition-duration: 0.4s;"
    " cursor: pointer;"
    " }"
    " QPushButton:checked {"
    " background-color: green;"
    " color: white;"
    " }");

QSpacerItem *vertical_spacer()
{
    return new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

// The button starts checked, to match its "Clear" text, and disabled, as no link is open yet. It
// is checked before the constructor connects toggled, so this sets no line on the session.
QPushButton *make_line_button(const QString &text, QWidget *parent)
{
    auto *button = new LineButton(text, parent);
    button->setCheckable(true);
    button->setChecked(true);
    button->setFixedWidth(120);
    button->setEnabled(false);
    button->setStyleSheet(line_button_style);
    return button;
}

} // namespace

ConnectionWidget::ConnectionWidget(QWidget *parent, LinkSession *link) : QWidget(parent), link_session(link)
{
    auto *layout = new QVBoxLayout(this);
    auto *settings_row = new QHBoxLayout;
    layout->addLayout(settings_row);

    build_connection_type_group();
    settings_row->addWidget(connection_type_group);
    build_serial_settings_group();
    settings_row->addWidget(serial_settings_group);
    build_serial_controls_group();
    settings_row->addWidget(serial_controls_group);
    build_tcp_settings_group();
    settings_row->addWidget(tcp_settings_group);
    settings_row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    auto *button_row = new QHBoxLayout;
    lasting_status = QStringLiteral("Not connected");
    status_label = new ElidingLabel(QStringLiteral("Status: ") + lasting_status, this);
    button_row->addWidget(status_label, 1);
    connect_button = new QPushButton(QStringLiteral("Connect"), this);
    button_row->addWidget(connect_button);
    layout->addLayout(button_row);

    // A switch makes toggled fire for the button that goes off and for the one that goes on. The
    // slot reads the buttons instead of the signal's argument, so the last call settles the view.
    for (QRadioButton *radio : {serial_radio, tcp_radio, rfc2217_radio})
        connect(radio, &QRadioButton::toggled, this, &ConnectionWidget::show_type_groups);
    // The serial button was checked before these connections existed, so the first view has to be
    // set up by hand.
    show_type_groups();
    // A remote port takes new line settings while it is open.
    for (QComboBox *combo : {baud_combo, data_bits_combo, stop_bits_combo, parity_combo, flow_control_combo})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ConnectionWidget::apply_remote_line);
    // A typed rate that is not in the list changes no index, so only the end of editing reports
    // it. The line edit exists because the combo was made editable when its group was built.
    connect(baud_combo->lineEdit(), &QLineEdit::editingFinished, this, &ConnectionWidget::apply_remote_line);

    connect(refresh_button, &QPushButton::clicked, this, &ConnectionWidget::update_serial_ports);
    connect(connect_button, &QPushButton::clicked, this, &ConnectionWidget::toggle_serial_connection);
    open_port_by_name_action = new QAction(QStringLiteral("Open Port by Name\u2026"), this);
    open_port_by_name_action->setObjectName(QStringLiteral("open_port_by_name_action"));
    connect(open_port_by_name_action, &QAction::triggered, this, &ConnectionWidget::ask_port_name);
    connect(rts_control_button, &QPushButton::toggled, this, &ConnectionWidget::on_rts_control_changed);
    connect(dtr_control_button, &QPushButton::toggled, this, &ConnectionWidget::on_dtr_control_changed);

    // A session made here gets this widget as its parent, and the destructor goes by that parent
    // to tell it from one that was passed in.
    if (!link_session)
        link_session = new LinkSession(this);
    connect(link_session, &LinkSession::status_changed, this, &ConnectionWidget::update_status);
    connect(link_session, &LinkSession::catching_up, this, [this](qint64 bytes_behind) {
        // A loss notice keeps the line until its time is up; progress figures do not replace it.
        if (showing_loss)
            return;
        // The figure is in millions of bytes with one decimal, so 2500000 shows as "2.5 MB
        // behind". A count of zero means the backlog is gone and brings the lasting status back.
        if (bytes_behind > 0)
            show_status_line(QStringLiteral("Catching up: %1 MB behind").arg(bytes_behind / 1e6, 0, 'f', 1));
        else
            show_status_line(lasting_status);
    });
    notice_timer = new QTimer(this);
    notice_timer->setSingleShot(true);
    // "At least ten seconds": a coarse timer may fire a twentieth early.
    notice_timer->setTimerType(Qt::PreciseTimer);
    // The flag has to fall before later messages come in, or update_status and the progress
    // handlers would go on holding their texts back.
    connect(notice_timer, &QTimer::timeout, this, [this] {
        showing_loss = false;
        show_status_line(lasting_status);
    });
    connect(link_session, &LinkSession::send_progress, this, [this](const QString &progress) {
        if (!showing_loss)
            show_status_line(progress);
    });
    // Whatever was said last, by the link or by another panel, comes back.
    connect(link_session, &LinkSession::sends_finished, this, [this] {
        // No check for a loss is needed here: while one is showing the timer is running, so the
        // line gets the loss text again.
        show_status_line(notice_timer->isActive() ? notice_text : lasting_status);
    });
    connect(link_session, &LinkSession::state_changed, this, &ConnectionWidget::show_session_state);

    update_serial_ports();
}

// Qt calls this when something connects to one of this widget's signals. The first listener to
// data_received starts the relay, which then stays for the life of the widget, even if that
// listener leaves. If there is no session yet the flag stays false, so a later listener can still
// start it.
void ConnectionWidget::connectNotify(const QMetaMethod &signal)
{
    // A chunk of its own costs a copy: made from the link session's batches
    // from the first listener on, so a window nobody asks for single chunks
    // does not pay for them.
    if (relaying_chunks || !link_session || signal != QMetaMethod::fromSignal(&ConnectionWidget::data_received))
        return;
    // Without this flag a second listener would add a second relay, and each chunk would then be
    // emitted twice.
    relaying_chunks = true;
    connect(link_session, &LinkSession::chunk_span_received, this, [this](const ChunkSpan &chunks) {
        for (int index = 0; index < chunks.size(); ++index)
            emit data_received(chunks.chunk(index));
    });
}

ConnectionWidget::~ConnectionWidget()
{
    // The panel's own link session goes first, while the widgets its signals
    // reach still exist; one given to it only stops talking to it.
    if (!link_session)
        return;
    // Disconnecting comes before the delete, so that nothing the session emits while it goes down
    // can run a slot of this half-destroyed widget.
    QObject::disconnect(link_session, nullptr, this, nullptr);
    if (link_session->parent() == this)
        delete link_session;
}

// Null without a session. show_session_state also takes a non-null result as the sign that the
// current link is a local serial one.
SerialThread *ConnectionWidget::serial_thread() const
{
    return link_session ? link_session->serial_worker() : nullptr;
}

TCPThread *ConnectionWidget::tcp_thread() const
{
    return link_session ? link_session->tcp_worker() : nullptr;
}

// Null without a session. A non-null result, together with the open state, is what allows line
// settings to be changed during a link.
Rfc2217Thread *ConnectionWidget::remote_serial_thread() const
{
    return link_session ? link_session->remote_serial_worker() : nullptr;
}

LinkWorker *ConnectionWidget::open_link() const
{
    return link_session ? link_session->open_link() : nullptr;
}

void ConnectionWidget::build_connection_type_group()
{
    connection_type_group = new QGroupBox(QStringLiteral("Connection Type"), this);
    auto *layout = new QVBoxLayout(connection_type_group);
    // The three buttons share one parent, which is what makes Qt let only one of them be checked
    // at a time.
    serial_radio = new QRadioButton(QStringLiteral("Serial"), connection_type_group);
    serial_radio->setChecked(true);
    tcp_radio = new QRadioButton(QStringLiteral("TCP"), connection_type_group);
    rfc2217_radio = new QRadioButton(QStringLiteral("Remote serial (RFC 2217)"), connection_type_group);
    layout->addWidget(serial_radio);
    layout->addWidget(tcp_radio);
    layout->addWidget(rfc2217_radio);
    layout->addItem(vertical_spacer());
}

// Lays the fields out in a grid of four columns, one setting to a row. The loop at the end relies
// on the row numbers used here, so moving the port or timeout row means changing that loop too.
void ConnectionWidget::build_serial_settings_group()
{
    serial_settings_group = new QGroupBox(QStringLiteral("Serial Settings"), this);
    auto *grid = new QGridLayout(serial_settings_group);
    QWidget *group = serial_settings_group;

    grid->addWidget(new QLabel(QStringLiteral("Serial Port:"), group), 0, 0);
    com_combo = new QComboBox(group);
    grid->addWidget(com_combo, 0, 1, 1, 2);
    refresh_button = new QPushButton(QStringLiteral("Refresh"), group);
    grid->addWidget(refresh_button, 0, 3);

    grid->addWidget(new QLabel(QStringLiteral("Baud Rate:"), group), 1, 0);
    baud_combo = new QComboBox(group);
    baud_combo->addItems({QStringLiteral("300"), QStringLiteral("1200"), QStringLiteral("2400"),
                          QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("14400"),
                          QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"),
                          QStringLiteral("115200"), QStringLiteral("230400")});
    // This comes before setEditable on purpose. On a combo that is not editable it selects the
    // matching entry, here index 9; on an editable one it would only change the text and leave
    // index 0 current.
    baud_combo->setCurrentText(QStringLiteral("115200"));
    // Any rate the user types is used, but never added to the list.
    baud_combo->setEditable(true);
    // Without this policy, pressing Return on a typed rate would append it to the entries.
    baud_combo->setInsertPolicy(QComboBox::NoInsert);
    // A typed 200 is below the range and does not count as finished input, so editingFinished does
    // not fire and apply_remote_line is not run for it. The combo is the validator's parent
    // because setValidator takes no ownership.
    baud_combo->setValidator(new QIntValidator(300, 4000000, baud_combo));
    grid->addWidget(baud_combo, 1, 1, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("Data Bits:"), group), 2, 0);
    data_bits_combo = new QComboBox(group);
    data_bits_combo->addItems({QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")});
    data_bits_combo->setCurrentText(QStringLiteral("8"));
    grid->addWidget(data_bits_combo, 2, 1, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("Stop Bits:"), group), 3, 0);
    stop_bits_combo = new QComboBox(group);
    // Nothing is selected explicitly, so the first entry added stays current: "1" here, and "None"
    // for parity and flow control below.
    stop_bits_combo->addItems({QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")});
    grid->addWidget(stop_bits_combo, 3, 1, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("Parity:"), group), 4, 0);
    parity_combo = new QComboBox(group);
    parity_combo->addItems({QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd"),
                            QStringLiteral("Mark"), QStringLiteral("Space")});
    grid->addWidget(parity_combo, 4, 1, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("Timeout (s):"), group), 5, 0);
    timeout_edit = new QLineEdit(QStringLiteral("0.1"), group);
    grid->addWidget(timeout_edit, 5, 1, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("Flow Control:"), group), 6, 0);
    flow_control_combo = new QComboBox(group);
    flow_control_combo->addItems({QStringLiteral("None"), QStringLiteral("RTS/CTS"), QStringLiteral("XON/XOFF")});
    grid->addWidget(flow_control_combo, 6, 1, 1, 3);

    grid->addItem(vertical_spacer(), 7, 0, 1, 4);
    // Collects the widgets of the port row and the timeout row, which show_type_groups hides for a
    // remote port. A widget that spans columns is found once per column: row 5 gives the label and
    // then timeout_edit three times. The contains check keeps one of each, so the two rows yield
    // five widgets.
    for (const int row : {0, 5}) {
        for (int column = 0; column < grid->columnCount(); ++column) {
            QLayoutItem *item = grid->itemAtPosition(row, column);
            if (item && item->widget() && !local_port_fields.contains(item->widget()))
                local_port_fields.append(item->widget());
        }
    }
}

void ConnectionWidget::build_serial_controls_group()
{
    serial_controls_group = new QGroupBox(QStringLiteral("Serial Controls"), this);
    auto *layout = new QVBoxLayout(serial_controls_group);
    rts_control_button = make_line_button(QStringLiteral("Clear RTS Line"), serial_controls_group);
    dtr_control_button = make_line_button(QStringLiteral("Clear DTR Line"), serial_controls_group);
    layout->addWidget(rts_control_button);
    layout->addWidget(dtr_control_button);
    layout->addStretch();
}

// These fields serve two kinds of link: a plain TCP link, and the server address of a remote
// serial port.
void ConnectionWidget::build_tcp_settings_group()
{
    tcp_settings_group = new QGroupBox(QStringLiteral("TCP Settings"), this);
    auto *grid = new QGridLayout(tcp_settings_group);
    QWidget *group = tcp_settings_group;

    grid->addWidget(new QLabel(QStringLiteral("Server Address:"), group), 0, 0);
    tcp_address_edit = new QLineEdit(group);
    grid->addWidget(tcp_address_edit, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Port:"), group), 1, 0);
    tcp_port_edit = new QLineEdit(group);
    grid->addWidget(tcp_port_edit, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Timeout (s):"), group), 2, 0);
    tcp_timeout_edit = new QLineEdit(QStringLiteral("0.1"), group);
    grid->addWidget(tcp_timeout_edit, 2, 1);
    grid->addItem(vertical_spacer(), 3, 0, 1, 2);
}

// One button both opens and closes. Waiting is tested first, then a session that is not idle, and
// only an idle page looks at the type buttons, so one click never closes a link and opens another.
void ConnectionWidget::toggle_serial_connection()
{
    try {
        // A held worker means the button reads "Disconnect": the click ends
        // the attempt or the link. If the link has just died on its own, the
        // click only completes that and opens nothing new. While the link
        // is waited for, it ends the wait.
        if (is_waiting()) {
            emit stop_waiting_requested();
            // The state is read after the signal, because a directly connected slot has already
            // run by now and may have closed the session itself.
            if (link_session->state() != LinkSession::State::idle)
                link_session->close();
            // Ends the wait on the page whether or not a listener has done so; if one has, the
            // text is already empty and the call returns at once.
            show_waiting(QString());
        } else if (link_session->state() != LinkSession::State::idle) {
            link_session->close();
        } else if (serial_radio->isChecked()) {
            // Empty settings mean that the fields could not be used, and then nothing is opened.
            if (const std::optional<SerialSettings> settings = serial_settings())
                link_session->open_serial(*settings);
        } else if (tcp_radio->isChecked()) {
            if (const std::optional<TcpSettings> settings = tcp_settings())
                link_session->open_tcp(*settings);
        } else if (rfc2217_radio->isChecked()) {
            const std::optional<TcpSettings> server = tcp_settings();
            // The line settings are read only once the server fields have passed, and the link is
            // opened only when both are there.
            const std::optional<SerialSettings> line = server ? line_settings(false) : std::nullopt;
            if (server && line)
                link_session->open_remote_serial(Rfc2217Settings{*server, *line});
        }
    } catch (const std::exception &failure) {
        // The exception has to end here, since Qt does not support throwing out of a slot. Its
        // text goes to the status line instead.
        update_status(QString::fromLocal8Bit(failure.what()));
    }
    // Reached on each path, also after a failure or unusable fields, so the button matches the
    // session even if no state_changed arrived.
    show_session_state();
}

// Brings the controls in line with the session and the wait. It works from the current state and
// not from what changed, so it can be called at any time and more than once.
void ConnectionWidget::show_session_state()
{
    const LinkSession::State state = link_session->state();
    // Waiting for a link counts as busy although the session is idle, so the button reads
    // "Disconnect" and the fields stay locked.
    const bool idle = state == LinkSession::State::idle && !is_waiting();
    const QString button_text = idle ? QStringLiteral("Connect") : QStringLiteral("Disconnect");
    // The button's text doubles as the memory of what was shown last. Going from one busy state to
    // another leaves it alone, so set_settings_enabled is not run again and does not check a line
    // button the user has cleared.
    if (connect_button->text() != button_text) {
        connect_button->setText(button_text);
        set_settings_enabled(idle);
    }
    // A device without modem-control lines (a pseudo-terminal, some
    // adapters) refused the lines when it opened: nothing to switch there.
    // A remote port's server takes new line settings while it is open.
    if (!idle) {
        // This must follow set_settings_enabled, which has just locked these five fields with the
        // others; here they are opened again for a remote port only.
        const bool remote_open = state == LinkSession::State::open && remote_serial_thread();
        for (QWidget *setting : std::initializer_list<QWidget *>{baud_combo, data_bits_combo, stop_bits_combo,
                                                                 parity_combo, flow_control_combo})
            setting->setEnabled(remote_open);
    }
    const LinkWorker *link = link_session->open_link();
    // Only a local serial link can count as lacking the lines; the test for a null link comes
    // first because has_modem_lines is called through it.
    const bool without_lines = link && serial_thread() && !link->has_modem_lines();
    const QString tip = without_lines ? QStringLiteral("This device has no modem-control lines") : QString();
    for (QPushButton *line_button : {rts_control_button, dtr_control_button}) {
        // Narrows what set_settings_enabled did: that unlocks the buttons for any busy state,
        // while here the link must really be open.
        line_button->setEnabled(state == LinkSession::State::open && !without_lines);
        line_button->setToolTip(tip);
    }
}

// Serial shows the settings and the controls, TCP shows only its own group, and a remote port
// shows all three groups without the fields that describe a local port.
void ConnectionWidget::show_type_groups()
{
    const bool remote = rfc2217_radio->isChecked();
    serial_settings_group->setVisible(serial_radio->isChecked() || remote);
    serial_controls_group->setVisible(serial_radio->isChecked() || remote);
    tcp_settings_group->setVisible(tcp_radio->isChecked() || remote);
    for (QWidget *field : local_port_fields)
        field->setVisible(!remote);
    // The page's longest text, and the widest row of groups: whole once
    // chosen (the window widens if it must), but until then no reason for
    // the window to be wider than the other kinds need.
    rfc2217_radio->setMinimumWidth(remote ? 0 : tcp_radio->minimumSizeHint().width());
    // Beside the serial groups the TCP group is held at its preferred width so that it is not
    // squeezed; 0 drops that limit again for the other kinds.
    tcp_settings_group->setMinimumWidth(remote ? tcp_settings_group->sizeHint().width() : 0);
}

// Sends the complete line settings, not just the field that changed. The combos also report
// changes while no link is open, and the first test drops those silently.
void ConnectionWidget::apply_remote_line()
{
    if (!link_session || link_session->state() != LinkSession::State::open || !remote_serial_thread())
        return;
    try {
        const std::optional<SerialSettings> line = line_settings(false);
        if (!line)
            return; // the status line says why
        const QString refusal = link_session->change_remote_line(*line);
        // An empty text means the change was accepted; anything else is the reason for the
        // refusal.
        if (refusal.isEmpty())
            emit remote_line_changed();
        else
            update_status(refusal);
    } catch (const std::exception &failure) {
        update_status(QString::fromLocal8Bit(failure.what()));
    }
}

// Fills the list with the system's ports first and the remembered names after them. With system
// port A and remembered names A, B and C, where C no longer exists, the list becomes A, B and the
// names kept are A and B.
void ConnectionWidget::update_serial_ports()
{
    // Clearing also drops the selection, so the first port added becomes the current one.
    com_combo->clear();
    const QStringList system_ports = SerialThread::available_ports();
    com_combo->addItems(system_ports);
    const QStringList named = read_named_ports();
    QStringList still_there;
    for (const QString &name : named) {
        if (!port_name_exists(name))
            continue;
        still_there.append(name);
        if (!system_ports.contains(name))
            com_combo->addItem(name);
    }
    // Names keep their order while being filtered, so the lists differ only if one was dropped,
    // and the store is left alone otherwise.
    if (still_there != named)
        write_named_ports(still_there);
}

// open() returns at once and the dialog deletes itself when closed, so it lives on the heap and
// the answer comes later through add_named_port. Cancelling sends no text.
void ConnectionWidget::ask_port_name()
{
    auto *dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("port_name_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Open Port by Name"));
    dialog->setLabelText(QStringLiteral("Device path or port name:"));
#ifdef Q_OS_WIN
    dialog->setTextValue(QStringLiteral("COM"));
#else
    dialog->setTextValue(QStringLiteral("/dev/"));
#endif
    connect(dialog, &QInputDialog::textValueSelected, this, &ConnectionWidget::add_named_port);
    dialog->open();
}

void ConnectionWidget::add_named_port(const QString &typed_name)
{
    // Blanks around a pasted path are not part of it.
    const QString name = typed_name.trimmed();
    // The event loop keeps running behind the dialog, so a link may have started since it opened.
    // A disabled port list tells that, and the name is then ignored.
    if (name.isEmpty() || !com_combo->isEnabled())
        return;
    // If another type was chosen, this fires toggled and so brings the serial groups into view.
    serial_radio->setChecked(true);
    if (com_combo->findText(name, Qt::MatchExactly) < 0)
        com_combo->addItem(name);
    // Looking the name up again serves both cases, an entry that was there already and one just
    // added.
    com_combo->setCurrentIndex(com_combo->findText(name, Qt::MatchExactly));
    // A name that leads nowhere now is still tried, but not kept.
    if (!port_name_exists(name))
        return;
    QStringList named = read_named_ports();
    // Removing before prepending moves a known name to the front without a duplicate: A, B, C with
    // C entered becomes C, A, B.
    named.removeAll(name);
    named.prepend(name);
    write_named_ports(named);
}

// The text is stored even while a loss notice is showing, so the newest status is what appears
// when that notice ends.
void ConnectionWidget::update_status(const QString &status)
{
    // What the attempts say while the link is waited for is not news.
    lasting_status = is_waiting() ? waiting_text : status;
    if (showing_loss)
        return;
    // A new status cuts a passing notice short. With the timer stopped, sends_finished will also
    // bring back the status and not the old notice.
    notice_timer->stop();
    show_status_line(lasting_status);
}

// A text starts or updates the wait and an empty one ends it. Repeating the same text does
// nothing.
void ConnectionWidget::show_waiting(const QString &text)
{
    if (text == waiting_text)
        return;
    // Must be set before update_status, which takes the text from here while the link is waited
    // for.
    waiting_text = text;
    if (!text.isEmpty())
        update_status(text);
    else if (link_session->state() == LinkSession::State::idle)
        update_status(QStringLiteral("Not connected"));
    // The start or end of a wait need not change the session's state, so the button and fields are
    // refreshed here.
    show_session_state();
}

// A passing notice gives way to a loss that is showing, while a new loss replaces an older one.
// The text never enters lasting_status, which therefore returns when the timer ends.
void ConnectionWidget::show_notice(const QString &text, Notice kind)
{
    if (showing_loss && kind != Notice::loss)
        return;
    showing_loss = kind == Notice::loss;
    notice_text = text;
    show_status_line(text);
    // Starting a running timer begins its time anew, so the latest notice gets its full duration.
    notice_timer->start(kind == Notice::loss ? loss_notice_ms : passing_notice_ms);
}

// Ends a passing notice early, but only if the given text is still the current notice. A caller
// thus cannot take away a later notice from elsewhere, and a loss runs its full time.
void ConnectionWidget::end_notice(const QString &text)
{
    if (showing_loss || !notice_timer->isActive() || notice_text != text)
        return;
    notice_timer->stop();
    show_status_line(lasting_status);
}

// Changes only what is displayed; callers that want a text to come back later must store it
// themselves.
void ConnectionWidget::show_status_line(const QString &text)
{
    status_label->setText(QStringLiteral("Status: ") + text);
}

// True stands for an idle page: the fields and the port dialog's action are open, and the two line
// buttons are locked. False is the reverse.
void ConnectionWidget::set_settings_enabled(bool enabled)
{
    for (QWidget *setting : std::initializer_list<QWidget *>{
             serial_radio, tcp_radio, rfc2217_radio, com_combo, refresh_button, baud_combo, data_bits_combo, stop_bits_combo,
             parity_combo, timeout_edit, flow_control_combo, tcp_address_edit, tcp_port_edit, tcp_timeout_edit})
        setting->setEnabled(enabled);
    open_port_by_name_action->setEnabled(enabled);
    rts_control_button->setEnabled(!enabled);
    dtr_control_button->setEnabled(!enabled);
    // Each change between idle and busy puts both lines back to set. If the user had cleared RTS,
    // checking the button fires toggled, which calls set_rts(true) and restores the "Clear RTS
    // Line" text; if it was still checked, nothing fires.
    rts_control_button->setChecked(true);
    dtr_control_button->setChecked(true);
}

// The text names what the next click will do, not the present state: a set line offers "Clear", a
// cleared one "Set".
void ConnectionWidget::on_rts_control_changed(bool state)
{
    link_session->set_rts(state);
    rts_control_button->setText(state ? QStringLiteral("Clear RTS Line") : QStringLiteral("Set RTS Line"));
}

// Works as for RTS, and is likewise reached both by a click and by the reset in
// set_settings_enabled.
void ConnectionWidget::on_dtr_control_changed(bool state)
{
    link_session->set_dtr(state);
    dtr_control_button->setText(state ? QStringLiteral("Clear DTR Line") : QStringLiteral("Set DTR Line"));
}
