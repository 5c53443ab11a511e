// The chart's choices through the real window, fed by a device on a
// pseudo-terminal that prints a counter, a sine and a cosine at 50 Hz.
#include "app/serial_terminal.h"
#include "journal/journal.h"
#include "link_peers.h"
#include "panels/chart_controls.h"
#include "panels/chart_saver.h"
#include "panels/chart_widget.h"
#include "session/terminal_session.h"
#include "test_support.h"
#include "window_links.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>

using QtCharts::QLineSeries;

namespace {

// The device's rows: n, sin(n / 10), cos(n / 10), as the device prints them.
QByteArray device_row(int n)
{
    // The values are printed with six significant digits, so row 10 is "10,0.841471,0.540302" and
    // row 0 is "0,0,1". Expected values therefore have to be parsed from the row's text, since a
    // fresh std::sin would differ after the sixth digit.
    return QByteArray::number(n) + ',' + QByteArray::number(std::sin(n / 10.0), 'g', 6) + ','
           + QByteArray::number(std::cos(n / 10.0), 'g', 6) + "\r\n";
}

// A device that prints `header` (if any) and then a row every 20 ms.
class ScriptedDevice
{
public:
    // The parameter hides the member of the same name, so the member is the one being initialised
    // and the body no longer touches the moved-from argument.
    explicit ScriptedDevice(QByteArray header = "t,sin,cos\r\n") : header(std::move(header))
    {
        timer.setInterval(20);
        // The lambda keeps `this`, so the device must stay at one address. The timer is declared
        // after the pseudo-terminal and is thus destroyed first, which ends the ticks before the
        // terminal goes away.
        QObject::connect(&timer, &QTimer::timeout, [this] { pty.write_all(device_row(next_row++)); });
    }
    void start()
    {
        // An empty header means none at all: the first bytes sent are then row 0, not a blank
        // line.
        if (!header.isEmpty())
            pty.write_all(header);
        timer.start();
    }
    // Rows already written may still be on their way to the window, so a test that needs them
    // calls WindowWithDevice::stop(), which also waits for them.
    void stop() { timer.stop(); }

    PseudoTerminal pty;
    QByteArray header;
    QTimer timer;
    // Both the number of the next row and, as counting starts at 0, how many rows have been
    // printed. The header is not counted.
    int next_row = 0;
};

// Tells whether a tick step is 1, 2 or 5 times a power of ten. The step must be positive; 0 ends
// in NaN, which fails the comparisons and gives false.
bool is_round(double step)
{
    // For 0.5, log10 is about -0.3, the floor is -1 and the magnitude 0.1, so the normal is 5 and
    // passes; 0.25 gives 2.5 and fails. The comparison with 10 covers a step that rounding left a
    // hair below a power of ten, where the floor is one too low.
    const double magnitude = std::pow(10.0, std::floor(std::log10(step)));
    const double normal = step / magnitude;
    return std::abs(normal - 1) < 1e-9 || std::abs(normal - 2) < 1e-9 || std::abs(normal - 5) < 1e-9
           || std::abs(normal - 10) < 1e-9;
}

// The window with the Chart page in front, linked to the device.
struct WindowWithDevice
{
    // By the time the body runs, the settings store, the window and the device exist in that
    // order, so chart() can already be used.
    explicit WindowWithDevice(QByteArray header = "t,sin,cos\r\n") : device(std::move(header))
    {
        window.resize(900, 700);
        window.text_tab_widget->setCurrentWidget(chart());
        window.show();
    }
    bool start(int rows)
    {
        // The link is made before the device prints, so the header and row 0 are not sent ahead of
        // it. False means the window was not exposed, the link failed or the rows did not come in
        // time, so callers wrap it in QVERIFY.
        if (!QTest::qWaitForWindowExposed(&window) || !connect_serial(window, device.pty.slave_path))
            return false;
        device.start();
        return wait_for_rows(rows);
    }
    bool wait_for_rows(qint64 rows)
    {
        // qWaitFor runs the event loop while it waits, and the device's timer needs that loop to
        // print rows. At 20 ms a row, 60 rows take about 1.2 s, well inside the 20 s limit.
        return QTest::qWaitFor([&] { return chart()->stored_points().row_count() >= rows; }, 20000);
    }
    // Stops the device and waits until the window has every row it printed.
    bool stop()
    {
        // The timer has to stop first: with next_row fixed, the stored count can reach it and stay
        // equal. While rows still came, the test for equality would chase a moving number.
        device.stop();
        return QTest::qWaitFor([&] { return chart()->stored_points().row_count() == device.next_row; }, 20000);
    }
    ChartWidget *chart() const { return window.chart_widget; }
    ChartControls *controls() const { return window.chart_widget->controls; }
    // Series are indexed by column, from 0. The cast is unchecked, so the chart must hold only
    // line series, and the column must exist.
    QLineSeries *series(int column) const { return static_cast<QLineSeries *>(chart()->chart->series().at(column)); }
    // The receive times and texts of the rows, from the session's journal.
    QList<QPair<qint64, QByteArray>> received_rows() const
    {
        QList<QPair<qint64, QByteArray>> rows;
        const Journal &journal = window.session->journal();
        // These rows are what the tests hold the chart against: they come from the journal, not
        // from the chart's own store.
        journal.read_chunks(0, journal.chunk_count(), [&rows](qint64, const char *data, qint64 size, qint64 ms) {
            const QByteArray chunk(data, int(size));
            // A row is recognised as a chunk with exactly two commas. The three-column header has
            // two as well, hence the check for its leading 't'. This relies on each row arriving
            // as a chunk of its own; two rows in one chunk would have four commas and be left out.
            if (chunk.count(',') == 2 && !chunk.startsWith('t'))
                rows.append({ms, chunk});
            return true;
        });
        return rows;
    }
    void settle()
    {
        // Redraws before and again after the pending events, so that whatever those events changed
        // is in the series and axes when a test reads them.
        chart()->redraw();
        QCoreApplication::processEvents();
        chart()->redraw();
    }

