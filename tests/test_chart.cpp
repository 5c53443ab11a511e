/*
 * Feeds text rows to a chart widget whose clock is set by hand and checks what it stores, which
 * axis ranges it shows and which pixels it paints. Text goes in through update_chart_data or
 * append_chunks and lands in the point store; a redraw later moves it from there to the line
 * series and axes, so the helpers read points from the store and redraw before they read a range.
 * Expected ranges are mostly fixed numbers or a plain walk over the stored points, and expected
 * pictures come from a second chart holding every finite point. The tests near the end send chunks
 * through the whole SerialTerminal window instead.
 */
#include "app/serial_terminal.h"
#include "session/terminal_session.h"
#include "panels/connection_widget.h"
#include "panels/chart_widget.h"
#include "test_support.h"
#include "text/chart_row.h"

#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSpacerItem>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>
#include <limits>

using QtCharts::QLineSeries;

namespace {

// Serves both as a value in expected points and as the start of the minimum and maximum searches
// below, where the first finite value replaces it.
const double infinity = std::numeric_limits<double>::infinity();
// A NaN is unequal even to itself, so expected points that hold it have to be compared with
// same_value, not with ==.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Reads the store and not the line series, because a series may hold a reduced set of points after
// a redraw. X is a whole number of seconds in the store and becomes a double here so that it fits
// a QPointF.
QVector<QPointF> stored_points(const ChartPointStore &store, int column)
{
    QVector<QPointF> points;
    for (qint64 row = 0; row < store.point_count(column); ++row)
        points << QPointF(double(store.x(column, row)), store.value(column, row));
    return points;
}

// A chart in view whose clock stands still until the test moves it. The
// ranges read are those that the next redraw shows.
struct ChartUnderTest
{
    // The start time and the clock have to be replaced before the first row arrives, since a
    // point's X is the time between them. The widget is shown because a redraw out of view leaves
    // series and axes alone, and x_range() and y_range() would then return old values.
    ChartUnderTest()
    {
        widget.start_time = origin;
        // The lambda reads `now` through `this` at each call, so at_seconds() takes effect without
        // touching the widget. The pointer stays valid because a QWidget cannot be copied or
        // moved, and so neither can this struct.
        widget.clock = [this] { return now; };
        widget.resize(600, 400);
        widget.show();
    }

    // Rounds to the nearest millisecond. A product such as 7.999 * 1000 may come out slightly
    // below 7999 in floating point, and plain truncation would then lose a millisecond.
    void at_seconds(double seconds) { now = origin.addMSecs(qint64(std::llround(seconds * 1000))); }

