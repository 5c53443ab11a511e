#include "panels/modbus_widget.h"

#include "panels/eliding_label.h"
#include "panels/modbus_reply_model.h"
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

namespace {

// A table that asks for two rows and makes do with one: the page must fit
// in the height the lower tabs have, on small screens too.
class CompactTableView : public QTableView
{
public:
    using QTableView::QTableView;

    QSize sizeHint() const override { return QSize(QTableView::sizeHint().width(), height_for_rows(2)); }
    QSize minimumSizeHint() const override
    {
        return QSize(QTableView::minimumSizeHint().width(), height_for_rows(1));
    }

private:
    int height_for_rows(int rows) const
    {
        return horizontalHeader()->sizeHint().height() + rows * verticalHeader()->defaultSectionSize()
               + 2 * frameWidth();
    }
};

} // namespace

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
    auto *layout = new QVBoxLayout(this);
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
    auto *layout = qobject_cast<QVBoxLayout *>(this->layout());
    // The lower tabs are as tall as their tallest page wants, and the logs
    // get the rest: the reply fits in the height the page always had. The
    // packet text needs one line rather than a box, and the table takes
    // the room it leaves.
    packet_data_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    packet_data_text->setFixedHeight(packet_data_text->fontMetrics().height()
                                     + int(2 * packet_data_text->document()->documentMargin())
                                     + 2 * packet_data_text->frameWidth());

    auto *reply_row = new QHBoxLayout;
    // Eliding: a long line must not widen the window.
    reply_status_label = new ElidingLabel(QString(), this);
    reply_status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reply_row->addWidget(reply_status_label, 1);
    register_reading_combo = new QComboBox(this);
    for (const RegisterReading reading : register_readings())
        register_reading_combo->addItem(register_reading_name(reading), int(reading));
    reply_row->addWidget(register_reading_combo);
    send_request_button = new QPushButton(QStringLiteral("Send Request"), this);
    send_request_button->setEnabled(false);
    connect(send_request_button, &QPushButton::clicked, this, [this] {
        const QByteArray frame = shown_frame();
        if (!frame.isEmpty())
            emit send_requested(frame);
    });
    reply_row->addWidget(send_request_button);
    layout->addLayout(reply_row);

    reply_box = new QGroupBox(QStringLiteral("Reply"), this);
    auto *box_layout = new QVBoxLayout(reply_box);
    reply_details_label = new ElidingLabel(QString(), reply_box);
    reply_details_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box_layout->addWidget(reply_details_label);
    reply_model = new ModbusReplyModel(this);
    reply_table = new CompactTableView(reply_box);
    reply_table->setModel(reply_model);
    reply_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    reply_table->verticalHeader()->hide();
    reply_table->verticalHeader()->setDefaultSectionSize(reply_table->fontMetrics().height() + 4);
    reply_table->horizontalHeader()->setStretchLastSection(true);
    box_layout->addWidget(reply_table, 1);
    layout->addWidget(reply_box, 1);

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
