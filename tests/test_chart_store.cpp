#include "panels/chart_point_store.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(Q_OS_LINUX)
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

const double infinity = std::numeric_limits<double>::infinity();
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

QString describe(const QVector<QPointF> &points)
{
    QStringList parts;
    for (const QPointF &p : points.mid(0, 40))
        parts << QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
    return parts.join(QStringLiteral(", ")) + (points.size() > 40 ? QStringLiteral(", ...") : QString());
}

// Exact, where QPointF's own comparison is fuzzy.
bool same_points(const QVector<QPointF> &a, const QVector<QPointF> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (!same_bits(a[i].x(), b[i].x()) || !same_bits(a[i].y(), b[i].y()))
            return false;
    return true;
}

// What a drawing of every stored point needs, worked out the plain way from
// the values read back: the points in reading order, cut wherever the drawing
// column changes; of each stretch the column's first, smallest, largest and
// last finite value (the earliest of equal ones), in arrival order, each once.
QVector<QPointF> naive_drawing(const ChartPointStore &store, int column, const DrawingColumns &drawing)
{
    const int columns = store.column_count();
    qint64 total = 0;
    for (int c = 0; c < columns; ++c)
        total += store.point_count(c);
    QVector<QPointF> drawn;
    std::vector<qint64> stretch;
    const auto draw_stretch = [&] {
        qint64 chosen[4] = {-1, -1, -1, -1};
        for (const qint64 row : stretch) {
            const double y = store.value(column, row);
            if (!std::isfinite(y))
                continue;
            if (chosen[0] < 0)
                chosen[0] = chosen[1] = chosen[2] = row;
            if (y < store.value(column, chosen[1]))
                chosen[1] = row;
            if (y > store.value(column, chosen[2]))
                chosen[2] = row;
            chosen[3] = row;
        }
        if (chosen[0] < 0)
            return;
        std::sort(std::begin(chosen), std::end(chosen));
        for (int i = 0; i < 4; ++i)
            if (i == 0 || chosen[i] != chosen[i - 1])
                drawn << QPointF(double(store.x(column, chosen[i])), store.value(column, chosen[i]));
    };
    qint64 key = 0;
    for (qint64 point = 0; point < total; ++point) {
        const int c = int(point % columns);
        const qint64 row = point / columns;
        const qint64 next_key = drawing.column_of(store.x(c, row));
        if (point > 0 && next_key != key) {
            draw_stretch();
            stretch.clear();
        }
        key = next_key;
        if (c == column)
            stretch.push_back(row);
    }
    draw_stretch();
    return drawn;
}

// Sets TMPDIR for as long as it lives.
class TemporaryFolderVariable
{
public:
    explicit TemporaryFolderVariable(const QByteArray &value) : had(qEnvironmentVariableIsSet("TMPDIR")), before(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", value);
    }
    ~TemporaryFolderVariable()
    {
        if (had)
            qputenv("TMPDIR", before);
        else
            qunsetenv("TMPDIR");
    }

private:
    bool had;
    QByteArray before;
};

#if defined(Q_OS_LINUX)
// Files of this process may grow to `bytes` at most, as on a full disk, for
// as long as it lives; writing beyond fails instead of raising a signal.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &before);
        previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous_handler);
    }

private:
    rlimit before{};
    void (*previous_handler)(int) = nullptr;
};
#endif

} // namespace

class ChartStoreTest : public QObject
{
    Q_OBJECT

private slots:
    // The drawing from the runs' extremes and their summaries is the drawing
    // that every stored point gives, per second and per pixel column, with
    // non-finite values, equal values and a clock that goes back.
    void drawn_as_naive_drawing_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("points");
        QTest::addColumn<QString>("clock");
        QTest::addColumn<bool>("non_finite");
        // 0: per second; otherwise the plot's width in pixel columns.
        QTest::addColumn<double>("width");
        QTest::addColumn<qint64>("longest_run");