    QVector<QPointF> points(int series) const { return stored_points(widget.stored_points(), series); }
    // Checks on the way that the chart has as many series as the store has columns. If they differ
    // the result is -1, which matches no expected count and makes a loop up to it run zero times.
    int series_count() const
    {
        const int count = widget.chart->series().size();
        return count == widget.stored_points().column_count() ? count : -1;
    }
    // Rows change the store first and the axes at the next redraw, so the redraw is forced here. A
    // test that wants to see whether the widget redraws by itself must read axis_x and axis_y
    // directly instead.
    QPair<double, double> x_range()
    {
        widget.redraw();
        return {widget.axis_x->min(), widget.axis_x->max()};
    }
    QPair<double, double> y_range()
    {
        widget.redraw();
        return {widget.axis_y->min(), widget.axis_y->max()};
    }
    // Lets the chart lay itself out around the new ranges and redraw.
    void settle()
    {
        // New ranges can change the width of the axis labels and with it the plot area, which is
        // laid out while events are processed. The second redraw then picks the points for the
        // final plot width.
        widget.redraw();
        QCoreApplication::processEvents();
        widget.redraw();
    }
    // Grabbing paints the view into an image of its own, so the result does not depend on what the
    // screen shows. The fixed format lets two drawings be compared pixel by pixel.
    QImage drawing()
    {
        settle();
        return widget.chart_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The order of these members matters: `now` is initialised from `origin`, and `widget`,
    // declared last, is destroyed first, while the `now` its clock reads still exists.
    const QDateTime origin{QDate(2024, 1, 15), QTime(10, 0, 0), Qt::UTC};
    QDateTime now = origin;
    ChartWidget widget;
};

// Exact comparison, except that two NaNs count as equal. Infinities match only with the same sign,
// and 0 equals -0.
bool same_value(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

QString describe(const QVector<QPointF> &points)
{
    QStringList parts;
    for (const QPointF &p : points)
        parts << QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
    return parts.join(QStringLiteral(", "));
}

// The chart drawn the plain way: a chart set up as ChartWidget sets up its
// own, whose series hold every stored finite point, with the same ranges.
QImage drawing_every_point(ChartUnderTest &chart, const QSize &size, int only_series = -1)
{
    // Built around its chart: setChart would release the view's own default
    // chart without deleting it.
    auto *reference = new QtCharts::QChart;
    QtCharts::QChartView view(reference);
    // The hint is copied from the chart under test, so a caller that wants both drawings without
    // antialiasing must switch it off there before calling this.
    view.setRenderHint(QPainter::Antialiasing, chart.widget.chart_view->renderHints().testFlag(QPainter::Antialiasing));
    reference->legend()->hide();
    auto *axis_x = new QtCharts::QValueAxis;
    auto *axis_y = new QtCharts::QValueAxis;
    reference->addAxis(axis_x, Qt::AlignBottom);
    reference->addAxis(axis_y, Qt::AlignLeft);
    for (int s = 0; s < chart.series_count(); ++s) {
        // Non-finite values have no place in a line, so they are dropped and the line joins the
        // finite neighbours: (1, 4), (2, nan), (3, 6) is drawn from (1, 4) straight to (3, 6).
        QVector<QPointF> finite;
        for (const QPointF &p : chart.points(s))
            if (std::isfinite(p.y()))
                finite << p;
        auto *series = new QLineSeries;
        series->replace(finite);
        // Unwanted series are hidden and not left out, because Qt Charts colours a series by its
        // place in the chart. Without the hidden ones, series 2 drawn alone would get the colour
        // of series 0.
        series->setVisible(only_series < 0 || only_series == s);
        // A series must belong to the chart before an axis can be attached to it, and the axes
        // were added above for the same reason.
        reference->addSeries(series);
        series->attachAxis(axis_x);
        series->attachAxis(axis_y);
    }
    // Both calls redraw the chart under test, so a caller that wants to judge its picture as it
    // stood must grab it beforehand. The ranges are set once the series are attached, so that they
    // replace any range the axes took from the data.
    const auto x_range = chart.x_range();
    const auto y_range = chart.y_range();
    axis_x->setRange(x_range.first, x_range.second);
    axis_y->setRange(y_range.first, y_range.second);
    view.resize(size);
    view.show();
    // The null image returned here has no size and so equals no real drawing, which makes the
    // caller's comparison fail.
    if (!QTest::qWaitForWindowExposed(&view))
        return QImage();
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of `image` whose colour `other` has neither there nor at any of the
// eight pixels around.
int pixels_not_within_one_pixel(const QImage &image, const QImage &other)
{
    // Images of different sizes give -1, which also fails the caller's demand for more than 100
    // line pixels.
    if (image.size() != other.size())
        return -1;
    // The count goes one way: it finds what `image` has and `other` lacks. A line that `other` has
    // in addition goes unnoticed, so callers compare in both directions.
    int missing = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx)
                    found = other.valid(x + dx, y + dy) && other.pixel(x + dx, y + dy) == image.pixel(x, y);
            missing += found ? 0 : 1;
        }
    }
    return missing;
}

// What the window shows of `widget` on the screen now, painted or not.
QImage on_screen(QWidget *widget)
{
    // The grab is taken from the window as the screen shows it, so the widget's corner is first
    // turned into window coordinates. Unlike QWidget::grab(), this does not make the widget paint,
    // and a paint that has not happened yet shows up as the old picture.
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    return widget->screen()
        ->grabWindow(widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// This is a macro because QFAIL returns from the function it stands in: the test itself must end
// and its own line be reported. Sizes are compared first, which keeps the index within both
// vectors. Values are compared exactly, where QPointF's own == tolerates small differences.
// Expected lists in braces need parentheses around them, or the preprocessor takes their commas
// for argument separators.
#define COMPARE_POINTS(actual, expected)                                                          \
    do {                                                                                          \
        const QVector<QPointF> a_ = (actual), e_ = (expected);                                    \
        bool equal_ = a_.size() == e_.size();                                                     \
        for (int i_ = 0; equal_ && i_ < a_.size(); ++i_)                                          \
            equal_ = same_value(a_[i_].x(), e_[i_].x()) && same_value(a_[i_].y(), e_[i_].y());   \
        if (!equal_)                                                                              \
            QFAIL(qPrintable(QStringLiteral("points %1, expected %2").arg(describe(a_), describe(e_)))); \
    } while (false)

} // namespace

// Qt Test runs each private slot as a test, except that a slot whose name ends in _data fills the
// table for the slot of the same name without the ending. Each test builds its own widget or
// window, so their order does not matter.
class ChartTest : public SettingsFolderTest
{
    Q_OBJECT

private slots:
    void construction()
    {
        // The widget is built bare here, since ChartUnderTest would overwrite the start time. Its
        // value cannot be known exactly, so it is bracketed by two readings of the system clock.
        const QDateTime before = QDateTime::currentDateTime();
        ChartWidget widget;
        const QDateTime after = QDateTime::currentDateTime();

        QVERIFY(widget.start_time >= before && widget.start_time <= after);
        QCOMPARE(widget.chart_view->chart(), widget.chart);
        QVERIFY(widget.chart_view->renderHints().testFlag(QPainter::Antialiasing));
        QCOMPARE(widget.chart->title(), QString());
        QVERIFY(!widget.chart->legend()->isVisible());
        QVERIFY(widget.chart->series().isEmpty());
        // Comparing whole lists also proves that there is just one axis in each direction.
        QCOMPARE(widget.chart->axes(Qt::Horizontal), QList<QtCharts::QAbstractAxis *>{widget.axis_x});
        QCOMPARE(widget.chart->axes(Qt::Vertical), QList<QtCharts::QAbstractAxis *>{widget.axis_y});
        QCOMPARE(widget.axis_x->alignment(), Qt::AlignBottom);
        QCOMPARE(widget.axis_y->alignment(), Qt::AlignLeft);
        QCOMPARE(widget.axis_x->titleText(), QString());
        QCOMPARE(widget.axis_y->titleText(), QString());
        QCOMPARE(widget.clear_button->text(), QStringLiteral("Clear Chart"));

        auto *layout = qobject_cast<QVBoxLayout *>(widget.layout());
        QVERIFY(layout);
        QCOMPARE(layout->count(), 2);
        QCOMPARE(layout->itemAt(0)->widget(), widget.chart_view);
        QLayout *row = layout->itemAt(1)->layout();
        QVERIFY(qobject_cast<QHBoxLayout *>(row));
        QCOMPARE(row->count(), 2);
        // The expanding spacer takes all the spare width of the row and so keeps the button at its
        // right end.
        QSpacerItem *spacer = row->itemAt(0)->spacerItem();
        QVERIFY(spacer);
        QCOMPARE(spacer->sizeHint(), QSize(0, 0));
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(row->itemAt(1)->widget(), widget.clear_button);
    }

    // Refused texts carry an empty list of values, whose size 0 is at the same time the number of
    // series rows() expects to find.
    void rows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QVector<double>>("values");

        QTest::newRow("three numbers ended by CR LF") << QStringLiteral("12.5,-3,4e2\r\n") << true << QVector<double>{12.5, -3, 400};
        QTest::newRow("single number ended by LF") << QStringLiteral("42\n") << true << QVector<double>{42};
        QTest::newRow("white space around every field") << QStringLiteral(" 1 ,\t2 ") << true << QVector<double>{1, 2};
        QTest::newRow("empty field between two numbers") << QStringLiteral("1,,2") << false << QVector<double>{};
        QTest::newRow("trailing comma then CR LF") << QStringLiteral("1,2,\r\n") << false << QVector<double>{};
        QTest::newRow("leading comma") << QStringLiteral(",1") << false << QVector<double>{};
        QTest::newRow("comma only") << QStringLiteral(",") << false << QVector<double>{};
        // A chunk is not split into lines: with a line feed between two rows the whole text is
        // refused, and neither row is plotted.
        QTest::newRow("two lines in one chunk") << QStringLiteral("1,2\n3,4\n") << false << QVector<double>{};
        QTest::newRow("empty text") << QString() << false << QVector<double>{};
        QTest::newRow("line feed only") << QStringLiteral("\n") << false << QVector<double>{};
        QTest::newRow("one bad field spoils the row") << QStringLiteral("1,3.3V,2") << false << QVector<double>{};
        QTest::newRow("semicolons do not separate") << QStringLiteral("1;2") << false << QVector<double>{};
    }

    void rows()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QVector<double>, values);

