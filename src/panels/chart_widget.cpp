#include "panels/chart_widget.h"

#include "panels/chart_controls.h"
#include "panels/chart_fine_drawing.h"
#include "panels/chart_saver.h"
#include "panels/chart_timed_view.h"
#include "text/chart_row.h"
#include "text/utf8_text.h"

#include <QChart>
#include <QAction>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QDir>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

using QtCharts::QAbstractSeries;
using QtCharts::QChart;
using QtCharts::QChartView;
using QtCharts::QLegendMarker;
using QtCharts::QLineSeries;
using QtCharts::QValueAxis;

namespace {
// At most 30 redraws a second.
const qint64 shortest_redraw_interval_ms = 34;
// A redraw and its paint may take a fifth of the time between two redraws,
// so that a flood of rows is absorbed nearly as fast as with the chart hidden.
const qint64 redraw_cost_share = 5;
}

ChartWidget::ChartWidget(QWidget *parent) : QWidget(parent)
{
    chart = new QChart;
    timed_view = new ChartTimedView(chart, this);
    chart_view = timed_view;
    chart_view->installEventFilter(this);
    chart_view->setRenderHint(QPainter::Antialiasing);

    clear_button = new QPushButton(QStringLiteral("Clear Chart"), this);
    connect(clear_button, &QPushButton::clicked, this, &ChartWidget::clear_chart);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(chart_view);
    auto *button_row = new QHBoxLayout;
    button_row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    button_row->addWidget(clear_button);
    layout->addLayout(button_row);

    axis_x = new QValueAxis;
    axis_y = new QValueAxis;
    chart->addAxis(axis_x, Qt::AlignBottom);
    chart->addAxis(axis_y, Qt::AlignLeft);

    start_time = clock();
    chart->legend()->hide();

    redraw_timer.setSingleShot(true);
    connect(&redraw_timer, &QTimer::timeout, this, &ChartWidget::redraw_and_paint_later);
    paint_timer.setSingleShot(true);
    connect(&paint_timer, &QTimer::timeout, this, [this] { chart_view->setUpdatesEnabled(true); });
    // Which rows share a pixel column depends on the plot's width, which
    // changes with the window and with the width of the axis labels.
    connect(chart, &QChart::plotAreaChanged, this, [this] {
        if (store.column_count() > 0)
            schedule_redraw();
    });
    since_redraw.start();

    plain_label_format = axis_x->labelFormat();
    // Beside the Clear Chart button, where the row has room to spare, so
    // the chart and its row stand as the plain chart has them.
    controls = new ChartControls(this);
    clear_button->installEventFilter(this);
    connect(controls, &ChartControls::choices_changed, this, &ChartWidget::choices_changed);
    connect(timed_view, &ChartTimedView::zoom_requested, this, [this](double factor, double at) {
        const QRectF plot = chart->plotArea();
        if (plot.width() <= 0)
            return;
        zoom_time(factor, axis_x->min() + (at - plot.left()) / plot.width() * (axis_x->max() - axis_x->min()));
    });
    connect(timed_view, &ChartTimedView::pan_requested, this, [this](double pixels) {
        const double width = chart->plotArea().width();
        if (width > 0)
            pan_time(-pixels / width * (axis_x->max() - axis_x->min()));
    });
    connect(timed_view, &ChartTimedView::follow_requested, this, &ChartWidget::follow_newest);
    chart_saver = new ChartSaver(this);
    connect(chart_saver, &ChartSaver::saved, this, [this](const QString &path, qint64 bytes, const QString &error) {
        if (error.isEmpty())
            emit notice(QStringLiteral("Chart: saved %1 (%2 bytes)").arg(QDir::toNativeSeparators(path)).arg(bytes));
        else
            emit notice(QStringLiteral("Chart: could not save %1: %2").arg(QDir::toNativeSeparators(path), error));
    });
    connect(controls->save_image_action, &QAction::triggered, this, [this] { choose_save_file(true, false); });
    connect(controls->save_all_rows_action, &QAction::triggered, this, [this] { choose_save_file(false, false); });
    connect(controls->save_shown_rows_action, &QAction::triggered, this, [this] { choose_save_file(false, true); });
}

void ChartWidget::place_controls()
{
    const int left = layout()->contentsMargins().left();
    const int right = clear_button->x() - layout()->spacing();
    controls->setGeometry(left, clear_button->y(), std::max(0, right - left), clear_button->height());
}

qint64 ChartWidget::elapsed_seconds()
{
    const QDateTime now = clock();
    last_reading_ms = double(now.toMSecsSinceEpoch());
    return start_time.secsTo(now);
}

void ChartWidget::take_into_ranges(qint64 x, double y)
{
    smallest_x = std::min(smallest_x, double(x));
    if (!std::isfinite(y))
        return;
    if (!has_finite_y) {
        smallest_y = largest_y = y;
        has_finite_y = true;
    } else {
        smallest_y = std::min(smallest_y, y);
        largest_y = std::max(largest_y, y);
    }
}

