#include "panels/modbus_widget.h"

#include "panels/eliding_label.h"
#include "panels/modbus_reply_model.h"
#include "panels/reply_table_view.h"
#include "text/hex_byte_list.h"
#include "text/modbus_frame.h"
#include "text/modbus_values.h"
#include "text/modbus_write_frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

QSpinBox *ModbusWidget::add_number_row(QFormLayout *form, const QString &label, int minimum, int maximum, int value)
{
    auto *spinbox = new QSpinBox(this);
    spinbox->setMinimum(minimum);
    spinbox->setMaximum(maximum);
    spinbox->setValue(value);
    connect(spinbox, qOverload<int>(&QSpinBox::valueChanged), this, &ModbusWidget::update_packet);
    form->addRow(label, spinbox);
    return spinbox;
}

ModbusWidget::ModbusWidget(QWidget *parent) : QWidget(parent)
{
    // The request builder on the left, the reply beside it with all the
    // page's height for its table.
    auto *page_layout = new QHBoxLayout(this);
    auto *layout = new QVBoxLayout;
    page_layout->addLayout(layout, 1);
    auto *form = new QFormLayout;

    // Each field is connected only once its range and value are set: setting
    // them notifies, and the later fields do not exist yet at that point.
    slave_address_spinbox = add_number_row(form, QStringLiteral("Slave Address:"), 1, 255, 1);

    // The items keep the order users know, which is not the order of their
    // codes; the code is read from each item's text.
    register_type_combo = new QComboBox(this);
    register_type_combo->addItems({QStringLiteral("Coil (0x01)"), QStringLiteral("Discrete Input (0x02)"),
                                   QStringLiteral("Input Register (0x04)"),
                                   QStringLiteral("Holding Register (0x03)")});
    connect(register_type_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ModbusWidget::update_packet);
    form->addRow(QStringLiteral("Register Type:"), register_type_combo);

    register_address_spinbox = add_number_row(form, QStringLiteral("Register Address:"), 0, 65535, 0);
    register_count_spinbox = add_number_row(form, QStringLiteral("Register Count:"), 1, 65535, 1);
    build_write_rows(form);
    build_poll_row(form);

    layout->addLayout(form);

    packet_data_text = new QTextEdit(this);
    packet_data_text->setReadOnly(true);
    // The page keeps the height it always had, even where the window is
    // short: the logs give way first, and the reply beside keeps its rows.
    // The write and poll rows take their height from the packet text, which has
    // room to spare for any frame's few lines.
    const int write_rows_height = function_combo->sizeHint().height() + write_values_edit->sizeHint().height()
                                  + poll_interval_spinbox->sizeHint().height() + 3 * std::max(0, form->verticalSpacing());
    packet_data_text->setMinimumHeight(
        std::max(packet_data_text->fontMetrics().lineSpacing() * 3, packet_data_text->sizeHint().height() - write_rows_height));
    layout->addWidget(packet_data_text);

    auto *button_row = new QHBoxLayout;
    button_row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    copy_button = new QPushButton(QStringLiteral("Copy to Send"), this);
    connect(copy_button, &QPushButton::clicked, this, &ModbusWidget::copy_to_send);
    button_row->addWidget(copy_button);
    layout->addLayout(button_row);

    build_reply_section();

    update_packet();
}

