// What the Connection page's fields say: the settings of the link to open,
// and the choice remembered from one run to the next.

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

// Turns the text in the page's fields into typed link settings, and moves the same fields to and
// from a ConnectionChoice as plain text. A local serial link goes through serial_settings, which
// takes the port and leaves the rest to line_settings; TCP settings are read separately. Text
// typed by the user that does not parse is reported through update_status and yields nullopt, so a
// caller must test the result before using it. choice copies the fields without parsing them, so
// the checks come in show_choice, which skips an unsuitable value and still applies the others.
std::optional<SerialSettings> ConnectionWidget::serial_settings()
{
    const QString port = com_combo->currentText();
    if (port.isEmpty()) {
        update_status(QStringLiteral("No serial port selected"));
        return std::nullopt;
    }
    // On failure the status line already says why, so the empty result is passed on without a
    // second message that would replace the first.
    std::optional<SerialSettings> settings = line_settings(true);
    if (settings)
        settings->device = port.toStdString();
    return settings;
}

// Without the read time-out its field is not even looked at, so bad text there cannot block a
// remote port, and timeout_seconds keeps the value SerialSettings starts with.
std::optional<SerialSettings> ConnectionWidget::line_settings(bool with_read_timeout)
{
    const std::optional<qint64> baud_rate = parse_whole_number(baud_combo->currentText());
    if (!baud_rate) {
        update_status(QStringLiteral("Invalid baud rate"));
        return std::nullopt;
    }
    const std::optional<qint64> data_bits = parse_whole_number(data_bits_combo->currentText());
    const std::optional<double> stop_bits = parse_decimal_number(stop_bits_combo->currentText());
    // The emptiness test below also guards at(0) further down, which needs at least one character.
    const QString parity_text = parity_combo->currentText();
    if (!data_bits || !stop_bits || parity_text.isEmpty())
        return std::nullopt; // fixed lists; cannot happen
    SerialSettings settings;
    if (with_read_timeout) {
        const std::optional<double> timeout = parse_decimal_number(timeout_edit->text());
        if (!timeout) {
            update_status(QStringLiteral("Invalid timeout"));
            return std::nullopt;
        }
        settings.timeout_seconds = *timeout;
    }
    settings.baud_rate = *baud_rate;
    settings.data_bits = int(*data_bits);
    settings.stop_bits = *stop_bits;
    // Only the first letter counts: "Even" becomes 'E'. A new parity entry therefore needs an
    // initial of its own.
    settings.parity = parity_text.at(0).toUpper().toLatin1();
    const QString flow_control = flow_control_combo->currentText();
    // Any other text leaves flow_control as SerialSettings initialises it.
    if (flow_control == QLatin1String("RTS/CTS"))
        settings.flow_control = FlowControl::rts_cts;
    else if (flow_control == QLatin1String("XON/XOFF"))
        settings.flow_control = FlowControl::xon_xoff;
    return settings;
}

std::optional<TcpSettings> ConnectionWidget::tcp_settings()
{
    // An empty port field means 80; text that does not parse is refused instead of falling back to
    // it.
    qint64 port = 80;
    if (!tcp_port_edit->text().isEmpty()) {
        const std::optional<qint64> typed_port = parse_whole_number(tcp_port_edit->text());
        if (!typed_port) {
            update_status(QStringLiteral("Invalid TCP port"));
            return std::nullopt;
        }
        port = *typed_port;
    }
    const std::optional<double> timeout = parse_decimal_number(tcp_timeout_edit->text());
    if (!timeout) {
        update_status(QStringLiteral("Invalid TCP timeout"));
        return std::nullopt;
    }
    return TcpSettings{tcp_address_edit->text().toStdString(), port, *timeout};
}

// While connecting the button already reads "Disconnect" and cancels, and the
// settings stay disabled; the line buttons wait for the open port.

ConnectionChoice ConnectionWidget::choice() const
{
    ConnectionChoice choice;
    // Serial is the fallback when neither other button is checked. show_choice compares against
    // these same words, so change them in both places.
    choice.type = tcp_radio->isChecked()       ? QStringLiteral("TCP")
                  : rfc2217_radio->isChecked() ? QStringLiteral("RFC 2217")
                                               : QStringLiteral("Serial");
    choice.port = com_combo->currentText();
    choice.baud_rate = baud_combo->currentText();
    choice.data_bits = data_bits_combo->currentText();
    choice.stop_bits = stop_bits_combo->currentText();
    choice.parity = parity_combo->currentText();
    choice.timeout = timeout_edit->text();
    choice.flow_control = flow_control_combo->currentText();
    choice.host = tcp_address_edit->text();
    choice.tcp_port = tcp_port_edit->text();
    choice.tcp_timeout = tcp_timeout_edit->text();
    return choice;
}

void ConnectionWidget::show_choice(const ConnectionChoice &choice)
{
    if (choice.type == QLatin1String("TCP"))
        tcp_radio->setChecked(true);
    else if (choice.type == QLatin1String("RFC 2217"))
        rfc2217_radio->setChecked(true);
    else if (choice.type == QLatin1String("Serial"))
        serial_radio->setChecked(true);
    // Only what the page lists or would take from the user.
    for (const auto &[combo, text] : {std::pair{com_combo, choice.port}, std::pair{data_bits_combo, choice.data_bits},
                                      std::pair{stop_bits_combo, choice.stop_bits},
                                      std::pair{parity_combo, choice.parity},
                                      std::pair{flow_control_combo, choice.flow_control}}) {
        // findText gives -1 for text not in the list; passing that to setCurrentIndex would clear
        // the selection, so the combo is left alone.
        const int index = text.isEmpty() ? -1 : combo->findText(text);
        if (index >= 0)
            combo->setCurrentIndex(index);
    }
    // A copy, because validate takes its text by non-const reference and may alter it. Text that
    // is merely Intermediate is refused too.
    QString baud_rate = choice.baud_rate;
    int position = 0;
    if (!baud_rate.isEmpty() && baud_combo->validator()->validate(baud_rate, position) == QValidator::Acceptable)
        baud_combo->setCurrentText(baud_rate);
    for (const auto &[edit, text] : {std::pair{timeout_edit, choice.timeout}, std::pair{tcp_timeout_edit, choice.tcp_timeout}}) {
        if (parse_decimal_number(text))
            edit->setText(text);
    }
    // Null means no host was remembered and keeps the field; an empty but non-null host clears it.
    if (!choice.host.isNull())
        tcp_address_edit->setText(choice.host);
    // A null port keeps the field, an empty one clears it (which tcp_settings reads as 80), "502"
    // is shown, and "abc" is skipped. Without the null test, a choice lacking a port would wipe
    // the field.
    if (choice.tcp_port.isEmpty() ? !choice.tcp_port.isNull() : bool(parse_whole_number(choice.tcp_port)))
        tcp_port_edit->setText(choice.tcp_port);
}
