// The History page with what a store may hold: a typical history, a full one
// at the longest recorded entry, and what older versions could leave (one
// 100 MB entry, a million entries). Measures loading at start-up, showing
// the page, two sends and a clear (how long each call holds the GUI thread,
// and how much later its list is on disk), the memory taken and the largest
// lateness of a 10 ms timer on the GUI thread over the sends and the clear;
// then the page shown the naive way (a plain list, every row measured, whole
// texts) for the ratio.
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
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <utility>

namespace {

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
    GuiTimerLateness lateness_from_start;
    lateness_from_start.start();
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
    history->history_list->viewport()->repaint();
    const double paint_ms = ms_since(timer);

    GuiTimerLateness lateness;
    lateness.start();
    // How long the call holds the GUI thread, and when its list is on disk.
    const auto change = [&](const std::function<void()> &call) {
        QSignalSpy saved(history, &HistoryWidget::save_finished);
        timer.restart();
        call();
        const double call_ms = ms_since(timer);
        if (!saved.wait(600000))
            qFatal("the history was not saved");
        const double written_ms = ms_since(timer);
        settle();
        return std::make_pair(call_ms, written_ms);
    };
    const auto send = change([&] { history->add_message(QStringLiteral("a new text")); });
    const auto second_send = change([&] { history->add_message(QStringLiteral("another new text")); });
    const int rows = history->history_list->count();
    const double memory_mb = anonymous_mb() - memory_before;
    const auto clear = change([&] { history->clear_history(); });
    lateness.stop();
    delete history;
    std::printf("%-28s store %7.1f MB: load %7.1f ms, show %6.1f ms, repaint %5.1f ms; send %6.1f ms (on disk %7.1f ms), "
                "again %5.1f ms (%7.1f ms), %d rows; clear %5.1f ms (%6.1f ms); +%.0f MB; "
                "worst 10 ms timer lateness %.1f ms over the sends and the clear, %.1f ms from the start\n",
                name, store_mb, load_ms, show_ms, paint_ms, send.first, send.second, second_send.first, second_send.second,
                rows, clear.first, clear.second, memory_mb, lateness.worst_ms(), lateness_from_start.worst_ms());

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
