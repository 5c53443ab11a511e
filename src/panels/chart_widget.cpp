#include "panels/chart_widget.h"

ChartWidget::ChartWidget(QWidget *parent) : QWidget(parent), start_time(QDateTime::currentDateTime()) {}

void ChartWidget::update_chart_data(const QString &) {}

void ChartWidget::clear_chart() {}
