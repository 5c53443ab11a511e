// ChartWidget: what its choices below the chart change: the chosen drawing,
// names and legend, zoom and pan, and the saves.
#include "panels/chart_widget.h"

#include "panels/chart_controls.h"
#include "panels/chart_fine_drawing.h"
#include "panels/chart_saver.h"
#include "panels/chart_timed_view.h"

#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

using QtCharts::QAbstractSeries;
using QtCharts::QLegendMarker;
using QtCharts::QLineSeries;
using QtCharts::QValueAxis;

namespace {

// 1, 2 or 5 times a power of ten, near span / count.
double round_step(double span, double count)
{
    // A count below one is raised to one, so the division never meets zero.
    const double raw = span / std::max(1.0, count);
    // Written as a negation so that an undefined raw is caught along with zero and negative ones;
    // the logarithm below needs a positive, finite number.
    if (!(raw > 0) || !std::isfinite(raw))
        return 1;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double normal = raw / magnitude;
    // Normal lies between 1 and 10 and is rounded up, so the range gets no more intervals than
    // count asked for. A span of 60 with a count of 8 gives raw 7.5 and step 10; a span of 0.3
    // gives raw 0.0375, magnitude 0.01, normal 3.75 and step 0.05.
    return (normal <= 1 ? 1 : normal <= 2 ? 2 : normal <= 5 ? 5 : 10) * magnitude;
}

// Both ends apart, so that Qt has a range to draw.
void widen_if_empty(double &first, double &last)
{
    if (last > first)
        return;
    // The margin grows with the value, since half a unit would be lost in the rounding of a very
    // large double: 0 becomes -0.5 to 0.5, 20000 becomes 19980 to 20020.
    const double half = std::max(0.5, std::abs(first) * 1e-3);
    first -= half;
    last += half;
}

QString range_text(double lowest, double highest)
{
    return QStringLiteral(" (%1 … %2)").arg(lowest, 0, 'g', 6).arg(highest, 0, 'g', 6);
}

} // namespace

// Decides whether draw_now takes redraw_plain or redraw_chosen, and whether add_row waits for the
// second row before it draws. One hidden column is enough to leave the plain drawing, whose Y
// range counts hidden columns too.
bool ChartWidget::plain() const
{
    return time_axis() == ChartTimeAxis::whole_seconds && axes() == Axes::shared && controls->window_seconds() == 0
           && controls->x_column() < 0 && !zoomed && std::none_of(hidden_columns.begin(), hidden_columns.end(), [](bool h) { return h; });
}

ChartTimeAxis ChartWidget::time_axis() const
{
    // The position in the combo box is the meaning here, so its entries must keep this order. No
    // selection (-1) counts as the first entry.
    switch (controls->time_axis_combo->currentIndex()) {
    case 1:
        return ChartTimeAxis::seconds;
    case 2:
        return ChartTimeAxis::sample_number;
    default:
        return ChartTimeAxis::whole_seconds;
    }
}

ChartWidget::Axes ChartWidget::axes() const
{
    switch (controls->axes_combo->currentIndex()) {
    case 1:
        return Axes::per_column;
    case 2:
        return Axes::normalised;
    default:
        return Axes::shared;
    }
}

void ChartWidget::choices_changed()
{
    chart->legend()->setVisible(controls->legend_checkbox->isChecked());
    if (store.column_count() == 0) {
        update_names({});
        return;
    }
    // Back to the plain chart: its ranges are those of the stored rows again
    // (from the second row on).
    if (store.row_count() > 1)
        ranges_pending = true;
    // The flag set above outlasts the pause, so the ranges are still waiting when drawing goes on.
    if (controls->pause_button->isChecked())
        return;
    draw_now();
}

QStringList ChartWidget::column_names() const
{
    // Taken from a header only if it had as many names as the first row had numbers, so this list
    // is either empty or has one name per column.
    if (!names_from_device.isEmpty())
        return names_from_device;
    QStringList names;
    for (int column = 0; column < store.column_count(); ++column)
        names << QStringLiteral("Column %1").arg(column + 1);
    return names;
}

