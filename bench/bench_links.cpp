// The read path of the two link workers without any window: how many chunks
// and megabytes a second of 64-byte lines get through a pseudo-terminal and
// through loopback TCP, taken on the main thread the way the connection panel
// takes them, and how many read system calls the serial port makes per chunk.
//
//     bench_links [lines]        (default 200000 lines of 64 bytes)

#include "links/serial_thread.h"
#include "links/tcp_thread.h"

#include "../tests/link_peers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <thread>

namespace {

QByteArray make_lines(int count)
{
    QByteArray bytes;
    bytes.reserve(count * 64);
    for (int i = 0; i < count; ++i)
        bytes += QByteArray::number(i).rightJustified(60, '0') + ",1\r\n";
    return bytes;
}

// The link opens on the worker's thread; bytes sent before it is open would
// meet a terminal that is not raw yet.
bool wait_until_open(const LinkWorker &worker)
{
    QElapsedTimer clock;
    clock.start();
    while (!worker.is_open() && !worker.isFinished() && clock.elapsed() < 10000) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return worker.is_open();
}

double cpu_seconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Result
{
    qint64 chunks = 0;
    qint64 bytes = 0;
    double seconds = 0;
    double cpu = 0;
    int batches = 0;
};

// Takes chunks on this thread until `total` bytes have come.
Result drain(LinkWorker &worker, qint64 total, const std::function<void()> &start_peer)
{
    Result result;
    QEventLoop loop;
    QObject::connect(&worker, &LinkWorker::chunks_pending, &loop, [&] {
        const QList<QByteArray> chunks = worker.take_chunks().to_list();
        ++result.batches;
        result.chunks += chunks.size();
        for (const QByteArray &chunk : chunks)
            result.bytes += chunk.size();
        if (result.bytes >= total)
            loop.quit();
    }, Qt::QueuedConnection);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    const double cpu_start = cpu_seconds();
    timer.start();
    start_peer();
    loop.exec();
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.cpu = cpu_seconds() - cpu_start;
    return result;
}

void print(const char *name, const Result &result, const QString &extra = {})
{
    std::printf("%-16s %9lld chunks %7.1f MB in %6.3f s: %9.0f chunks/s %7.1f MB/s, %5.2f CPU s/MB, %d batches%s\n",
                name, result.chunks, result.bytes / 1e6, result.seconds, result.chunks / result.seconds,
                result.bytes / 1e6 / result.seconds, result.cpu / (result.bytes / 1e6), result.batches,
                qPrintable(extra));
}

void bench_serial(const QByteArray &lines)
{
    PseudoTerminal device;
    SerialThread worker;
    worker.connect_serial(serial_settings_for(device.slave_path, 4000000, 0.1));
    if (!wait_until_open(worker)) {
        std::fprintf(stderr, "serial connect failed\n");
        return;
    }
    std::thread writer;
    const Result result = drain(worker, lines.size(), [&] {
        writer = std::thread([&] { device.write_all(lines); });
    });
    writer.join();
    worker.disconnect_serial();
    worker.wait();
    const double calls = double(worker.serial_port->read_calls());
    print("pseudo-terminal", result, QStringLiteral(", %1 read calls per chunk").arg(calls / result.chunks, 0, 'f', 3));
}

void bench_tcp(const QByteArray &lines)
{
    LoopbackServer server;
    TCPThread worker;
    worker.connect_tcp(loopback_tcp(server.port, 0.1));
    if (!server.accept_client() || !wait_until_open(worker)) {
        std::fprintf(stderr, "tcp connect failed\n");
        return;
    }
    std::thread writer;
    const Result result = drain(worker, lines.size(), [&] {
        writer = std::thread([&] { server.send_all(lines); });
    });
    writer.join();
    worker.disconnect_tcp();
    worker.wait();
    print("loopback TCP", result);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;
    const QByteArray lines = make_lines(count);
    std::printf("%d lines of 64 bytes (%.1f MB), taken in batches on the main thread\n", count, lines.size() / 1e6);
    bench_serial(lines);
    bench_tcp(lines);
    return 0;
}
