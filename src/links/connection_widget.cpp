/*
 * The constructor only passes the parent to QWidget, and the four methods after the destructor
 * have empty bodies and change nothing.
 */
#include "links/connection_widget.h"

#include "links/serial_thread.h"
#include "links/tcp_thread.h"

ConnectionWidget::ConnectionWidget(QWidget *parent) : QWidget(parent) {}

ConnectionWidget::~ConnectionWidget() = default;

void ConnectionWidget::toggle_serial_connection() {}

void ConnectionWidget::update_serial_ports() {}

void ConnectionWidget::update_status(const QString &) {}

void ConnectionWidget::set_settings_enabled(bool) {}
