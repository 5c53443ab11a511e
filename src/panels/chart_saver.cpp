/*
 * Runs one save at a time on a worker thread, writing stored rows as CSV text or an image as PNG.
 * Both public saves refuse while the worker is joinable, then hand start() a job that returns an
 * error text, empty on success, and reports its byte count. The result is queued back to the
 * saver's own thread, which joins the worker before it emits saved. Rows for files and single rows
 * go through the same helpers, into buffers sized beforehand for the longest row.
 */
#include "panels/chart_saver.h"

#include <QDateTime>
#include <QFile>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Receive times as text, the date and time of day made once per second.
class TimeText
{
public:
    // Writes "yyyy-MM-ddTHH:mm:ss.zzzZ" (24 bytes) at `out`.
    char *write(double received_ms, char *out)
    {
        // Both steps round down, also before the epoch, so that the milliseconds stay within 0 to
        // 999: -1 ms gives second -1 and 999, where plain division would give second 0 and -1.
        const auto ms = qint64(std::floor(received_ms));
        const qint64 second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        // The flag is needed because second 0 is a real time that equals the initial
        // cached_second.
        if (second != cached_second || !cached_valid) {
            const QByteArray text =
                QDateTime::fromSecsSinceEpoch(second, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
            std::memset(prefix, '0', sizeof prefix);
            std::memcpy(prefix, text.constData(), std::min<std::size_t>(sizeof prefix, std::size_t(text.size())));
            cached_second = second;
            cached_valid = true;
        }
        std::memcpy(out, prefix, sizeof prefix);
        out += sizeof prefix;
        const int millis = int(ms - second * 1000);
        *out++ = '.';
        *out++ = char('0' + millis / 100);
        *out++ = char('0' + millis / 10 % 10);
        *out++ = char('0' + millis % 10);
        *out++ = 'Z';
        return out;
    }

private:
    char prefix[19] = {};
    qint64 cached_second = 0;
    bool cached_valid = false;
};

// Longest text of one value: the shortest round trip of a double is at most 24.
const int longest_value = 32;

// Returns the position after the text and writes no terminator; `out` needs room for longest_value
// bytes.
char *write_value(double value, char *out)
{
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    if (std::isinf(value)) {
        if (value < 0)
            *out++ = '-';
        std::memcpy(out, "inf", 3);
        return out + 3;
    }
    return std::to_chars(out, out + longest_value, value).ptr;
}

char *write_row(TimeText &time, double received_ms, const double *values, int columns, char *out)
{
    out = time.write(received_ms, out);
    for (int column = 0; column < columns; ++column) {
        *out++ = ',';
        out = write_value(values[column], out);
    }
    return out;
}

} // namespace

ChartSaver::ChartSaver(QObject *parent) : QObject(parent) {}

ChartSaver::~ChartSaver()
{
    // write_rows looks at the flag between blocks; an image job does not, so the join waits for it
    // to finish. Destroying a joinable std::thread would end the program.
    stop_requested = true;
    if (worker.joinable())
        worker.join();
}

QByteArray ChartSaver::row_text(double received_ms, const double *values, int columns)
{
    std::vector<char> text(std::size_t(32 + columns * (longest_value + 1)));
    TimeText time;
    const char *end = write_row(time, received_ms, values, columns, text.data());
    return QByteArray(text.data(), int(end - text.data()));
}

void ChartSaver::start(std::function<QString(qint64 *bytes)> job, const QString &path)
{
    // Callers check busy() first: assigning to a joinable std::thread ends the program.
    stop_requested = false;
    worker = std::thread([this, job = std::move(job), path] {
        qint64 bytes = 0;
        QString error;
        try {
            error = job(&bytes);
        } catch (const std::exception &failure) {
            error = QString::fromLocal8Bit(failure.what());
        }
        // Back on the GUI thread; dropped if the saver is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, path, bytes, error] {
                // Joined before the signal, so a slot called directly by it finds busy() false and
                // can start the next save.
                if (worker.joinable())
                    worker.join();
                emit saved(path, bytes, error);
            },
            Qt::QueuedConnection);
    });
}

bool ChartSaver::save_rows(Rows rows, const QString &path)
{
    if (busy())
        return false;
    // Rows can only be moved, while std::function needs a job that can be copied, so the job
    // shares them.
    auto shared = std::make_shared<Rows>(std::move(rows));
    start([this, shared, path](qint64 *bytes) { return write_rows(*shared, path, stop_requested, bytes); }, path);
    return true;
}

bool ChartSaver::save_image(const QImage &image, const QString &path)
{
    if (busy())
        return false;
    start(
        [image, path](qint64 *bytes) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return file.errorString();
            if (!image.save(&file, "PNG"))
                return file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("the image could not be written");
            *bytes = file.size();
            return QString();
        },
        path);
    return true;
}

QString ChartSaver::write_rows(const Rows &rows, const QString &path, const std::atomic<bool> &stop, qint64 *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return file.errorString();
    QByteArray header = "time";
    for (const QString &name : rows.names)
        header += ',' + name.toUtf8();
    header += '\n';
    if (file.write(header) != header.size())
        return file.errorString();
    *bytes = header.size();

    const qint64 block_rows = 16384;
    const int columns = rows.columns;
    std::vector<double> values(std::size_t(block_rows * columns));
    std::vector<double> times(static_cast<std::size_t>(block_rows));
    // Room for a full block at worst: 24 bytes of time, a comma and up to 32 bytes per value, and
    // the line feed. Two columns reserve 32 + 2 * 33 = 98 bytes a row.
    std::vector<char> text(std::size_t(block_rows * (32 + columns * (longest_value + 1))));
    TimeText time;
    for (qint64 first = rows.first_row; first < rows.end_row; first += block_rows) {
        if (stop)
            return QStringLiteral("stopped");
        // The last block may be short: 40000 rows go out as 16384, 16384 and 7232.
        const qint64 count = std::min(block_rows, rows.end_row - first);
        // Values lie row after row, so row r starts at index r * columns, while the times have one
        // entry per row.
        if (!rows.values.read(first * columns, count * columns, values.data())
            || !rows.receive_times.read(first, count, times.data()))
            return QStringLiteral("the stored values could not be read back");
        char *out = text.data();
        for (qint64 row = 0; row < count; ++row) {
            out = write_row(time, times[std::size_t(row)], values.data() + row * columns, columns, out);
            *out++ = '\n';
        }
        const qint64 size = qint64(out - text.data());
        if (file.write(text.data(), size) != size)
            return file.errorString();
        *bytes += size;
    }
    // QFile buffers its writes, so a full disk may show only here.
    if (!file.flush())
        return file.errorString();
    return QString();
}
