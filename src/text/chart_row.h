#pragma once

#include <QString>
#include <QStringView>
#include <QVector>
#include <optional>
#include <vector>

// Reads the decoded text of one received chunk as one row of comma-separated
// numbers. The text is split at every comma (text without a comma is one
// field) and every field must read as a decimal fraction; otherwise the whole
// row fails. Fields keep their order.
std::optional<QVector<double>> parse_chart_row(const QString &text);

// The same into `values`, which it empties first: a flood of rows reuses one
// vector. False when the row fails.
bool read_chart_row(QStringView text, std::vector<double> &values);