// An empty list of ranges means names alone. A column whose lowest value is NaN has no finite
// value to report and also gets its bare name.
void ChartWidget::update_names(const std::vector<std::pair<double, double>> &ranges)
{
    const QList<QAbstractSeries *> all = chart->series();
    const bool shown = controls->legend_checkbox->isChecked();
    const QStringList names = column_names();
    for (int column = 0; column < all.size() && column < names.size(); ++column) {
        QString name;
        if (shown) {
            name = names.at(column);
            if (std::size_t(column) < ranges.size() && std::isfinite(ranges[std::size_t(column)].first))
                name += range_text(ranges[std::size_t(column)].first, ranges[std::size_t(column)].second);
        }
        if (all.at(column)->name() != name)
            all.at(column)->setName(name);
        // A hidden series keeps its legend entry, dimmed, to be clicked back.
        for (QLegendMarker *marker : chart->legend()->markers(all.at(column))) {
            marker->setVisible(true);
            QColor colour = marker->labelBrush().color();
            colour.setAlphaF(column_hidden(column) ? 0.4 : 1.0);
            marker->setLabelBrush(colour);
        }
    }
}

bool ChartWidget::column_hidden(int column) const
{
    // An index outside the list, as on a cleared chart, reads as not hidden.
    return column >= 0 && std::size_t(column) < hidden_columns.size() && hidden_columns[std::size_t(column)];
}

void ChartWidget::set_column_hidden(int column, bool hidden)
{
    const QList<QAbstractSeries *> all = chart->series();
    if (column < 0 || std::size_t(column) >= hidden_columns.size() || column >= all.size())
        return;
    hidden_columns[std::size_t(column)] = hidden;
    all.at(column)->setVisible(!hidden);
    // Showing the last hidden column again can bring back the plain drawing, which applies its own
    // ranges only when this flag is set.
    if (store.row_count() > 1)
        ranges_pending = true;
    // Has to follow setVisible: Qt Charts hides the legend marker together with its series, and
    // update_names turns it visible again.
    update_names({});
    // Not redraw(), which does nothing while paused: a click on the legend takes effect at once.
    draw_now();
}

void ChartWidget::restore_plain_ticks()
{
    // Undoes all that apply_round_ticks and the per-column drawing change on an axis. The label
    // format is the one the constructor read before anything had set another.
    for (QValueAxis *axis : {axis_x, axis_y}) {
        axis->setTickType(QValueAxis::TicksFixed);
        axis->setTickCount(5);
        axis->setLabelFormat(plain_label_format);
        axis->setLabelsVisible(true);
    }
    plain_ticks = true;
}

void ChartWidget::apply_round_ticks(QValueAxis *axis, double first, double last, double pixels)
{
    // Aims at one tick per 100 pixels across or 40 pixels up, and at no fewer than two intervals:
    // 800 pixels showing 0 to 60 seconds ask for 8 and get a step of 10.
    const double step = round_step(last - first, std::max(2.0, pixels / (axis == axis_x ? 100.0 : 40.0)));
    axis->setLabelsVisible(true);
    axis->setTickType(QValueAxis::TicksDynamic);
    // Dynamic ticks are counted from the anchor, so a multiple of the step puts them on round
    // numbers: a range from 13 with step 10 is anchored at 10 and shows 20, 30 and so on.
    axis->setTickAnchor(std::floor(first / step) * step);
    axis->setTickInterval(step);
    // As many decimals as the step needs: 0.05 has a logarithm of about -1.3, floored to -2, hence
    // two; 10 needs none. The small addend keeps a power of ten whose logarithm comes out a hair
    // too low from gaining a decimal.
    const int decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    axis->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
}