        const std::optional<QVector<double>> row = parse_chart_row(text);
        QCOMPARE(row.has_value(), accepted);
        if (accepted)
            QCOMPARE(*row, values);

        // The same text now goes through the widget, to show that it takes and refuses what
        // parse_chart_row does. At 7 seconds the text "12.5,-3,4e2" must give three series with
        // one point each, at X = 7, and a refused text must give none.
        ChartUnderTest chart;
        chart.at_seconds(7);
        chart.widget.update_chart_data(text);
        QCOMPARE(chart.series_count(), values.size());
        for (int i = 0; i < values.size(); ++i)
            COMPARE_POINTS(chart.points(i), QVector<QPointF>{QPointF(7, values[i])});
    }

    // The first accepted row creates one series per field and sets no range;
    // the second sets both ranges over all points.
    void first_and_second_row()
    {
        ChartUnderTest chart;
        chart.at_seconds(7);
        chart.widget.update_chart_data(QStringLiteral("12.5,-3,4e2\r\n"));
        QCOMPARE(chart.series_count(), 3);
        COMPARE_POINTS(chart.points(0), (QVector<QPointF>{{7, 12.5}}));
        COMPARE_POINTS(chart.points(1), (QVector<QPointF>{{7, -3}}));
        COMPARE_POINTS(chart.points(2), (QVector<QPointF>{{7, 400}}));
        for (QtCharts::QAbstractSeries *series : chart.widget.chart->series()) {
            QCOMPARE(series->attachedAxes(), (QList<QtCharts::QAbstractAxis *>{chart.widget.axis_x, chart.widget.axis_y}));
            QCOMPARE(series->name(), QString());
        }
        // -3 and 400 are the extremes of the first row, so this pair would appear if a single row
        // already set the Y range.
        QVERIFY(chart.y_range() != qMakePair(-3.0, 400.0));

        chart.at_seconds(9);
        chart.widget.update_chart_data(QStringLiteral("13, -2, 410\r\n"));
        COMPARE_POINTS(chart.points(0), (QVector<QPointF>{{7, 12.5}, {9, 13}}));
        COMPARE_POINTS(chart.points(1), (QVector<QPointF>{{7, -3}, {9, -2}}));
        COMPARE_POINTS(chart.points(2), (QVector<QPointF>{{7, 400}, {9, 410}}));
        QCOMPARE(chart.x_range(), qMakePair(7.0, 9.0));
        // All series share one Y axis: the lower end comes from the second series in the first
        // row, the upper end from the third series in the second row.
        QCOMPARE(chart.y_range(), qMakePair(-3.0, 410.0));
    }

    void row_of_another_field_count_is_ignored()
    {
        ChartUnderTest chart;
        chart.at_seconds(7);
        chart.widget.update_chart_data(QStringLiteral("12.5,-3,4e2\r\n"));
        chart.at_seconds(9);
        chart.widget.update_chart_data(QStringLiteral("13,-2,410\r\n"));

        // The clock moves on before the unwanted rows arrive. If either of them touched the range,
        // its end would become 11 and not stay at 9.
        chart.at_seconds(11);
        chart.widget.update_chart_data(QStringLiteral("1,2\r\n"));
        chart.widget.update_chart_data(QStringLiteral("1,2,3,4\r\n"));
        QCOMPARE(chart.series_count(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(chart.points(i).size(), 2);
        QCOMPARE(chart.x_range(), qMakePair(7.0, 9.0));
        QCOMPARE(chart.y_range(), qMakePair(-3.0, 410.0));
    }

    // Every point reads the clock anew, and the end of the X range reads it
    // once more after the last point.
    void clock_read_for_every_point_and_for_the_range_end()
    {
        ChartUnderTest chart;
        chart.at_seconds(7);
        // The clock advances itself by a second at each reading, so every X tells which reading it
        // came from. The first row takes 7, 8 and 9, the second 10, 11 and 12, and the range end
        // 13. The first row reads nothing for a range end, or the second would start at 11.
        chart.widget.clock = [&chart] {
            const QDateTime reading = chart.now;
            chart.now = chart.now.addSecs(1);
            return reading;
        };
        chart.widget.update_chart_data(QStringLiteral("1,2,3"));
        chart.widget.update_chart_data(QStringLiteral("4,5,6"));
        COMPARE_POINTS(chart.points(0), (QVector<QPointF>{{7, 1}, {10, 4}}));
        COMPARE_POINTS(chart.points(1), (QVector<QPointF>{{8, 2}, {11, 5}}));
        COMPARE_POINTS(chart.points(2), (QVector<QPointF>{{9, 3}, {12, 6}}));
        QCOMPARE(chart.x_range(), qMakePair(7.0, 13.0));
    }

    // The chunks of one batch were received together: every point they add
    // reads the clock once, before the first, and the range ends there.
    void chunks_of_one_batch_share_one_clock_reading()
    {
        ChartUnderTest chart;
        chart.at_seconds(7);
        int readings = 0;
        chart.widget.clock = [&chart, &readings] {
            ++readings;
            const QDateTime reading = chart.now;
            chart.now = chart.now.addSecs(1);
            return reading;
        };
        // The middle chunk is no row. It adds no point, costs no further reading and does not stop
        // the chunk after it. Both rows land at X = 7, which leaves an X range of zero width, and
        // the next batch reads 8.
        chart.widget.append_chunks(QList<QByteArray>{"1,2\r\n", "x\r\n", "3,4\r\n"});
        QCOMPARE(readings, 1);
        COMPARE_POINTS(chart.points(0), (QVector<QPointF>{{7, 1}, {7, 3}}));
        COMPARE_POINTS(chart.points(1), (QVector<QPointF>{{7, 2}, {7, 4}}));
        QCOMPARE(chart.x_range(), qMakePair(7.0, 7.0));
        chart.widget.append_chunks(QList<QByteArray>{"5,6\r\n"});
        QCOMPARE(readings, 2);
        COMPARE_POINTS(chart.points(0), (QVector<QPointF>{{7, 1}, {7, 3}, {8, 5}}));
        QCOMPARE(chart.x_range(), qMakePair(7.0, 8.0));
    }

    void elapsed_time_in_whole_seconds_data()
    {
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("second");
        QTest::addColumn<double>("first_x");
        QTest::addColumn<double>("second_x");

        // The fraction is cut off, not rounded: 7.999 seconds still counts as 7, so both points
        // and both ends of the range have the same X.
        QTest::newRow("rows within one second share X") << 7.0 << 7.999 << 7.0 << 7.0;
        QTest::newRow("fractions of a second are cut off") << 0.999 << 9.5 << 0.0 << 9.0;
        QTest::newRow("X axis starts at the first row, not at 0") << 12.0 << 15.0 << 12.0 << 15.0;
    }

    void elapsed_time_in_whole_seconds()
    {
        QFETCH(double, first);
        QFETCH(double, second);
        QFETCH(double, first_x);
        QFETCH(double, second_x);

        ChartUnderTest chart;
        chart.at_seconds(first);
        chart.widget.update_chart_data(QStringLiteral("1"));
        chart.at_seconds(second);
        chart.widget.update_chart_data(QStringLiteral("2"));
        COMPARE_POINTS(chart.points(0), (QVector<QPointF>{{first_x, 1}, {second_x, 2}}));
        QCOMPARE(chart.x_range(), qMakePair(first_x, second_x));
    }

    // The range is taken as it is, without a margin: with no value but 5 both ends are 5.
    void equal_values_give_a_range_of_one_value()
    {
        ChartUnderTest chart;
        chart.at_seconds(1);
        chart.widget.update_chart_data(QStringLiteral("5,5"));
        chart.at_seconds(2);
        chart.widget.update_chart_data(QStringLiteral("5,5"));
        QCOMPARE(chart.y_range(), qMakePair(5.0, 5.0));
    }

    void clear_and_restart()
    {
        ChartUnderTest chart;
        chart.at_seconds(7);
        chart.widget.update_chart_data(QStringLiteral("12.5,-3,4e2\r\n"));
        chart.at_seconds(9);
        chart.widget.update_chart_data(QStringLiteral("13,-2,410\r\n"));

        chart.at_seconds(20);
        // The real button is clicked, so its connection to the clearing code is tested too.
        QTest::mouseClick(chart.widget.clear_button, Qt::LeftButton);
        QCOMPARE(chart.series_count(), 0);
        // Clearing resets the X range at once but leaves the Y range, which keeps its old ends
        // until new rows set it.
        QCOMPARE(chart.x_range(), qMakePair(0.0, 0.0));
        QCOMPARE(chart.y_range(), qMakePair(-3.0, 410.0));
        // The clear makes the clock's reading of 20 seconds the new origin, so the rows below at
        // 23 and 25 seconds get X = 3 and X = 5.
        QCOMPARE(chart.widget.start_time, chart.now);

        // New series of any width, timed from the clear; nothing from before
        // the clear reaches the new ranges.
        chart.at_seconds(23);
        chart.widget.update_chart_data(QStringLiteral("1,2\r\n"));
        QCOMPARE(chart.series_count(), 2);
        COMPARE_POINTS(chart.points(0), (QVector<QPointF>{{3, 1}}));
        COMPARE_POINTS(chart.points(1), (QVector<QPointF>{{3, 2}}));
        chart.at_seconds(25);
        chart.widget.update_chart_data(QStringLiteral("4,-1\r\n"));
        QCOMPARE(chart.x_range(), qMakePair(3.0, 5.0));
        QCOMPARE(chart.y_range(), qMakePair(-1.0, 4.0));

        // The second call finds a chart that is already empty and must leave it so.
        chart.widget.clear_chart();
        chart.widget.clear_chart();
        QCOMPARE(chart.series_count(), 0);
        QCOMPARE(chart.x_range(), qMakePair(0.0, 0.0));
    }

    void non_finite_values_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QVector<double>>("first_series");
        QTest::addColumn<bool>("y_range_set");
        QTest::addColumn<double>("y0");
        QTest::addColumn<double>("y1");

        // The finite values of both columns are 1, 2 and -5, which gives -5 to 2. The infinities
        // and the NaN are stored in their places but do not count.
        QTest::newRow("infinity and nan stored, range over finite values")
            << QStringList{"1,inf", "nan,2", "-inf,-5"} << QVector<double>{1, not_a_number, -infinity} << true << -5.0 << 2.0;
        QTest::newRow("non-finite first row, finite later")
            << QStringList{"inf", "3", "nan", "4"} << QVector<double>{infinity, 3, not_a_number, 4} << true << 3.0 << 4.0;
        // The last two numbers are not read in this case, since y_range_set is false.
        QTest::newRow("no finite value keeps the Y range")
            << QStringList{"nan", "inf", "-inf"} << QVector<double>{not_a_number, infinity, -infinity} << false << 0.0 << 0.0;
    }

    void non_finite_values()
    {
        QFETCH(QStringList, rows);
        QFETCH(QVector<double>, first_series);
        QFETCH(bool, y_range_set);
        QFETCH(double, y0);
        QFETCH(double, y1);

        ChartUnderTest chart;
        // A range that no row here would produce, so that a Y range left alone can be told from
        // one that was set.
        chart.widget.axis_y->setRange(-7, 7);
        QVector<QPointF> expected;
        for (int i = 0; i < rows.size(); ++i) {
            chart.at_seconds(10 + i);
            chart.widget.update_chart_data(rows[i]);
            expected << QPointF(10 + i, first_series[i]);
            // Read straight from the axes after each row, without the redraw that x_range() would
            // force, so the state between redraws is checked as well.
            QVERIFY(std::isfinite(chart.widget.axis_x->min()) && std::isfinite(chart.widget.axis_x->max()));
            QVERIFY(std::isfinite(chart.widget.axis_y->min()) && std::isfinite(chart.widget.axis_y->max()));
        }
        COMPARE_POINTS(chart.points(0), expected);
        for (int i = 1; i < chart.series_count(); ++i)
            QCOMPARE(chart.points(i).size(), rows.size());
        // Rows without a finite value still count for X: three rows from second 10 on give 10 to
        // 12.
        QCOMPARE(chart.x_range(), qMakePair(10.0, 10.0 + rows.size() - 1));
        if (y_range_set)
            QCOMPARE(chart.y_range(), qMakePair(y0, y1));
        else
            QCOMPARE(chart.y_range(), qMakePair(-7.0, 7.0));
    }

    // Many rows with random values, clock steps and clears: the ranges set are
    // those that walking every stored point gives.
    void ranges_match_walking_all_points()
    {
        ChartUnderTest chart;
        // The fixed seed gives the same rows at every run, so a failure can be repeated.
        QRandomGenerator random(20240115);
        qint64 milliseconds = 0;
        qint64 cleared_at = 0;
        int columns = 3;
        for (int row = 0; row < 3000; ++row) {
            // Steps of 0, 600 or 1200 milliseconds make some rows share a second and others skip
            // one.
            milliseconds += random.bounded(3) * 600;
            chart.at_seconds(milliseconds / 1000.0);
            if (random.bounded(500) == 0) {
                chart.widget.clear_chart();
                cleared_at = milliseconds;
                // The next rows may have one to four fields, since a cleared chart takes its
                // number of series from the first row it gets.
                columns = 1 + random.bounded(4);
                continue;
            }
            QStringList fields;
            for (int c = 0; c < columns; ++c) {
                // About two fields in forty are non-finite. The others spread over many orders of
                // magnitude and are written with 17 significant digits, enough for a double to
                // come back unchanged from text.
                const int kind = random.bounded(40);
                if (kind == 0)
                    fields << QStringLiteral("nan");
                else if (kind == 1)
                    fields << QStringLiteral("-inf");
                else
                    fields << QString::number((random.generateDouble() - 0.5) * std::pow(10.0, random.bounded(12)), 'g', 17);
            }
            // Checked at every tenth row, against the ranges drawn just before it.
            if (row % 10 != 9) {
                chart.widget.update_chart_data(fields.join(QLatin1Char(',')));
                continue;
            }
            // Has to be read before the row goes in: if nothing finite has been stored since the
            // last clear, the Y range must still be this one.
            const auto y_before = chart.y_range();
            chart.widget.update_chart_data(fields.join(QLatin1Char(',')));
            // A single row since the last clear sets no range, so there is nothing to compare yet.
            if (chart.series_count() <= 0 || chart.points(0).size() < 2)
                continue;

            // X counts for every point, Y for finite ones. If y0 is still infinite after the walk,
            // no finite value was found, which decides between the two checks below.
            double x0 = infinity, y0 = infinity, y1 = -infinity;
            for (int s = 0; s < chart.series_count(); ++s) {
                for (const QPointF &p : chart.points(s)) {
                    x0 = std::min(x0, p.x());
                    if (std::isfinite(p.y())) {
                        y0 = std::min(y0, p.y());
                        y1 = std::max(y1, p.y());
                    }
                }
            }
            // The end is the time since the clear, cut to whole seconds by the integer division:
            // cleared at 600 ms and now at 2400 ms gives 1800 / 1000 = 1.
            QCOMPARE(chart.x_range(), qMakePair(x0, double((milliseconds - cleared_at) / 1000)));
            if (std::isfinite(y0))
                QCOMPARE(chart.y_range(), qMakePair(y0, y1));
            else
                QCOMPARE(chart.y_range(), y_before);
        }
    }

    // A 100 Hz device for more than half an hour, a row count that is no
    // multiple of any block the store uses: every point is kept, the ranges
    // are those that walking all of them gives, and the series hold no more
    // than the plot's width needs.
    void long_rising_session()
    {
        ChartUnderTest chart;
        QVERIFY(QTest::qWaitForWindowExposed(&chart.widget));
        const int rows = 200003;
        for (int row = 0; row < rows; ++row) {
            chart.at_seconds(row / 100.0);
            // Column 0 holds its own row number, so a value read back shows whether it sits in the
            // right place. Column 1 dips to -2.25 at row 3 and every seventh row after it, and
            // column 2 is flat.
            chart.widget.update_chart_data(QStringLiteral("%1,%2,-0.5\r\n").arg(row).arg(row % 7 == 3 ? -2.25 : 1.5));
        }
        const ChartPointStore &store = chart.widget.stored_points();
        QCOMPARE(store.column_count(), 3);
        for (int column = 0; column < 3; ++column)
            QCOMPARE(store.point_count(column), qint64(rows));
        QCOMPARE(store.value(0, 200002), 200002.0);
        // Row 200002 arrives at 2000.02 seconds, which is stored as 2000.
        QCOMPARE(store.x(0, 200002), qint64(2000));
        QCOMPARE(store.value(1, 3), -2.25);
        QCOMPARE(store.value(2, 123457), -0.5);

        double x0 = infinity, y0 = infinity, y1 = -infinity;
        for (int column = 0; column < 3; ++column) {
            for (qint64 row = 0; row < store.point_count(column); ++row) {
                x0 = std::min(x0, double(store.x(column, row)));
                y0 = std::min(y0, store.value(column, row));
                y1 = std::max(y1, store.value(column, row));
            }
        }
        QCOMPARE(qMakePair(x0, y0), qMakePair(0.0, -2.25));
        QCOMPARE(y1, 200002.0);
        QCOMPARE(chart.x_range(), qMakePair(x0, 2000.0));
        QCOMPARE(chart.y_range(), qMakePair(y0, y1));

        chart.settle();
        // The limit follows the plot's width and not the number of rows. A plot 500 pixels wide
        // gives 1000 columns and at most 4 * 1002 = 4008 points in a series, out of 200,003
        // stored.
        const int columns = int(std::ceil(chart.widget.chart->plotArea().width())) * 2;
        for (QtCharts::QAbstractSeries *series : chart.widget.chart->series()) {
            const int drawn = static_cast<QLineSeries *>(series)->count();
            QVERIFY2(drawn >= 2 && drawn <= 4 * (columns + 2), qPrintable(QString::number(drawn)));
        }
    }

    // Once control returns to the event loop the chart looks exactly like one
    // whose series got their points the ordinary way, also after rows that
    // changed no range.
    void rows_are_drawn_data()
    {
        QTest::addColumn<bool>("in_view");
        QTest::newRow("rows arriving in view") << true;
        // Out of view the chart skips its redraws and catches up when shown
        // again, as when the user comes back to the Chart page.
        QTest::newRow("rows arriving out of view") << false;
    }
    void rows_are_drawn()
    {
        QFETCH(bool, in_view);
        ChartUnderTest chart;
        chart.widget.resize(600, 400);
        chart.widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart.widget));
        // The last two rows fall into second 1 like the second one, and their values lie between 0
        // and 10. They leave both ranges alone, so the picture changes through their points alone.
        const QList<QPair<double, QString>> rows{{0, "0,1"}, {1, "10,4"}, {1.5, "5,2"}, {1.7, "7,3"}};
        for (int i = 0; i < rows.size(); ++i) {
            if (i == 2 && !in_view) {
                // Events are processed before hiding, so that the first two rows can still be
                // drawn in view and just the last two have to be caught up with.
                QCoreApplication::processEvents();
                chart.widget.chart_view->hide();
            }
            chart.at_seconds(rows[i].first);
            chart.widget.update_chart_data(rows[i].second);
        }
        QCoreApplication::processEvents();
        chart.widget.chart_view->show();
        QCoreApplication::processEvents();

        // The wait lets the redraw come from the event loop. Neither redraw() nor a helper that
        // calls it is used up to here, as that would hide a redraw the widget failed to schedule.
        QTRY_COMPARE(chart.widget.axis_x->max(), 1.0);
        QCOMPARE(chart.widget.axis_x->min(), 0.0);
        QCOMPARE(chart.widget.axis_y->min(), 0.0);
        QCOMPARE(chart.widget.axis_y->max(), 10.0);
        // Grabbed before drawing_every_point() is called, because that function redraws the chart
        // under test.
        const QImage drawn = chart.widget.chart_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(drawn, drawing_every_point(chart, chart.widget.chart_view->size()));
    }

    // What the series hold is drawn exactly as every stored point would be:
    // per second while the plot has a pixel column for every second, per
    // pixel column once there are more seconds than columns. Non-finite values
    // are left out of both.
    void drawn_as_every_point_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("milliseconds_per_row");
        QTest::addColumn<bool>("non_finite_rows");
        QTest::addColumn<bool>("exact");

        // 6007 rows 10 ms apart span about 60 seconds, far fewer than the plot has pixel columns,
        // so the drawings must agree in every pixel.
        QTest::newRow("100 rows a second, 600 x 400") << QSize(600, 400) << 6007 << 10 << false << true;
        QTest::newRow("per second, 320 x 240") << QSize(320, 240) << 3001 << 20 << false << true;
        QTest::newRow("nan and inf rows, per second") << QSize(600, 400) << 3001 << 20 << true << true;
        // 4801 rows 250 ms apart span 1200 seconds, about twice the width of the widget, so
        // several seconds share a pixel column and the looser comparison applies.
        QTest::newRow("per pixel column, 600 x 400") << QSize(600, 400) << 4801 << 250 << false << false;
        QTest::newRow("per pixel column, 320 x 240") << QSize(320, 240) << 4801 << 250 << false << false;
        QTest::newRow("per pixel column, 1100 x 700") << QSize(1100, 700) << 9001 << 250 << false << false;
        QTest::newRow("nan and inf rows, per pixel column") << QSize(500, 300) << 4801 << 250 << true << false;
    }
    void drawn_as_every_point()
    {
        QFETCH(QSize, size);
        QFETCH(int, rows);
        QFETCH(int, milliseconds_per_row);
        QFETCH(bool, non_finite_rows);
        QFETCH(bool, exact);

        ChartUnderTest chart;
        chart.widget.resize(size);
        QVERIFY(QTest::qWaitForWindowExposed(&chart.widget));
        QRandomGenerator random(7);
        for (int row = 0; row < rows; ++row) {
            chart.at_seconds(row * milliseconds_per_row / 1000.0);
            // A slowly rising column, a noisy one and a flat one.
            QString noisy = QString::number(5 * std::sin(row / 40.0) + random.bounded(3.0), 'f', 3);
            QString rising = QString::number(row / 100.0);
            if (non_finite_rows && row % 37 == 5)
                noisy = QStringLiteral("nan");
            // The period differs from that of the NaN rows, so the gaps of the two columns seldom
            // fall together. Row 50 gives -inf and row 151 gives inf.
            if (non_finite_rows && row % 101 == 50)
                rising = row % 2 ? QStringLiteral("inf") : QStringLiteral("-inf");
            chart.widget.update_chart_data(rising + ',' + noisy + QStringLiteral(",3\r\n"));
        }
        chart.settle();
        // Without antialiasing: Qt Charts paints a line segment by segment,
        // so where thousands of segments overlap it blends the same edge
        // pixels over and over and they come out darker than one segment's.
        // What is compared is where the lines run.
        chart.widget.chart_view->setRenderHint(QPainter::Antialiasing, false);
        const QImage drawn = chart.drawing();
        const QImage every_point = drawing_every_point(chart, chart.widget.chart_view->size());
        if (exact)
            QCOMPARE(drawn, every_point);
        // Within a pixel column the points of several seconds lie a fraction
        // of a pixel apart, and the edges of a line two pixels wide may then
        // move by a pixel or two where the line jumps up and down within one
        // column: 98 % of the pixels of a line must be found within one pixel
        // in the other drawing. Series by series, so that where one line
        // covers another does not count.
        const QList<QtCharts::QAbstractSeries *> all = chart.widget.chart->series();
        for (QtCharts::QAbstractSeries *series : all)
            series->setVisible(false);
        // With all series hidden just the background, grid and axes remain, in the same layout.
        // Whatever a later drawing has beyond this belongs to a line.
        const QImage blank = chart.drawing();
        for (int s = 0; s < all.size(); ++s) {
            for (int other = 0; other < all.size(); ++other)
                all[other]->setVisible(other == s);
            const QImage line = chart.drawing();
            const QImage line_of_every_point = drawing_every_point(chart, chart.widget.chart_view->size(), s);
            // Counts the pixels of the reference line itself, as the measure for the allowed
            // difference. The minimum of 100 keeps the two checks after it from passing on
            // drawings without a visible line.
            const int line_pixels = pixels_not_within_one_pixel(line_of_every_point, blank);
            QVERIFY(line_pixels > 100);
            // Multiplying by 50 expresses 2 % in whole numbers: of 1000 line pixels at most 20 may
            // be missing. The first check finds strokes that should not be there, the second finds
            // strokes that are missing.
            QVERIFY(pixels_not_within_one_pixel(line, line_of_every_point) * 50 <= line_pixels);
            QVERIFY(pixels_not_within_one_pixel(line_of_every_point, line) * 50 <= line_pixels);
        }
    }

    // A redraw leaves its paint to a later pass of the event loop, so that
    // the two are tasks of their own; the paint must still come.
    void redraws_reach_the_screen()
    {
        ChartUnderTest chart;
        QVERIFY(QTest::qWaitForWindowExposed(&chart.widget));
        // Taken before any row arrives, to prove further down that the drawing to wait for differs
        // from the empty chart. Otherwise the last comparison could pass without a new paint.
        const QImage empty = on_screen(chart.widget.chart_view);
        const QList<QPair<double, QString>> rows{{0, "0,1"}, {1, "10,4"}, {2.5, "5,-2"}};
        for (const auto &[seconds, row] : rows) {
            chart.at_seconds(seconds);
            chart.widget.update_chart_data(row);
        }
        QTRY_COMPARE(chart.widget.axis_x->max(), 2.0);
        const QImage drawn = chart.widget.chart_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(drawn != empty);
        // The grab above painted into an image and not to the screen, so the window still has to
        // do its own paint. The comparison is repeated until it matches or the time runs out.
        QTRY_COMPARE(on_screen(chart.widget.chart_view), drawn);
    }

    // With the Text page in front the rows are only stored: the series keep
    // the first row's points and the axes their ranges until the Chart page
    // comes to the front, which shows every row at once.
    void rows_drawn_when_the_chart_page_comes_to_the_front()
    {
        SerialTerminal window(offline_update_options());
        ChartWidget *chart = window.chart_widget;
        QDateTime now = QDateTime(QDate(2024, 1, 15), QTime(10, 0, 0), Qt::UTC);
        // Start time and clock are replaced before the first row reaches the window, so that the
        // rows get X = 0 to 4.
        chart->start_time = now;
        chart->clock = [&now] { return now; };
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The rest of the test depends on the chart being out of view at the start.
        QVERIFY(window.text_tab_widget->currentWidget() != chart);

        QList<QByteArray> rows;
        // Gives "0,-0", "10,-1" and so on up to "40,-4". The "-0" of the first row compares equal
        // to the 0 expected below.
        for (int second = 0; second < 5; ++second)
            rows << QByteArray::number(second * 10) + ",-" + QByteArray::number(second) + "\r\n";
        window.session->append({rows[0]});
        const auto x_range_before = qMakePair(chart->axis_x->min(), chart->axis_x->max());
        const auto y_range_before = qMakePair(chart->axis_y->min(), chart->axis_y->max());
        for (int second = 1; second < 5; ++second) {
            now = now.addSecs(1);
            window.session->append({rows[second]});
        }
        // Whenever a redraw comes, out of view it leaves the series alone.
        QCoreApplication::processEvents();
        chart->redraw();
        // These pointers are used again after the page change, so the test also relies on a redraw
        // refilling the series and not replacing them.
        const auto series = chart->chart->series();
        QCOMPARE(series.size(), 2);
        QCOMPARE(static_cast<QLineSeries *>(series[0])->pointsVector(), (QVector<QPointF>{{0, 0}}));
        QCOMPARE(qMakePair(chart->axis_x->min(), chart->axis_x->max()), x_range_before);
        QCOMPARE(qMakePair(chart->axis_y->min(), chart->axis_y->max()), y_range_before);
        QCOMPARE(chart->stored_points().point_count(1), qint64(5));

        // The checks follow without processing events in between: the change of page itself must
        // bring series and axes up to date, before the user could see an old picture.
        window.text_tab_widget->setCurrentWidget(chart);
        QCOMPARE(static_cast<QLineSeries *>(series[0])->pointsVector(),
                 (QVector<QPointF>{{0, 0}, {1, 10}, {2, 20}, {3, 30}, {4, 40}}));
        QCOMPARE(static_cast<QLineSeries *>(series[1])->pointsVector(),
                 (QVector<QPointF>{{0, 0}, {1, -1}, {2, -2}, {3, -3}, {4, -4}}));
        QCOMPARE(qMakePair(chart->axis_x->min(), chart->axis_x->max()), qMakePair(0.0, 4.0));
        QCOMPARE(qMakePair(chart->axis_y->min(), chart->axis_y->max()), qMakePair(-4.0, 40.0));
    }

    // Received chunks reach the chart one by one, as the window decodes them.
    void rows_from_received_chunks()
    {
        SerialTerminal window(offline_update_options());
        ChartWidget *chart = window.chart_widget;
        // Neither this byte nor "1," is a row, the latter because of its empty last field. Nor is
        // "1," kept and joined to the next chunk: "2\n" makes a chart with one series, where "1,2"
        // would have made two.
        window.append_data_to_text_boxes(QByteArray("\xFF"));
        window.append_data_to_text_boxes(QByteArray("1,"));
        QVERIFY(chart->chart->series().isEmpty());
        window.append_data_to_text_boxes(QByteArray("2\n"));
        QCOMPARE(chart->chart->series().size(), 1);
        window.append_data_to_text_boxes(QByteArray("3,4\r\n"));
        // The chunk "3,4" before this one was ignored for its field count, so 5 follows 2 in the
        // store. X is not checked, as this window runs on its own clock.
        window.append_data_to_text_boxes(QByteArray("5\r\n"));
        const QVector<QPointF> points = stored_points(chart->stored_points(), 0);
        QCOMPARE(points.size(), 2);
        QCOMPARE(points[0].y(), 2.0);
        QCOMPARE(points[1].y(), 5.0);
    }
    // A long session with a clock that mostly runs on and sometimes goes back:
    // some 20,000 seconds, far beyond the first summaries of the store. The
    // ranges are those that walking every stored point gives.
    void ranges_after_a_long_session()
    {
        ChartUnderTest chart;
        QRandomGenerator random(5);
        qint64 milliseconds = 0;
        for (int row = 0; row < 60000; ++row) {
            milliseconds += random.bounded(700);
            // About once in 5000 rows the clock goes back by 30 seconds, though not below 0, so
            // the stored X values do not always rise.
            if (random.bounded(5000) == 0)
                milliseconds = std::max<qint64>(0, milliseconds - 30000);
            chart.at_seconds(milliseconds / 1000.0);
            // Values between -1000 and 999, with a rare spike of up to 5e8 either way. A single
            // such point among 60,000 can decide the Y range and must not get lost in a summary.
            QString spiky = QString::number(random.bounded(2000) - 1000);
            if (random.bounded(3000) == 0)
                spiky = QString::number((random.generateDouble() - 0.5) * 1e9, 'g', 17);
            else if (random.bounded(300) == 0)
                spiky = random.bounded(2) ? QStringLiteral("nan") : QStringLiteral("-inf");
            chart.widget.update_chart_data(QString::number(row) + ',' + spiky + QStringLiteral(",0.5\r\n"));
        }
        const ChartPointStore &store = chart.widget.stored_points();
        double x0 = infinity, y0 = infinity, y1 = -infinity;
        for (int column = 0; column < store.column_count(); ++column) {
            QCOMPARE(store.point_count(column), qint64(60000));
            for (qint64 row = 0; row < store.point_count(column); ++row) {
                x0 = std::min(x0, double(store.x(column, row)));
                const double y = store.value(column, row);
                if (std::isfinite(y)) {
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
            }
        }
        // Makes sure that the random steps really added up to a long session, here more than
        // 15,000 seconds.
        QVERIFY(milliseconds > 15'000'000);
        // The end is the clock's reading at the last row and not the greatest X stored, which can
        // differ once the clock has gone back.
        QCOMPARE(chart.x_range(), qMakePair(x0, double(milliseconds / 1000)));
        QCOMPARE(chart.y_range(), qMakePair(y0, y1));
    }

    // Rows of more than 64 numbers are not plotted. The first of them in the
    // life of the chart tells the user, once: not again after a clear. Text
    // with as many commas that is no row of numbers tells nothing.
    void wide_rows_data()
    {
        QTest::addColumn<int>("fields");
        QTest::newRow("65 numbers") << 65;
        QTest::newRow("1,000 numbers") << 1000;
        QTest::newRow("32,765 numbers") << 32765;
    }
    void wide_rows()
    {
        QFETCH(int, fields);
        ChartUnderTest chart;
        // The spy has to exist before the first row, since it records just the signals sent after
        // it was made.
        QSignalSpy notices(&chart.widget, &ChartWidget::notice);
        QStringList numbers;
        for (int i = 0; i < fields; ++i)
            numbers << QString::number(i % 10 - 4.5);
        const QString wide = numbers.join(QLatin1Char(',')) + QStringLiteral("\r\n");

        chart.at_seconds(1);
        // As many commas as the wide row has, but with empty fields. The next text has a word in
        // front of the numbers. Neither is a row of numbers, so neither may use up the one notice.
        chart.widget.update_chart_data(QString(fields - 1, QLatin1Char(',')));
        chart.widget.update_chart_data(QStringLiteral("word,") + wide);
        QCOMPARE(notices.count(), 0);
        chart.widget.update_chart_data(wide);
        QCOMPARE(chart.series_count(), 0);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Chart: rows of more than 64 numbers are not plotted"));
        chart.widget.update_chart_data(wide);
        chart.widget.clear_chart();
        chart.widget.update_chart_data(wide);
        QCOMPARE(chart.series_count(), 0);
        QCOMPARE(notices.count(), 1);

        // The clear came at 1 second and moved the origin there, so the rows at 2 and 3 seconds
        // get X = 1 and X = 2. The wide row between them must change neither points nor ranges.
        chart.at_seconds(2);
        chart.widget.update_chart_data(QStringLiteral("1,2,3\r\n"));
        QCOMPARE(chart.series_count(), 3);
        chart.widget.update_chart_data(wide);
        chart.at_seconds(3);
        chart.widget.update_chart_data(QStringLiteral("4,5,6\r\n"));
        QCOMPARE(notices.count(), 1);
        COMPARE_POINTS(chart.points(0), (QVector<QPointF>{{1, 1}, {2, 4}}));
        COMPARE_POINTS(chart.points(2), (QVector<QPointF>{{1, 3}, {2, 6}}));
        QCOMPARE(chart.x_range(), qMakePair(1.0, 2.0));
        QCOMPARE(chart.y_range(), qMakePair(1.0, 6.0));
    }

    // A wide line is told of by its first 65 fields, however long it is.
    void wide_line_told_by_its_first_fields()
    {
        ChartUnderTest chart;
        QSignalSpy notices(&chart.widget, &ChartWidget::notice);
        QStringList fields;
        for (int i = 0; i < 65; ++i)
            fields << QString::number(i);
        // The 65th field is a letter, so this line is no wide row, although it has 67 fields and
        // numbers follow the letter.
        chart.widget.update_chart_data(QStringList(fields.mid(0, 64) + QStringList{QStringLiteral("x")}).join(',') + QStringLiteral(",1,2"));
        QCOMPARE(notices.count(), 0);
        // Here the first 65 fields are numbers, which is enough for the notice. The letter and the
        // 100,000 digits behind them do not change the outcome.
        chart.widget.update_chart_data(fields.join(QLatin1Char(',')) + QStringLiteral(",x,") + QString(100000, QLatin1Char('7')));
        QCOMPARE(notices.count(), 1);
        QCOMPARE(chart.series_count(), 0);
    }

    // 64 numbers are still a row.
    void sixty_four_numbers_plotted()
    {
        ChartUnderTest chart;
        QSignalSpy notices(&chart.widget, &ChartWidget::notice);
        QStringList numbers;
        for (int i = 0; i < 64; ++i)
            numbers << QString::number(i);
        chart.widget.update_chart_data(numbers.join(QLatin1Char(',')));
        chart.at_seconds(1);
        chart.widget.update_chart_data(numbers.join(QLatin1Char(',')));
        QCOMPARE(chart.series_count(), 64);
        // The last column is checked, the first that would go missing if the limit were one too
        // low. Two rows are needed because the first sets no range.
        COMPARE_POINTS(chart.points(63), (QVector<QPointF>{{0, 63}, {1, 63}}));
        QCOMPARE(chart.y_range(), qMakePair(0.0, 63.0));
        QCOMPARE(notices.count(), 0);
    }

    // The window shows the notice in its status line.
    void wide_row_notice_in_the_status()
    {
        SerialTerminal window(offline_update_options());
        // Builds a row of 101 numbers, the leading 1 and a hundred times 2, and sends it the way
        // received data comes in.
        QByteArray wide = "1";
        for (int i = 0; i < 100; ++i)
            wide += ",2";
        window.append_data_to_text_boxes(wide + "\n");
        QCOMPARE(window.connection_widget->status_label->text(),
                 QStringLiteral("Status: Chart: rows of more than 64 numbers are not plotted"));
        QVERIFY(window.chart_widget->chart->series().isEmpty());
    }
};

// The generated main creates the application object that widgets need before any test runs. As the
// class with Q_OBJECT is declared in a source file and not in a header, its moc output has to be
// included after it.
QTEST_MAIN(ChartTest)
#include "test_chart.moc"
