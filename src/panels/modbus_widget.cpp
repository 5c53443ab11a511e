#include "panels/modbus_widget.h"

#include "panels/eliding_label.h"
#include "panels/modbus_reply_model.h"
#include "panels/reply_table_view.h"
#include "text/hex_byte_list.h"
#include "text/modbus_frame.h"
#include "text/modbus_values.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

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

    layout->addLayout(form);

    packet_data_text = new QTextEdit(this);
    packet_data_text->setReadOnly(true);
    // The page keeps the height it always had, even where the window is
    // short: the logs give way first, and the reply beside keeps its rows.
    packet_data_text->setMinimumHeight(packet_data_text->sizeHint().height());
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
    const QByteArray frame = modbus_read_request(slave_address_spinbox->value(),
                                                 modbus_function_code(register_type_combo->currentText()),
                                                 register_address_spinbox->value(),
                                                 register_count_spinbox->value());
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
}

void ModbusWidget::show_waiting(const ModbusReadRequest &request)
{
    reply_status_label->setText(QStringLiteral("Waiting for the reply from slave %1").arg(request.slave));
    reply_details_label->clear();
    reply_model->clear();
}

void ModbusWidget::show_reply(const ModbusReply &reply)
{
    reply_status_label->setText(modbus_reply_summary(reply));
    reply_details_label->setText(modbus_reply_details(reply));
    reply_model->show_reply(reply);
}
