#pragma once

#include "panels/chart_value_file.h"

#include <QImage>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

// Writes the chart's image or its rows to a file on a thread of its own, so
// that a day of rows leaves the window answering. One save at a time; a save
// still running when the chart goes is stopped and its file left incomplete.
class ChartSaver : public QObject
{
    Q_OBJECT

public:
    // Rows first_row .. end_row - 1 as stored now.
    struct Rows
    {
        ChartValueFile::Copy values;
        ChartValueFile::Copy receive_times;
        int columns = 0;
        qint64 first_row = 0;
        qint64 end_row = 0;
        QStringList names;
    };

    explicit ChartSaver(QObject *parent = nullptr);
    ~ChartSaver() override;

    bool busy() const { return worker.joinable(); }
    // CSV: a line "time" and the names, then one line per row: its receive
    // time (UTC, ISO 8601 to the millisecond) and its values, each as the
    // shortest text that reads back as the same number. False if busy.
    bool save_rows(Rows rows, const QString &path);
    // PNG. False if busy.
    bool save_image(const QImage &image, const QString &path);

    // One row as save_rows writes it, without the line feed.
    static QByteArray row_text(double received_ms, const double *values, int columns);

signals:
    // The save into `path` ended; `error` is empty when all was written.
    void saved(const QString &path, qint64 bytes, const QString &error);

private:
    void start(std::function<QString(qint64 *bytes)> job, const QString &path);
    static QString write_rows(const Rows &rows, const QString &path, const std::atomic<bool> &stop, qint64 *bytes);

    std::thread worker;
    std::atomic<bool> stop_requested{false};
};
