#pragma once

// Opens the window's links the way a user does, through the connection panel.

#include "app/serial_terminal.h"
#include "links/link_session.h"
#include "panels/connection_widget.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

// Until the link says `connected`: by its signal, since the status line may
// already say something newer (a window catching up on a flood).
inline bool click_connect_and_wait(ConnectionWidget *panel, const QString &connected)
{
    QSignalSpy statuses(panel->link_session, &LinkSession::status_changed);
    panel->connect_button->click();
    return QTest::qWaitFor([&statuses, &connected] {
        return std::any_of(statuses.cbegin(), statuses.cend(),
                           [&connected](const QList<QVariant> &status) { return status.at(0).toString() == connected; });
    });
}

// Connects to a loopback peer on `port` and waits until the link says so.
inline bool connect_tcp(SerialTerminal &window, quint16 port)
{
    ConnectionWidget *panel = window.connection_widget;
    panel->tcp_radio->click();
    panel->tcp_address_edit->setText(QStringLiteral("127.0.0.1"));
    panel->tcp_port_edit->setText(QString::number(port));
    return click_connect_and_wait(panel, QStringLiteral("Connected to TCP server"));
}

// Opens the serial device at `path` and waits until the panel says so.
inline bool connect_serial(SerialTerminal &window, const QString &path)
{
    ConnectionWidget *panel = window.connection_widget;
    panel->serial_radio->click();
    panel->com_combo->addItem(path);
    panel->com_combo->setCurrentText(path);
    return click_connect_and_wait(panel, QStringLiteral("Connected to serial port"));
}