    // The order of these members matters: the settings store is made before the window and
    // destroyed after it, and the device goes first of the three.
    TemporarySettingsStore settings;
    SerialTerminal window{offline_update_options()};
    ScriptedDevice device;
};

QVector<double> values_of(const QByteArray &row)
{
    // trimmed() drops the "\r\n" that would otherwise cling to the last field. A field that is not
    // a number becomes 0, so header lines must be kept out beforehand.
    QVector<double> values;
    for (const QByteArray &field : row.trimmed().split(','))
        values << field.toDouble();
    return values;
}

void send_wheel(QWidget *view, const QPointF &at, int delta)
{
    // The delta goes in as the angle, in eighths of a degree, so 120 is one notch of a common
    // mouse wheel; the pixel delta stays empty.
    QWheelEvent wheel(at, view->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers at once, so the handlers have run when this returns and the test can
    // check the axes without waiting.
    QApplication::sendEvent(view, &wheel);
}

// `buttons` is the set held down once the event has happened: the left button for a press or a
// drag, none for the release.
void send_mouse(QWidget *view, QEvent::Type type, const QPointF &at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, view->mapToGlobal(at.toPoint()), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

} // namespace

// Each test builds its own window over a fresh settings store, so no choice leaks from one test to
// the next. The usual course is to set choices, start the device, stop it, settle, and then
// compare the series and axes with values worked out from the journal.
class ChartChoicesTest : public QObject
{
    Q_OBJECT

private slots:
    // Every choice starts at the plain chart's.
    void choices_start_plain()
    {
        // The store must exist before the window is built, so that the window starts without
        // remembered choices.
        TemporarySettingsStore settings;
        SerialTerminal window(offline_update_options());
        ChartControls *controls = window.chart_widget->controls;
        QCOMPARE(controls->time_axis_combo->currentText(), QStringLiteral("Whole seconds"));
        QCOMPARE(controls->axes_combo->currentText(), QStringLiteral("One shared"));
        QCOMPARE(controls->window_combo->currentText(), QStringLiteral("All"));
        QCOMPARE(controls->x_column_combo->currentText(), QStringLiteral("X from time"));
        QVERIFY(!controls->legend_checkbox->isChecked());
        QVERIFY(!controls->pause_button->isChecked());
        QVERIFY(!window.chart_widget->chart->legend()->isVisible());
        QCOMPARE(controls->window_combo->itemText(3), QStringLiteral("Last 600 s"));
    }

    // With "Seconds", each point's X is its row's receive time, counted from
    // the chart's start, to the millisecond.
    void fractional_x_is_the_receive_time()
    {
        WindowWithDevice chart;
        chart.controls()->time_axis_combo->setCurrentText(QStringLiteral("Seconds"));
        QVERIFY(chart.start(30));
        QVERIFY(chart.stop());
        chart.settle();
        const QList<QPair<qint64, QByteArray>> rows = chart.received_rows();
        // Guards the comparison below: it makes sure that received_rows() found a row for each one
        // the chart stored.
        QCOMPARE(qint64(rows.size()), chart.chart()->stored_points().row_count());
        const double start_ms = double(chart.chart()->start_time.toMSecsSinceEpoch());
        QVector<QPointF> expected;
        // A row received 1234 ms after the start belongs at X = 1.234. Column 1, the sine, is used
        // for Y to match series(1) below.
        for (const auto &[ms, text] : rows)
            expected << QPointF((double(ms) - start_ms) / 1000.0, values_of(text).at(1));
        QCOMPARE(chart.series(1)->pointsVector(), expected);
        // Not whole seconds: 50 rows a second fall between them.
        QVERIFY(std::any_of(expected.begin(), expected.end(), [](const QPointF &p) { return p.x() != std::floor(p.x()); }));
        // The axis ends exactly at the first and last point and is not widened to round numbers;
        // only the step between ticks has to be round.
        QCOMPARE(chart.chart()->axis_x->min(), expected.first().x());
        QCOMPARE(chart.chart()->axis_x->max(), expected.last().x());
        QVERIFY(is_round(chart.chart()->axis_x->tickInterval()));
        QVERIFY(is_round(chart.chart()->axis_y->tickInterval()));

        // The device has stopped, so this change must rebuild the points from the stored rows. Row
        // i now has X = i, and the first column prints i too: with 31 rows the series runs from
        // (0, 0) to (30, 30).
        chart.controls()->time_axis_combo->setCurrentText(QStringLiteral("Sample number"));
        chart.settle();
        QCOMPARE(chart.series(0)->pointsVector().first(), QPointF(0, 0));
        QCOMPARE(chart.series(0)->pointsVector().last(), QPointF(rows.size() - 1, rows.size() - 1));
    }

    void series_names_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("a header row names the series") << QByteArray("t,sin,cos\r\n") << QStringList{"t", "sin", "cos"};
        QTest::newRow("without a header row") << QByteArray() << QStringList{"Column 1", "Column 2", "Column 3"};
        // Two names for three columns cannot be matched up, so the chart falls back to numbered
        // names.
        QTest::newRow("a header of another count")
            << QByteArray("time,value\r\n") << QStringList{"Column 1", "Column 2", "Column 3"};
    }
    void series_names()
    {
        QFETCH(QByteArray, header);
        QFETCH(QStringList, names);
        WindowWithDevice chart(header);
        QVERIFY(chart.start(3));
        // The names are known as soon as rows are stored, while the series itself stays unnamed
        // until the legend is switched on.
        QCOMPARE(chart.chart()->column_names(), names);
        // Named on the chart only once the legend shows.
        QCOMPARE(chart.series(0)->name(), QString());
        chart.controls()->legend_checkbox->setChecked(true);
        QVERIFY(chart.chart()->chart->legend()->isVisible());
        for (int column = 0; column < 3; ++column)
            QCOMPARE(chart.series(column)->name(), names.at(column));
        // Entry 0 is "X from time", so column c sits at entry c + 1 and entry 2 carries the second
        // name.
        QCOMPARE(chart.controls()->x_column_combo->itemText(2), QStringLiteral("X from ") + names.at(1));
    }

    // A click on a legend entry hides its series, and the Y axis then spans
    // the others only; a second click shows it again.
    void hiding_a_series()
    {
        WindowWithDevice chart;
        chart.controls()->legend_checkbox->setChecked(true);
        // At least 40 rows bring the counter to 39 or more, far above the sine and cosine, so the
        // Y range shows plainly whether the counter takes part.
        QVERIFY(chart.start(40));
        QVERIFY(chart.stop());
        chart.settle();
        QVERIFY(chart.chart()->axis_y->max() >= 39);
        const auto markers = chart.chart()->chart->legend()->markers(chart.series(0));
        QCOMPARE(markers.size(), 1);
        // The signal is emitted directly, so the test does not depend on where the legend places
        // the entry.
        emit markers.first()->clicked();
        chart.settle();
        QVERIFY(!chart.series(0)->isVisible());
        QVERIFY(chart.chart()->column_hidden(0));
        // Qt Charts hides a marker along with its series. It has to be made visible again, or
        // there would be nothing left to click to bring the series back.
        QVERIFY(markers.first()->isVisible());
        QVERIFY(chart.chart()->axis_y->max() <= 1.0 && chart.chart()->axis_y->min() >= -1.0);
        emit markers.first()->clicked();
        chart.settle();
        QVERIFY(chart.series(0)->isVisible());
        QVERIFY(chart.chart()->axis_y->max() >= 39);
    }

    // One per column: each series in a band of its own, the first on top,
    // scaled by the range it shows; normalised: each into 0 .. 1 by the range
    // of all its values. The legend tells each range.
    void axes_per_column_and_normalised_data()
    {
        QTest::addColumn<QString>("axes");
        QTest::newRow("one per column") << QStringLiteral("One per column");
        QTest::newRow("normalised") << QStringLiteral("Normalised");
    }
    void axes_per_column_and_normalised()
    {
        QFETCH(QString, axes);
        WindowWithDevice chart;
        chart.controls()->legend_checkbox->setChecked(true);
        chart.controls()->time_axis_combo->setCurrentText(QStringLiteral("Seconds"));
        chart.controls()->axes_combo->setCurrentText(axes);
        QVERIFY(chart.start(40));
        QVERIFY(chart.stop());
        chart.settle();
        const bool bands = axes == QLatin1String("One per column");
        const QList<QPair<qint64, QByteArray>> rows = chart.received_rows();
        // Three columns give three bands of height 1, so the axis runs 0 to 3; normalised series
        // share 0 to 1.
        QCOMPARE(chart.chart()->axis_y->min(), 0.0);
        QCOMPARE(chart.chart()->axis_y->max(), bands ? 3.0 : 1.0);
        for (int column = 0; column < 3; ++column) {
            // Starting from the infinities lets the first row set both ends, whatever its sign.
            double lowest = INFINITY, highest = -INFINITY;
            for (const auto &row : rows) {
                lowest = std::min(lowest, values_of(row.second).at(column));
                highest = std::max(highest, values_of(row.second).at(column));
            }
            // Column 0 gets 2.05 to 2.95 and column 2 gets 0.05 to 0.95, which leaves a gap of 0.1
            // between neighbouring bands.
            const double bottom = bands ? 2 - column + 0.05 : 0;
            const double top = bands ? 2 - column + 0.95 : 1;
            const QVector<QPointF> points = chart.series(column)->pointsVector();
            QCOMPARE(points.size(), rows.size());
            for (int i = 0; i < points.size(); ++i) {
                const double value = values_of(rows[i].second).at(column);
                // With a counter from 0 to 40, the value 10 is a quarter of the way up: 0.25 when
                // normalised, 2.05 + 0.9 * 0.25 = 2.275 in its band. The whole run is shown, so
                // the shown range and the full range are the same and one formula serves both
                // modes.
                QVERIFY(std::abs(points[i].y() - (bottom + (top - bottom) * (value - lowest) / (highest - lowest))) < 1e-9);
            }
            // The range is part of the series name, which is why the legend was switched on above.
            // A counter up to 39 reads "t (0 … 39)".
            QCOMPARE(chart.series(column)->name(), QStringLiteral("%1 (%2 … %3)")
                                                        .arg(chart.chart()->column_names().at(column))
                                                        .arg(lowest, 0, 'g', 6)
                                                        .arg(highest, 0, 'g', 6));
        }
    }

    // Paused, the drawing stays while the rows are still stored; going on
    // draws them all.
    void pause_keeps_storing()
    {
        WindowWithDevice chart;
        chart.controls()->time_axis_combo->setCurrentText(QStringLiteral("Seconds"));
        QVERIFY(chart.start(10));
        chart.settle();
        chart.controls()->pause_button->click();
        // Taken after the pause, while the device is still printing, as the state that must not
        // change.
        const QVector<QPointF> drawn = chart.series(1)->pointsVector();
        const auto x_range = qMakePair(chart.chart()->axis_x->min(), chart.chart()->axis_x->max());
        const qint64 stored = chart.chart()->stored_points().row_count();
        QVERIFY(chart.wait_for_rows(stored + 15));
        // An explicit redraw must not bring in the new rows either, so the pause has to hold
        // inside redraw() and not just stop a timer.
        chart.chart()->redraw();
        QCoreApplication::processEvents();
        QCOMPARE(chart.series(1)->pointsVector(), drawn);
        QCOMPARE(qMakePair(chart.chart()->axis_x->min(), chart.chart()->axis_x->max()), x_range);
        // The device stops before the chart goes on, so the stored count is final when it is
        // compared with the drawn points. There is no settle() after the click: going on must draw
        // at once.
        QVERIFY(chart.stop());
        chart.controls()->pause_button->click();
        QCOMPARE(qint64(chart.series(1)->pointsVector().size()), chart.chart()->stored_points().row_count());
    }

    // The wheel zooms the time axis around the pointer, a drag pans it, a
    // double-click follows the newest rows again; the shown rows can be saved.
    void zoom_and_pan()
    {
        WindowWithDevice chart;
        // Sample numbers make the X range exactly 0 to rows - 1, so the zoom and pan results can
        // be worked out without receive times.
        chart.controls()->time_axis_combo->setCurrentText(QStringLiteral("Sample number"));
        QVERIFY(chart.start(60));
        QVERIFY(chart.stop());
        chart.settle();
        // A graphics view takes wheel and mouse input through its viewport, so the events go there
        // and not to the view itself.
        QWidget *view = chart.chart()->chart_view->viewport();
        const QRectF plot = chart.chart()->chart->plotArea();
        const double rows = double(chart.chart()->stored_points().row_count());
        QCOMPARE(chart.chart()->axis_x->min(), 0.0);
        QCOMPARE(chart.chart()->axis_x->max(), rows - 1);

        // A quarter of the way in: the X there stays where it is.
        const QPointF at(plot.left() + plot.width() / 4, plot.center().y());
        const double x_at = (rows - 1) / 4;
        // One notch shrinks the span to 0.8 of itself around the pointer. With 61 rows the pointer
        // is at X = 15 and the span goes from 60 to 48: the axis runs from 3 to 51, and 15 is
        // still a quarter of the way in.
        send_wheel(view, at, 120);
        QVERIFY(!chart.chart()->following());
        const double span = (rows - 1) * 0.8;
        QCOMPARE(chart.chart()->axis_x->min(), x_at - x_at * 0.8);
        QCOMPARE(chart.chart()->axis_x->max(), x_at - x_at * 0.8 + span);

        // Dragging right by a tenth of the plot moves the shown stretch back.
        const double before = chart.chart()->axis_x->min();
        const double step = plot.width() / 10;
        send_mouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton);
        send_mouse(view, QEvent::MouseMove, at + QPointF(step, 0), Qt::LeftButton);
        send_mouse(view, QEvent::MouseButtonRelease, at + QPointF(step, 0), Qt::NoButton);
        // A tenth of the plot is a tenth of the span, 4.8 in the example, so 3 to 51 becomes -1.8
        // to 46.2. The span stays the same, and the pan may go past the first row.
        QVERIFY(std::abs(chart.chart()->axis_x->min() - (before - span / 10)) < 1e-9);
        QVERIFY(std::abs(chart.chart()->axis_x->max() - chart.chart()->axis_x->min() - span) < 1e-9);

        // The shown rows alone can be saved.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("shown.csv"));
        // The spy is set up before the save is asked for, as the end of the save is reported by
        // this signal and the file is read only after it.
        QSignalSpy saved(chart.chart()->saver(), &ChartSaver::saved);
        QVERIFY(chart.chart()->save_data(path, true));
        QVERIFY(saved.wait(10000));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The pan has taken the left end below 0, where there are no rows, hence the clamp. In the
        // example -1.8 gives first = 0, and 46.2 gives last = 46.
        const int first = std::max(0, int(std::ceil(chart.chart()->axis_x->min())));
        const int last = int(std::floor(chart.chart()->axis_x->max()));
        // One header, the rows with both ends included, and the empty piece that split() returns
        // after the final newline: 1 + 47 + 1 = 49 in the example.
        QCOMPARE(lines.size(), 1 + (last - first + 1) + 1);
        // Sample number and device row number are the same here, so device_row(first) can rebuild
        // the line. The leading comma makes the whole first field match; without it "10,…" could
        // pass for "0,…".
        QVERIFY(lines.at(1).endsWith(',' + device_row(first).trimmed()));

        send_mouse(view, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        QVERIFY(chart.chart()->following());
        QCOMPARE(chart.chart()->axis_x->min(), 0.0);
        QCOMPARE(chart.chart()->axis_x->max(), rows - 1);
    }

    // "Last 10 s" shows the rows of the newest ten seconds of receive times.
    void window_of_the_last_seconds()
    {
        WindowWithDevice chart;
        QVERIFY(chart.start(5));
        QVERIFY(chart.stop());
        chart.controls()->time_axis_combo->setCurrentText(QStringLiteral("Seconds"));
        chart.controls()->window_combo->setCurrentText(QStringLiteral("Last 10 s"));
        chart.settle();
        // Fewer than ten seconds: everything.
        const double start_ms = double(chart.chart()->start_time.toMSecsSinceEpoch());
        const QList<QPair<qint64, QByteArray>> rows = chart.received_rows();
        QCOMPARE(chart.chart()->axis_x->min(), (rows.first().first - start_ms) / 1000.0);
        QCOMPARE(chart.chart()->axis_x->max(), (rows.last().first - start_ms) / 1000.0);
        // Later rows, 30 s on: the window starts ten seconds before the newest.
        chart.chart()->append_chunks(QList<QByteArray>{"100,1,2\r\n"}, rows.last().first + 30000);
        chart.settle();
        QCOMPARE(chart.chart()->axis_x->max(), (rows.last().first + 30000 - start_ms) / 1000.0);
        // If the last real row came at 0.1 s, the axis now runs from 20.1 to 30.1. No row lies at
        // 20.1: the left end is counted back from the newest row and not moved to the nearest
        // point.
        QCOMPARE(chart.chart()->axis_x->min(), (rows.last().first + 20000 - start_ms) / 1000.0);
    }

    // X from a column: every series shows the pairs of that column's value
    // and its own, row by row.
    void x_from_a_column()
    {
        WindowWithDevice chart;
        QVERIFY(chart.start(40));
        QVERIFY(chart.stop());
        // Chosen after the rows have come, because the entry takes its name from the header. An
        // editable-free combo box ignores a text it does not hold, so the next check also proves
        // that the entry was there.
        chart.controls()->x_column_combo->setCurrentText(QStringLiteral("X from sin"));
        QCOMPARE(chart.controls()->x_column(), 1);
        chart.settle();
        QVector<QPointF> sin_and_cos, sin_and_t;
        for (const auto &row : chart.received_rows()) {
            const QVector<double> values = values_of(row.second);
            // The pairs stay in the order received and are not sorted by X; as the sine rises and
            // falls, the line runs back and forth.
            sin_and_cos << QPointF(values[1], values[2]);
            sin_and_t << QPointF(values[1], values[0]);
        }
        QCOMPARE(chart.series(2)->pointsVector(), sin_and_cos);
        QCOMPARE(chart.series(0)->pointsVector(), sin_and_t);
        // The column that supplies X is not drawn against itself; its series stays in place but
        // empty, so the other columns keep their indexes.
        QVERIFY(chart.series(1)->pointsVector().isEmpty());
        QVERIFY(chart.chart()->axis_x->min() >= -1 && chart.chart()->axis_x->max() <= 1);
    }

    // Every stored row with its receive time, as the device sent it.
    void csv_export_equals_the_rows_sent()
    {
        WindowWithDevice chart;
        QVERIFY(chart.start(50));
        QVERIFY(chart.stop());
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("rows.csv"));
        QSignalSpy saved(chart.chart()->saver(), &ChartSaver::saved);
        QSignalSpy notices(chart.chart(), &ChartWidget::notice);
        // False asks for the stored rows in full, where zoom_and_pan() passes true for the shown
        // stretch.
        QVERIFY(chart.chart()->save_data(path, false));
        QVERIFY(saved.wait(10000));
        QCOMPARE(saved.at(0).at(2).toString(), QString());
        QVERIFY(notices.last().at(0).toString().startsWith(QStringLiteral("Chart: saved ")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The receive time gets a column of its own in front of the device's names. Lines end in a
        // bare "\n", and the file is opened without text conversion, so the comparison is byte for
        // byte.
        QByteArray expected = "time,t,sin,cos\n";
        // Times are written in UTC with milliseconds, so the result does not depend on the
        // machine's time zone. The row's own text is used as it came, so numbers must not be
        // parsed and printed anew on the way to the file.
        for (const auto &[ms, text] : chart.received_rows())
            expected += QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1() + ','
                        + text.trimmed() + '\n';
        QCOMPARE(file.readAll(), expected);
    }

    // What is shown, as a PNG of the chart's size.
    void png_export()
    {
        WindowWithDevice chart;
        QVERIFY(chart.start(20));
        chart.settle();
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("chart.png"));
        QSignalSpy saved(chart.chart()->saver(), &ChartSaver::saved);
        QVERIFY(chart.chart()->save_image(path));
        QVERIFY(saved.wait(10000));
        const QImage image(path);
        // The view's size is in logical pixels, so on a screen with a ratio of 2 the image must be
        // twice as wide and twice as high.
        QCOMPARE(image.size(), chart.chart()->chart_view->size() * chart.chart()->chart_view->devicePixelRatioF());
        // Sampling each third pixel both ways is enough to tell a drawn chart from a blank or
        // single-coloured image.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                colours.insert(image.pixel(x, y));
        QVERIFY(colours.size() > 10);
    }

    // The choices outlive the window.
    void choices_remembered()
    {
        // One store spans both windows. The inner block destroys the first window before the
        // second is built, so the choices can only come back through the settings.
        TemporarySettingsStore settings;
        {
            SerialTerminal window(offline_update_options());
            ChartControls *controls = window.chart_widget->controls;
            controls->time_axis_combo->setCurrentText(QStringLiteral("Seconds"));
            controls->axes_combo->setCurrentText(QStringLiteral("Normalised"));
            controls->window_combo->setCurrentText(QStringLiteral("Last 60 s"));
            controls->legend_checkbox->setChecked(true);
        }
        SerialTerminal window(offline_update_options());
        ChartControls *controls = window.chart_widget->controls;
        QCOMPARE(controls->time_axis_combo->currentText(), QStringLiteral("Seconds"));
        QCOMPARE(controls->axes_combo->currentText(), QStringLiteral("Normalised"));
        QCOMPARE(controls->window_combo->currentText(), QStringLiteral("Last 60 s"));
        QVERIFY(controls->legend_checkbox->isChecked());
        QVERIFY(window.chart_widget->chart->legend()->isVisible());
    }

    // Turned back off, the choices leave the plain chart's ranges and ticks.
    void back_to_the_plain_chart()
    {
        WindowWithDevice chart;
        QVERIFY(chart.start(20));
        QVERIFY(chart.stop());
        chart.settle();
        const auto plain_x = qMakePair(chart.chart()->axis_x->min(), chart.chart()->axis_x->max());
        const auto plain_y = qMakePair(chart.chart()->axis_y->min(), chart.chart()->axis_y->max());
        const QVector<QPointF> plain_points = chart.series(2)->pointsVector();
        chart.controls()->time_axis_combo->setCurrentText(QStringLiteral("Sample number"));
        chart.controls()->axes_combo->setCurrentText(QStringLiteral("Normalised"));
        chart.settle();
        // Makes sure the choices really changed the drawing; otherwise the comparisons with the
        // plain chart below would prove nothing.
        QVERIFY(chart.series(2)->pointsVector() != plain_points);
        chart.controls()->time_axis_combo->setCurrentText(QStringLiteral("Whole seconds"));
        chart.controls()->axes_combo->setCurrentText(QStringLiteral("One shared"));
        chart.settle();
        QCOMPARE(chart.series(2)->pointsVector(), plain_points);
        QCOMPARE(qMakePair(chart.chart()->axis_x->min(), chart.chart()->axis_x->max()), plain_x);
        QCOMPARE(qMakePair(chart.chart()->axis_y->min(), chart.chart()->axis_y->max()), plain_y);
        // Fixed ticks are spread evenly by count, whereas a tick interval takes effect only with
        // dynamic ticks. The type must therefore be set back too, not just the ranges.
        QCOMPARE(chart.chart()->axis_x->tickType(), QtCharts::QValueAxis::TicksFixed);
        QCOMPARE(chart.chart()->axis_x->tickCount(), 5);
    }
};

// Creates the QApplication that the widgets need and runs the private slots as tests, with the
// _data slots supplying rows to their namesakes. The moc output is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ChartChoicesTest)
#include "test_chart_choices.moc"
