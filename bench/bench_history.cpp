// The History page with what a store may hold: a typical history, a full one
// at the longest recorded entry, and what older versions could leave (one
// 100 MB entry, a million entries). Measures loading at start-up, showing
// the page, one send (record, rewrite and flush), the memory taken and the
// largest lateness of a 10 ms timer on the GUI thread; then the page shown
// the naive way (a plain list, every row measured, whole texts) for the ratio.
#include "bench_support.h"
#include "panels/history_widget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// Largest lateness of a 10 ms timer while it runs.
class LatenessProbe
{
public:
    LatenessProbe()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            worst_ns = std::max(worst_ns, now - last_ns - 10'000'000);
            last_ns = now;
        });
        timer.setTimerType(Qt::PreciseTimer);
        clock.start();
        last_ns = clock.nsecsElapsed();
        timer.start(10);
    }
    double worst_ms() const { return double(worst_ns) / 1e6; }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last_ns = 0;
    qint64 worst_ns = 0;
};

void settle()
{
    for (int i = 0; i < 5; ++i)
        QTest::qWait(15);
}

double ms_since(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Stands for the store an older version or a long life left behind, in the
// store's own text form.
void write_store(const QString &file_name, const QByteArray &value)
{
    QDir().mkpath(QFileInfo(file_name).path());
    QFile file(file_name);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(file_name));
    file.write("[General]\nhistory=");
    file.write(value);
    file.write("\n");
}

void run(const char *name, const QStringList &entries, bool naive_too)
{
    QTemporaryDir folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    const QString file_name =
        QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal")).fileName();
    write_store(file_name, entries.join(QStringLiteral(", ")).toLatin1());
    const double store_mb = double(QFileInfo(file_name).size()) / (1024.0 * 1024.0);

    const double memory_before = anonymous_mb();
    LatenessProbe probe;
    QLineEdit send_line;
    send_line.setMaxLength(std::numeric_limits<int>::max());

    QElapsedTimer timer;
    timer.start();
    auto *history = new HistoryWidget(&send_line);
    const double load_ms = ms_since(timer);
    history->resize(800, 400);
    timer.restart();
    history->show();
    if (!QTest::qWaitForWindowExposed(history))
        qFatal("the page was not shown");
    QCoreApplication::processEvents();
    const double show_ms = ms_since(timer);
    settle();
    timer.restart();
    history->add_message(QStringLiteral("a new text"));
    const double send_ms = ms_since(timer);
    settle();
    timer.restart();
    history->add_message(QStringLiteral("another new text"));
    const double second_send_ms = ms_since(timer);
    settle();
    const double memory_mb = anonymous_mb() - memory_before;
    const int rows = history->history_list->count();
    delete history;
    std::printf("%-28s store %7.1f MB: load %8.1f ms, show %7.1f ms, send %7.1f ms then %7.1f ms (%d rows), "
                "+%.0f MB, worst 10 ms timer lateness %.1f ms\n",
                name, store_mb, load_ms, show_ms, send_ms, second_send_ms, rows, memory_mb, probe.worst_ms());

    if (!naive_too)
        return;
    QListWidget naive;
    naive.resize(800, 400);
    naive.addItems(entries);
    timer.restart();
    naive.show();
    if (!QTest::qWaitForWindowExposed(&naive))
        qFatal("the naive page was not shown");
    QCoreApplication::processEvents();
    const double naive_show_ms = ms_since(timer);
    std::printf("%-28s naive page (every row measured) %.1f ms: %.0fx the panel's\n", "", naive_show_ms,
                naive_show_ms / std::max(show_ms, 0.1));
}

QStringList numbered(int count, int length)
{
    QStringList entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString entry = QString::number(i);
        entries << entry + QString(std::max(0, length - entry.size()), QLatin1Char('x'));
    }
    return entries;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    run("1000 entries of 40 chars", numbered(1000, 40), true);
    run("1000 entries of 2048 chars", numbered(1000, 2048), true);
    run("one entry of 100 MB", QStringList{QString(100 * 1000 * 1000, QLatin1Char('a'))}, false);
    run("a million entries", numbered(1000000, 8), true);
    return 0;
}