bool ChartWidget::shown_x_range(double *first_x, double *last_x) const
{
    if (zoomed) {
        *first_x = zoom_first_x;
        *last_x = zoom_last_x;
        return true;
    }
    const ChartFineDrawing fine(store, time_axis(), double(start_time.toMSecsSinceEpoch()));
    if (!fine.x_extent(first_x, last_x))
        return false;
    // On this axis the points of one row can differ in X, and the range end is read after the last
    // of them, so the running values of the plain chart are used.
    if (time_axis() == ChartTimeAxis::whole_seconds) {
        *first_x = smallest_x;
        *last_x = std::max(*last_x, range_end_x);
    }
    const int window = controls->window_seconds();
    if (window > 0) {
        // This axis counts rows, not seconds, so the window is measured back from the newest row's
        // receive time and turned into a row number.
        if (time_axis() == ChartTimeAxis::sample_number) {
            const double newest_ms = store.row_time_ms(store.row_count() - 1);
            *first_x = std::max(*first_x, double(fine.first_row_from(newest_ms - window * 1000.0)));
        } else {
            *first_x = std::max(*first_x, *last_x - window);
        }
    }
    // A single row, or rows all within one second, would leave both ends equal.
    widen_if_empty(*first_x, *last_x);
    return true;
}

// Works in a fixed order: the X range and the points for it, the extremes of those points, their
// mapping into bands if asked for, then the axes, and the series last.
void ChartWidget::redraw_chosen(const QList<QAbstractSeries *> &all, int drawn_columns)
{
    // These ranges are not the plain chart's. choices_changed, set_column_hidden and follow_newest
    // set the flag again, since each can lead back to the plain drawing.
    ranges_pending = false;
    if (store.row_count() == 0)
        return;
    const ChartFineDrawing fine(store, time_axis(), double(start_time.toMSecsSinceEpoch()));
    const double pixels_per_point = chart_view->devicePixelRatioF();
    const QRectF plot = chart->plotArea();
    // A plot not laid out yet has no width; the view's width stands in for it, as in
    // drawing_columns.
    const double left = plot.width() >= 1 ? plot.left() * pixels_per_point : 0;
    const double width = std::max(1.0, (plot.width() >= 1 ? plot.width() : chart_view->width()) * pixels_per_point);
    const int columns = store.column_count();
    const int x_column = controls->x_column();

    double first_x = 0;
    double last_x = 0;
    QVector<QVector<QPointF>> drawn;
    // An index beyond the columns of the rows falls through to the drawing over time.
    if (x_column >= 0 && x_column < columns) {
        qint64 first_row = 0;
        if (controls->window_seconds() > 0)
            first_row = fine.first_row_from(store.row_time_ms(store.row_count() - 1) - controls->window_seconds() * 1000.0);
        drawn = fine.against_column(x_column, first_row, store.row_count());
        first_x = std::numeric_limits<double>::infinity();
        last_x = -first_x;
        for (int column = 0; column < columns; ++column) {
            for (const QPointF &point : drawn[column]) {
                first_x = std::min(first_x, point.x());
                last_x = std::max(last_x, point.x());
            }
        }
        // No point was drawn, so the infinities are still there; 0 and 0 are then widened to -0.5
        // to 0.5.
        if (!std::isfinite(first_x))
            first_x = last_x = 0;
        widen_if_empty(first_x, last_x);
    } else {
        if (!shown_x_range(&first_x, &last_x))
            return;
        drawn = fine.over_time(first_x, last_x, left, width);
    }

    // Each column's extremes in what is drawn: those of the shown rows.
    std::vector<std::pair<double, double>> shown(std::size_t(columns),
                                                 {std::numeric_limits<double>::quiet_NaN(), 0.0});
    double first_y = std::numeric_limits<double>::infinity();
    double last_y = -first_y;
    for (int column = 0; column < columns; ++column) {
        auto &[lowest, highest] = shown[std::size_t(column)];
        for (const QPointF &point : drawn[column]) {
            // NaN marks a column without points, as in column_extremes; the first point replaces
            // both ends.
            if (std::isnan(lowest))
                lowest = highest = point.y();
            lowest = std::min(lowest, point.y());
            highest = std::max(highest, point.y());
        }
        // A hidden column does not stretch the shared Y range, but its own extremes are kept for
        // its band.
        if (!column_hidden(column) && !std::isnan(lowest)) {
            first_y = std::min(first_y, lowest);
            last_y = std::max(last_y, highest);
        }
    }

    const Axes mode = axes();
    if (mode == Axes::shared) {
        // No visible column has a point, so the axis keeps the range it has.
        if (!std::isfinite(first_y)) {
            first_y = axis_y->min();
            last_y = axis_y->max();
        }
    } else {
        // Each column into its own band (the first on top) or into 0 .. 1.
        const std::vector<std::pair<double, double>> &by = mode == Axes::normalised ? column_extremes : shown;
        // Normalised columns are scaled by their extremes since the last clear, so a curve keeps
        // its height as the shown stretch moves. Bands are scaled by the shown points and so fill
        // their height.
        for (int column = 0; column < columns; ++column) {
            const auto [lowest, highest] = by[std::size_t(column)];
            // With three columns the first gets band 2 and is drawn from 2.05 to 2.95, the last
            // from 0.05 to 0.95, on an axis from 0 to 3.
            const double band = mode == Axes::normalised ? 0 : double(columns - 1 - column);
            const double scale = mode == Axes::normalised ? 1.0 : 0.9;
            const double offset = mode == Axes::normalised ? 0.0 : 0.05;
            for (QPointF &point : drawn[column]) {
                // A column with a single value has no height to divide by and runs through the
                // middle.
                const double fraction = highest > lowest ? (point.y() - lowest) / (highest - lowest) : 0.5;
                point.setY(band + offset + scale * fraction);
            }
        }
        first_y = 0;
        last_y = mode == Axes::normalised ? 1 : double(columns);
    }
    widen_if_empty(first_y, last_y);

    const bool x_changes = axis_x->min() != first_x || axis_x->max() != last_x;
    const bool y_changes = axis_y->min() != first_y || axis_y->max() != last_y;
    // Emptied before the ranges change, as in redraw_plain, so that the points are laid out once.
    if (x_changes || y_changes) {
        for (int column = 0; column < drawn_columns; ++column)
            static_cast<QLineSeries *>(all.at(column))->replace(QVector<QPointF>());
    }
    // Ticks at an interval of the old range over a much wider new one would
    // be millions: fixed ticks while the range changes, round ones after.
    if (x_changes) {
        axis_x->setTickType(QValueAxis::TicksFixed);
        axis_x->setRange(first_x, last_x);
    }
    if (y_changes) {
        axis_y->setTickType(QValueAxis::TicksFixed);
        axis_y->setRange(first_y, last_y);
    }
    plain_ticks = false;
    // The plot was measured before the new ranges and labels. If those change its size,
    // plotAreaChanged asks for another redraw.
    apply_round_ticks(axis_x, first_x, last_x, plot.width());
    if (mode == Axes::per_column) {
        // The bands' own ranges are in the legend; the lines between bands stay.
        axis_y->setLabelsVisible(false);
        axis_y->setTickType(QValueAxis::TicksFixed);
        // One tick more than there are columns puts the lines on whole numbers, the borders of the
        // bands.
        axis_y->setTickCount(columns + 1);
    } else {
        apply_round_ticks(axis_y, first_y, last_y, plot.height());
    }
    for (int column = 0; column < drawn_columns; ++column)
        static_cast<QLineSeries *>(all.at(column))->replace(drawn.at(column));
    // With bands or normalised columns the axis no longer shows the values themselves, so the
    // legend gives the range each column was scaled by.
    update_names(mode == Axes::shared ? std::vector<std::pair<double, double>>{}
                                      : mode == Axes::normalised ? column_extremes : shown);
}