void ModbusWidget::build_reply_section()
{
    // Where the page is narrow the reply's readings come first: the
    // register type may show shortened until the page is wider.
    register_type_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    register_type_combo->setMinimumContentsLength(6);
    // Its items have no icons: no room kept for one.
    register_type_combo->setIconSize(QSize(0, 0));

    reply_box = new QGroupBox(QStringLiteral("Reply"), this);
    auto *box_layout = new QVBoxLayout(reply_box);
    // The reply's line beside the button that asks for it, the details
    // beside the choice of how to read them. Eliding: a long line must not
    // widen the window.
    auto *reply_row = new QHBoxLayout;
    reply_status_label = new ElidingLabel(QString(), reply_box);
    reply_status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reply_row->addWidget(reply_status_label, 1);
    send_request_button = new QPushButton(QStringLiteral("Send Request"), reply_box);
    send_request_button->setEnabled(false);
    connect(send_request_button, &QPushButton::clicked, this, [this] {
        const QByteArray frame = shown_frame();
        if (!frame.isEmpty())
            emit send_requested(frame);
    });
    reply_row->addWidget(send_request_button);
    // Misses are counted only while polling; until then the row is as it was.
    misses_label = new QLabel(QStringLiteral("Misses: 0"), reply_box);
    misses_label->setVisible(false);
    reply_row->addWidget(misses_label);
    box_layout->addLayout(reply_row);
    auto *details_row = new QHBoxLayout;
    reply_details_label = new ElidingLabel(QString(), reply_box);
    reply_details_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details_row->addWidget(reply_details_label, 1);
    register_reading_combo = new QComboBox(reply_box);
    for (const RegisterReading reading : register_readings())
        register_reading_combo->addItem(register_reading_name(reading), int(reading));
    details_row->addWidget(register_reading_combo);
    box_layout->addLayout(details_row);
    reply_model = new ModbusReplyModel(this);
    reply_table = new ReplyTableView(reply_box);
    reply_table->setModel(reply_model);
    reply_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    reply_table->verticalHeader()->hide();
    reply_table->verticalHeader()->setDefaultSectionSize(reply_table->fontMetrics().height() + 4);
    box_layout->addWidget(reply_table, 1);
    qobject_cast<QHBoxLayout *>(layout())->addWidget(reply_box, 2);

    connect(register_reading_combo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        reply_model->set_reading(RegisterReading(register_reading_combo->currentData().toInt()));
    });
}

QByteArray ModbusWidget::calculate_checksum(const QByteArray &data)
{
    return modbus_crc(data);
}

void ModbusWidget::update_packet()
{
    // Before the write rows exist (the first fields notify as they are set)
    // the request is a read.
    const int write_function = function_combo ? modbus_function_code(function_combo->currentText()) : 0;
    const bool writes = is_modbus_write_function(write_function);
    if (function_combo) {
        register_type_combo->setEnabled(!writes);
        register_count_spinbox->setEnabled(!writes);
        write_values_edit->setEnabled(writes);
    }
    if (!writes) {
        const QByteArray frame = modbus_read_request(slave_address_spinbox->value(),
                                                     modbus_function_code(register_type_combo->currentText()),
                                                     register_address_spinbox->value(),
                                                     register_count_spinbox->value());
        packet_data_text->setPlainText(render_hex_byte_list(frame));
        return;
    }
    const std::optional<QVector<quint16>> values = parse_modbus_write_values(write_values_edit->text(), write_function);
    const QByteArray frame =
        values ? modbus_write_request(slave_address_spinbox->value(), write_function, register_address_spinbox->value(), *values)
               : QByteArray();
    // No frame while the values do not suit the function: nothing to copy
    // or send, and the placeholder says why.
    packet_data_text->setPlaceholderText(
        frame.isEmpty() ? QStringLiteral("No request: the values to write do not suit the function") : QString());
    packet_data_text->setPlainText(render_hex_byte_list(frame));
}

QByteArray ModbusWidget::shown_frame() const
{
    // The packet text is the panel's only copy of the frame.
    return parse_hex_byte_list(packet_data_text->toPlainText()).value_or(QByteArray());
}

void ModbusWidget::copy_to_send()
{
    const QByteArray frame = shown_frame();
    if (!frame.isEmpty())
        emit packet_updated(frame);
}

void ModbusWidget::set_link_open(bool open)
{
    send_request_button->setEnabled(open);
    const bool lost = link_open && !open;
    link_open = open;
    // A poll ends with its link: a later link is not polled unasked.
    if (lost)
        poll_checkbox->setChecked(false);
    follow_poll_choice();
}

void ModbusWidget::show_waiting(const ModbusReadRequest &request)
{
    if (poll_reply_awaited)
        poll_wait_begun = true;
    reply_status_label->setText(QStringLiteral("Waiting for the reply from slave %1").arg(request.slave));
    reply_details_label->clear();
    reply_model->clear();
}