        const qint64 unbounded = ChartPointStore::longest_run_points;
        QTest::newRow("per second, rising") << 3 << 30001 << "rising" << false << 0.0 << unbounded;
        QTest::newRow("per second, nan and inf") << 3 << 30001 << "rising" << true << 0.0 << unbounded;
        QTest::newRow("per second, clock goes back") << 3 << 30001 << "back" << true << 0.0 << unbounded;
        QTest::newRow("per second, X of every point at random") << 2 << 20000 << "random" << true << 0.0 << unbounded;
        QTest::newRow("per pixel, rising") << 3 << 60001 << "rising" << false << 317.0 << unbounded;
        QTest::newRow("per pixel, nan and inf") << 3 << 60001 << "rising" << true << 317.0 << unbounded;
        QTest::newRow("per pixel, clock goes back") << 3 << 60001 << "back" << true << 211.0 << unbounded;
        QTest::newRow("per pixel, X of every point at random") << 2 << 20000 << "random" << true << 3.0 << unbounded;
        // Pixel columns of hundreds of thousands of seconds: every level of
        // the summaries takes part.
        QTest::newRow("three pixel columns over 300,000 seconds") << 1 << 300000 << "every point" << true << 3.0 << unbounded;
        QTest::newRow("one value a second, 700 pixel columns") << 1 << 300000 << "every point" << true << 700.0 << unbounded;
        QTest::newRow("64 columns, per pixel") << 64 << 64 * 3000 << "rising" << true << 100.0 << unbounded;
        QTest::newRow("all values nan") << 2 << 4000 << "nan only" << true << 50.0 << unbounded;
        // Runs cut short while X stays: drawn as one.
        QTest::newRow("runs of at most 7 points, per second") << 3 << 30001 << "rising" << true << 0.0 << qint64(7);
        QTest::newRow("runs of one point, per pixel") << 3 << 30001 << "back" << true << 97.0 << qint64(1);
    }
    void drawn_as_naive_drawing()
    {
        QFETCH(int, columns);
        QFETCH(int, points);
        QFETCH(QString, clock);
        QFETCH(bool, non_finite);
        QFETCH(double, width);
        QFETCH(qint64, longest_run);

        ChartPointStore store(longest_run);
        store.reset(columns);
        QRandomGenerator random(20240115);
        qint64 x = 100;
        qint64 smallest_x = x;
        qint64 largest_x = x;
        for (int point = 0; point < points; ++point) {
            if (clock == QLatin1String("rising"))
                x = 100 + point / 37;
            else if (clock == QLatin1String("every point"))
                x = 100 + point;
            else if (clock == QLatin1String("random"))
                x = 100 + random.bounded(6);
            else if (clock == QLatin1String("back"))
                x += random.bounded(60) == 0 ? -qint64(random.bounded(30)) : (random.bounded(20) == 0 ? 1 : 0);
            smallest_x = std::min(smallest_x, x);
            largest_x = std::max(largest_x, x);
            // Few distinct values, so that equal smallest and largest ones
            // are common.
            double y = double(random.bounded(12)) - 5 + (point % columns) * 0.25;
            if (clock == QLatin1String("nan only"))
                y = not_a_number;
            else if (non_finite && random.bounded(25) == 0)
                y = random.bounded(3) == 0 ? not_a_number : (random.bounded(2) ? infinity : -infinity);
            store.append(x, y);
        }
        const DrawingColumns drawing = width > 0 ? DrawingColumns::per_pixel(40.5, width, double(smallest_x), double(largest_x))
                                                 : DrawingColumns::per_second();
        // Column by column, and all columns at once as a redraw asks.
        const QVector<QVector<QPointF>> all_columns = store.drawn_columns(drawing);
        QCOMPARE(all_columns.size(), columns);
        for (int column = 0; column < columns; ++column) {
            const QVector<QPointF> expected = naive_drawing(store, column, drawing);
            for (const QVector<QPointF> &drawn : {store.drawn_points(column, drawing), all_columns[column]}) {
                if (!same_points(drawn, expected))
                    QFAIL(qPrintable(QStringLiteral("column %1: %2 points %3, expected %4 points %5")
                                         .arg(column)
                                         .arg(drawn.size())
                                         .arg(describe(drawn))
                                         .arg(expected.size())
                                         .arg(describe(expected))));
            }
        }
    }

    // Every value comes back exactly, with its X: after the write buffer went
    // to the file many times, with no file to be had (all in memory), and
    // with a file that stops growing part of the way (the rest in memory).
    void values_read_back_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("in the file") << "usable";
        QTest::newRow("no file can be created") << "missing folder";