// A row of more than max_columns fields, found without looking past the
// comma that begins field max_columns + 1: a megabyte line costs no more than
// a short one. Text whose first max_columns + 1 fields read as numbers tells
// the user, once; text that only looks wide (prose with commas) tells nothing.
bool ChartWidget::too_wide(QStringView text)
{
    // The comma that ends field max_columns, if there is one.
    qsizetype comma = 0;
    for (int commas = 0; commas < max_columns; ++comma) {
        if (comma == text.size())
            return false;
        commas += text[comma] == u',';
    }
    --comma;
    if (!told_of_wide_rows) {
        const qsizetype after_field = text.indexOf(QLatin1Char(','), comma + 1);
        if (read_chart_row(after_field < 0 ? text : text.left(after_field), row_values)) {
            told_of_wide_rows = true;
            emit notice(QStringLiteral("Chart: rows of more than %1 numbers are not plotted").arg(max_columns));
        }
    }
    return true;
}

template <typename Elapsed>
void ChartWidget::add_row(QStringView text, Elapsed elapsed)
{
    if (too_wide(text))
        return;
    if (!read_chart_row(text, row_values)) {
        if (store.column_count() == 0)
            take_header(text);
        return;
    }
    const std::vector<double> &values = row_values;
    // The receive time of the row: the batch's, else the first reading of the clock.
    const auto begin_row = [this] { store.begin_row(row_received_ms > 0 ? row_received_ms : last_reading_ms); };

    if (store.column_count() == 0) {
        store.reset(int(values.size()));
        smallest_x = std::numeric_limits<double>::infinity();
        has_finite_y = false;
        column_extremes.assign(values.size(), {std::numeric_limits<double>::quiet_NaN(), 0.0});
        hidden_columns.assign(values.size(), false);
        names_from_device = header_names.size() == int(values.size()) ? header_names : QStringList();
        header_names.clear();
        for (std::size_t column = 0; column < values.size(); ++column) {
            const double value = values[column];
            const qint64 x = elapsed();
            if (column == 0)
                begin_row();
            store.append(x, value);
            take_into_ranges(x, value);
            take_into_column(int(column), value);
            // Once per clear, so the series exist, in column order and themed
            // in creation order, as soon as the first row is in. Qt takes the
            // starting ranges of the axes from the points of a series as it is
            // added, and refuses a range that is not finite.
            auto *series = new QLineSeries;
            if (std::isfinite(value))
                series->append(double(x), value);
            chart->addSeries(series);
            series->attachAxis(axis_x);
            series->attachAxis(axis_y);
            for (QLegendMarker *marker : chart->legend()->markers(series))
                connect(marker, &QLegendMarker::clicked, this, [this, column] {
                    set_column_hidden(int(column), !column_hidden(int(column)));
                });
            range_end_x = double(x);
        }
        controls->set_column_names(column_names());
        // The row that creates the series sets no range; the plain chart
        // waits for the second, a chosen drawing shows it at once.
        if (!plain())
            schedule_redraw();
        else
            update_names({});
        return;
    }
    if (store.column_count() != int(values.size()))
        return;

    for (std::size_t column = 0; column < values.size(); ++column) {
        const double value = values[column];
        const qint64 x = elapsed();
        if (column == 0)
            begin_row();
        store.append(x, value);
        take_into_ranges(x, value);
        take_into_column(int(column), value);
    }
    range_end_x = double(elapsed());
    ranges_pending = true;
    schedule_redraw();
}

void ChartWidget::take_into_column(int column, double value)
{
    if (!std::isfinite(value))
        return;
    auto &[lowest, highest] = column_extremes[std::size_t(column)];
    if (std::isnan(lowest)) {
        lowest = highest = value;
        return;
    }
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
}

// A line of as many names as the first row has numbers names the columns.
void ChartWidget::take_header(QStringView text)
{
    header_names.clear();
    const QString line = text.toString();
    const QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() > max_columns)
        return;
    QStringList names;
    for (const QString &field : fields) {
        const QString name = field.trimmed();
        if (name.isEmpty())
            return;
        names << name;
    }
    header_names = names;
}

void ChartWidget::append_chunks(const ChunkSpan &chunks, qint64 received_ms)
{
    if (chunks.isEmpty())
        return;
    // The chunks of a batch were received together: their points share one
    // reading of the clock.
    const qint64 received_x = elapsed_seconds();
    row_received_ms = double(received_ms);
    const auto now = [received_x] { return received_x; };
    for (int index = 0; index < chunks.size(); ++index)
        with_decoded_utf8(chunks.data(index), chunks.chunk_size(index), [&](QStringView text) { add_row(text, now); });
    row_received_ms = 0;
}

void ChartWidget::append_values(const QVector<double> &values, const QStringList &names)
{
    // Through the text form, as a device's header and rows would come: the
    // chart keeps one way in.
    if (store.column_count() == 0 && names.size() == values.size())
        update_chart_data(names.join(QLatin1Char(',')));
    QStringList fields;
    fields.reserve(values.size());
    for (const double value : values)
        fields.append(QString::number(value, 'g', 17));
    update_chart_data(fields.join(QLatin1Char(',')));
}