void ModbusWidget::show_reply(const ModbusReply &reply)
{
    reply_status_label->setText(modbus_reply_summary(reply));
    reply_details_label->setText(modbus_reply_details(reply));
    reply_model->show_reply(reply);
    if (!poll_reply_awaited)
        return;
    poll_reply_awaited = poll_wait_begun = false;
    if (reply.outcome == ModbusReply::Outcome::link_closed)
        return;
    if (reply.outcome != ModbusReply::Outcome::values && reply.outcome != ModbusReply::Outcome::written) {
        count_miss();
        return;
    }
    if (reply.registers.isEmpty())
        return;
    QVector<double> values;
    QStringList names;
    values.reserve(reply.registers.size());
    for (int i = 0; i < reply.registers.size(); ++i) {
        values.append(reply.registers.at(i));
        names.append(QStringLiteral("reg %1").arg(reply.request.address + i));
    }
    emit poll_registers_read(values, names);
}

void ModbusWidget::build_write_rows(QFormLayout *form)
{
    function_combo = new QComboBox(this);
    function_combo->addItems({QStringLiteral("Read"), QStringLiteral("Write Single Coil (0x05)"),
                              QStringLiteral("Write Single Register (0x06)"),
                              QStringLiteral("Write Multiple Coils (0x0F)"),
                              QStringLiteral("Write Multiple Registers (0x10)")});
    function_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    function_combo->setMinimumContentsLength(6);
    function_combo->setIconSize(QSize(0, 0));
    form->addRow(QStringLiteral("Function:"), function_combo);
    write_values_edit = new QLineEdit(this);
    write_values_edit->setPlaceholderText(QStringLiteral("e.g. 1, 0x2A; coils 0/1 or on/off"));
    write_values_edit->setEnabled(false);
    form->addRow(QStringLiteral("Values:"), write_values_edit);
    connect(function_combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &ModbusWidget::update_packet);
    connect(write_values_edit, &QLineEdit::textChanged, this, &ModbusWidget::update_packet);
}

void ModbusWidget::build_poll_row(QFormLayout *form)
{
    poll_checkbox = new QCheckBox(QStringLiteral("Poll every"), this);
    poll_interval_spinbox = new QSpinBox(this);
    poll_interval_spinbox->setRange(10, 24 * 3600 * 1000);
    poll_interval_spinbox->setValue(1000);
    poll_interval_spinbox->setSuffix(QStringLiteral(" ms"));
    // As wide as the other fields: a day's milliseconds would widen the
    // builder and narrow the reply's readings.
    poll_interval_spinbox->setSizePolicy(QSizePolicy::Ignored, poll_interval_spinbox->sizePolicy().verticalPolicy());
    form->addRow(poll_checkbox, poll_interval_spinbox);
    poll_timer = new QTimer(this);
    connect(poll_timer, &QTimer::timeout, this, &ModbusWidget::poll_once);
    connect(poll_checkbox, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            misses = 0;
            misses_label->setText(QStringLiteral("Misses: 0"));
            misses_label->setVisible(true);
        }
        follow_poll_choice();
    });
    connect(poll_interval_spinbox, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int interval) { poll_timer->setInterval(interval); });
}

void ModbusWidget::follow_poll_choice()
{
    const bool polling = poll_checkbox->isChecked() && link_open;
    if (polling == poll_timer->isActive())
        return;
    poll_reply_awaited = poll_wait_begun = false;
    if (!polling) {
        poll_timer->stop();
        return;
    }
    poll_timer->start(poll_interval_spinbox->value());
    poll_once();
}

void ModbusWidget::poll_once()
{
    // A poll whose wait began is answered or given up by the watcher; one
    // whose wait never began (the send was refused) is not waited for.
    if (poll_reply_awaited && poll_wait_begun)
        return;
    const QByteArray frame = shown_frame();
    poll_reply_awaited = !frame.isEmpty();
    poll_wait_begun = false;
    if (poll_reply_awaited)
        emit poll_requested(frame);
}

void ModbusWidget::count_miss()
{
    ++misses;
    misses_label->setText(QStringLiteral("Misses: %1").arg(misses));
}
