#pragma once

// Opens the window's links the way a user does, through the connection panel.

#include "app/serial_terminal.h"
#include "panels/connection_widget.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

// Connects to a loopback peer on `port` and waits until the panel says so.
inline bool connect_tcp(SerialTerminal &window, quint16 port)
{
    ConnectionWidget *panel = window.connection_widget;
    panel->tcp_radio->click();
    panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
    panel->tcp_port_edit->setText(QString::number(port));
    panel->connect_button->click();
    return QTest::qWaitFor(
        [panel] { return panel->status_label->text() == QStringLiteral("Status: Connected to TCP server"); });
}

// Opens the serial device at `path` and waits until the panel says so.
inline bool connect_serial(SerialTerminal &window, const QString &path)
{
    ConnectionWidget *panel = window.connection_widget;
    panel->serial_radio->click();
    panel->com_combo->addItem(path);
    panel->com_combo->setCurrentText(path);
    panel->connect_button->click();
    return QTest::qWaitFor(
        [panel] { return panel->status_label->text() == QStringLiteral("Status: Connected to serial port"); });
}