#if defined(Q_OS_LINUX)
        QTest::newRow("the file fills up") << "fills up";
#endif
    }
    void values_read_back()
    {
        QFETCH(QString, file);
        const int columns = 3;
        const qint64 rows = 40009;
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        std::vector<double> sent;
        std::vector<qint64> sent_x;
        ChartPointStore store;
        {
            TemporaryFolderVariable temporary(file == QLatin1String("missing folder")
                                                  ? QFile::encodeName(folder.filePath(QStringLiteral("no-such-folder")))
                                                  : QFile::encodeName(folder.path()));
#if defined(Q_OS_LINUX)
            std::unique_ptr<FileSizeLimit> limit;
            if (file == QLatin1String("fills up"))
                limit = std::make_unique<FileSizeLimit>(200'000);
#endif
            store.reset(columns);
            QRandomGenerator random(99);
            for (qint64 point = 0; point < rows * columns; ++point) {
                const qint64 x = point / 500;
                double y = (random.generateDouble() - 0.5) * std::pow(10.0, random.bounded(40) - 20);
                if (point % 1001 == 7)
                    y = point % 2 ? -infinity : not_a_number;
                store.append(x, y);
                sent.push_back(y);
                sent_x.push_back(x);
            }
        }
        if (file == QLatin1String("usable"))
            QVERIFY2(store.values_in_file() > 10 * 8192, qPrintable(QString::number(store.values_in_file())));
        else if (file == QLatin1String("missing folder"))
            QCOMPARE(store.values_in_file(), qint64(0));
        else
            QVERIFY(store.values_in_file() > 0 && store.values_in_file() <= 200'000 / 8);

        for (int column = 0; column < columns; ++column) {
            QCOMPARE(store.point_count(column), rows);
            for (qint64 row = 0; row < rows; ++row) {
                const std::size_t point = std::size_t(row * columns + column);
                if (!same_bits(store.value(column, row), sent[point]) || store.x(column, row) != sent_x[point])
                    QFAIL(qPrintable(QStringLiteral("column %1 row %2").arg(column).arg(row)));
            }
        }
        // Out of order, as a look at one place reads.
        for (qint64 row : {qint64(39000), qint64(5), qint64(20000), rows - 1, qint64(0)})
            QVERIFY(same_bits(store.value(1, row), sent[std::size_t(row * columns + 1)]));

        // A clear starts afresh, with a file again where one can be had.
        store.reset(2);
        QCOMPARE(store.point_count(0), qint64(0));
        QCOMPARE(store.values_in_file(), qint64(0));
        for (int point = 0; point < 3 * 8192; ++point)
            store.append(point / 1000, point * 0.5);
        for (int row = 0; row < 3 * 4096; ++row)
            QCOMPARE(store.value(1, row), (2 * row + 1) * 0.5);
        QCOMPARE(store.x(1, 3 * 4096 - 1), qint64((3 * 8192 - 1) / 1000));
        QVERIFY(store.values_in_file() > 0);
    }
};

QTEST_GUILESS_MAIN(ChartStoreTest)
#include "test_chart_store.moc"