void ChartWidget::zoom_time(double factor, double x)
{
    // Against a column, X is not time and there is nothing to zoom. The negated test also refuses
    // an undefined factor.
    if (store.column_count() == 0 || controls->x_column() >= 0 || !(factor > 0))
        return;
    double first = axis_x->min();
    double last = axis_x->max();
    // While following, the axis may lag behind the stored rows, so the zoom starts from the range
    // that following would show now.
    if (!zoomed && !shown_x_range(&first, &last))
        return;
    // No narrower than a millisecond (a sample, counting samples).
    const double narrowest = time_axis() == ChartTimeAxis::sample_number ? 2.0 : 0.001;
    // A range of 0.002 seconds zoomed by 0.1 is held at a factor of 0.5, which leaves one
    // millisecond. A range already that narrow can only grow.
    factor = std::max(factor, narrowest / std::max(narrowest, last - first));
    // The point x keeps its place on the screen: 0 to 100 halved around 20 becomes 10 to 60, with
    // 20 still a fifth of the way in.
    zoom_first_x = x - (x - first) * factor;
    zoom_last_x = x + (last - x) * factor;
    zoomed = true;
    draw_now();
}

void ChartWidget::pan_time(double dx)
{
    if (store.column_count() == 0 || controls->x_column() >= 0)
        return;
    if (!zoomed) {
        // Must run before zoomed is set: once it is, shown_x_range would hand back the bounds of
        // an earlier zoom.
        if (!shown_x_range(&zoom_first_x, &zoom_last_x))
            return;
        zoomed = true;
    }
    zoom_first_x += dx;
    zoom_last_x += dx;
    draw_now();
}