void ChartWidget::update_chart_data(const QString &text)
{
    row_received_ms = 0;
    add_row(text, [this] { return elapsed_seconds(); });
}

void ChartWidget::schedule_redraw()
{
    // Out of view a redraw would be wasted; the chart catches up when shown.
    if (!chart_view->isVisible()) {
        drawing_stale = true;
        return;
    }
    // Paused, nothing is drawn until the user goes on.
    if (redraw_timer.isActive() || controls->pause_button->isChecked())
        return;
    // A zero interval still waits for the event loop, so the whole batch of
    // rows that is being handled now is drawn once.
    const qint64 cost_ms = (last_redraw_nanoseconds + timed_view->last_paint_nanoseconds()) / 1'000'000;
    const qint64 interval_ms = std::max(shortest_redraw_interval_ms, redraw_cost_share * cost_ms);
    redraw_timer.start(int(std::clamp<qint64>(interval_ms - since_redraw.elapsed(), 0, 10'000)));
}

DrawingColumns ChartWidget::drawing_columns() const
{
    const double pixels_per_point = chart_view->devicePixelRatioF();
    const QRectF plot = chart->plotArea();
    const double first_x = axis_x->min();
    const double last_x = axis_x->max();
    // Device pixels, so that a column of the aggregate is a column on screen.
    double left = plot.left() * pixels_per_point;
    double width = plot.width() * pixels_per_point;
    if (width < 1) {
        // Not laid out yet: bounded by the view's width all the same; the
        // plot area, once known, brings another redraw.
        left = 0;
        width = std::max(1.0, chart_view->width() * pixels_per_point);
    }
    if (last_x - first_x + 1 > width)
        return DrawingColumns::per_pixel(left, width, first_x, last_x);
    return DrawingColumns::per_second();
}

void ChartWidget::redraw()
{
    // Paused, the drawing stays as it is; the rows are stored all the same.
    if (controls->pause_button->isChecked()) {
        redraw_timer.stop();
        return;
    }
    draw_now();
}

void ChartWidget::draw_now()
{
    redraw_timer.stop();
    if (!chart_view->isVisible()) {
        drawing_stale = true;
        return;
    }
    drawing_stale = false;
    since_redraw.restart();

    const QList<QAbstractSeries *> all = chart->series();
    const int drawn_columns = std::min(int(all.size()), store.column_count());
    if (plain())
        redraw_plain(all, drawn_columns);
    else
        redraw_chosen(all, drawn_columns);
    last_redraw_nanoseconds = since_redraw.nsecsElapsed();
}

void ChartWidget::redraw_plain(const QList<QAbstractSeries *> &all, int drawn_columns)
{
    if (!plain_ticks)
        restore_plain_ticks();
    if (ranges_pending) {
        ranges_pending = false;
        // Until some value is finite there is no sensible Y range; keep the last.
        const bool y_changes = has_finite_y && (axis_y->min() != smallest_y || axis_y->max() != largest_y);
        const bool x_changes = axis_x->min() != smallest_x || axis_x->max() != range_end_x;
        // Each range change makes Qt Charts lay out every point of every
        // series again; emptied first, the series are laid out once, below.
        if (x_changes || y_changes) {
            for (int column = 0; column < drawn_columns; ++column)
                static_cast<QLineSeries *>(all.at(column))->replace(QVector<QPointF>());
        }
        if (x_changes)
            axis_x->setRange(smallest_x, range_end_x);
        if (y_changes)
            axis_y->setRange(smallest_y, largest_y);
    }
    const DrawingColumns drawing = drawing_columns();
    const QVector<QVector<QPointF>> drawn = store.drawn_columns(drawing);
    for (int column = 0; column < drawn_columns; ++column)
        static_cast<QLineSeries *>(all.at(column))->replace(drawn.at(column));
    update_names({});
}

void ChartWidget::redraw_and_paint_later()
{
    // The scene asks for its paint in the next pass of the event loop, where
    // it would run right after this redraw, before any timer. Held back until
    // a timer of its own fires, the paint is a task of its own, and the window
    // answers in between.
    if (chart_view->isVisible()) {
        chart_view->setUpdatesEnabled(false);
        paint_timer.start(0);
    }
    redraw();
}

bool ChartWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == clear_button && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        place_controls();
    // The view hears of being shown before its first paint.
    if (watched == chart_view && event->type() == QEvent::Show && drawing_stale)
        redraw();
    return QWidget::eventFilter(watched, event);
}

void ChartWidget::clear_chart()
{
    // The Y range stays what the last accepted row made it, drawn or not.
    if (ranges_pending && has_finite_y)
        axis_y->setRange(smallest_y, largest_y);
    chart->removeAllSeries();
    axis_x->setRange(0, 0);
    start_time = clock();
    store.reset(0);
    column_extremes.clear();
    hidden_columns.clear();
    names_from_device.clear();
    header_names.clear();
    zoomed = false;
    controls->set_column_names({});
    ranges_pending = false;
    drawing_stale = false;
    redraw_timer.stop();
}