void ChartWidget::follow_newest()
{
    if (!zoomed)
        return;
    zoomed = false;
    // The zoomed drawing left its own ranges on the axes.
    if (store.row_count() > 1)
        ranges_pending = true;
    draw_now();
}

bool ChartWidget::save_image(const QString &path)
{
    // The picture is taken here, before the call returns; true means only that the save has
    // started, and its outcome comes through the saver's signal.
    if (!chart_saver->save_image(chart_view->grab().toImage(), path)) {
        emit notice(QStringLiteral("Chart: another save is still running"));
        return false;
    }
    return true;
}

bool ChartWidget::save_data(const QString &path, bool shown_rows_only)
{
    ChartSaver::Rows rows;
    rows.columns = store.column_count();
    // The end is exclusive: one past the last row to save.
    rows.end_row = store.row_count();
    rows.names = column_names();
    if (shown_rows_only && rows.end_row > 0) {
        // The axis, not the newest rows, says what is shown, so rows that arrived after the last
        // drawing are left out by their X.
        const double first = axis_x->min();
        const double last = axis_x->max();
        const ChartFineDrawing fine(store, time_axis(), double(start_time.toMSecsSinceEpoch()));
        if (controls->x_column() >= 0) {
            if (controls->window_seconds() > 0)
                rows.first_row = fine.first_row_from(store.row_time_ms(rows.end_row - 1) - controls->window_seconds() * 1000.0);
            // Keeps the newest rows up to the limit. With fewer rows the difference is negative
            // and the first row stands.
            rows.first_row = std::max(rows.first_row, rows.end_row - ChartFineDrawing::xy_row_limit);
        } else {
            // Rows in the order of their X: the first shown and the first after.
            const auto first_at_or_after = [&](double x, bool after) {
                // A binary search, which needs X never to fall from one row to the next. For rows
                // at 0, 1, 1, 2 and a shown range of 1 to 1 the two searches give 1 and 3, so both
                // rows at 1 are saved.
                qint64 low = 0;
                qint64 high = rows.end_row;
                while (low < high) {
                    const qint64 middle = low + (high - low) / 2;
                    const double at = fine.row_x(middle);
                    if (at < x || (after && at == x))
                        low = middle + 1;
                    else
                        high = middle;
                }
                return low;
            };
            rows.first_row = first_at_or_after(first, false);
            rows.end_row = first_at_or_after(last, true);
        }
    }
    // No event is handled between reading the row count and taking these copies, so the two agree.
    rows.values = store.value_file().copy();
    rows.receive_times = store.row_time_file().copy();
    if (!chart_saver->save_rows(std::move(rows), path)) {
        emit notice(QStringLiteral("Chart: another save is still running"));
        return false;
    }
    return true;
}

void ChartWidget::choose_save_file(bool image, bool shown_rows_only)
{
    // The dialog runs an event loop of its own, so rows go on arriving; the picture or the rows
    // are those at the time it closes.
    const QString path = QFileDialog::getSaveFileName(
        this, image ? QStringLiteral("Save Chart Image") : QStringLiteral("Save Chart Data"), QString(),
        image ? QStringLiteral("PNG images (*.png)") : QStringLiteral("CSV files (*.csv)"));
    // The user cancelled.
    if (path.isEmpty())
        return;
    if (image)
        save_image(path);
    else
        save_data(path, shown_rows_only);
}
