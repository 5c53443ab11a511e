// Each log keeps all four sides of its frame at whole and fractional scale
// factors: the real window is drawn, in a child process started with the
// scale factor, and every side of the shown log's frame is looked for in
// the device pixels that the frame's logical pixel covers.
#include "app/serial_terminal.h"
#include "logs/log_view.h"
#include "session/terminal_session.h"
#include "test_support.h"

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QTabWidget>
#include <QtTest>

#include <cmath>
#include <cstdio>

namespace {

const char frame_child_mode[] = "--frame-child";

// A frame pixel is much darker than the window's and the log's backgrounds.
bool is_frame_pixel(QRgb pixel)
{
    return qGray(pixel) < 0xD8;
}

// The sides of `log`'s frame that the window's image lacks, as words.
QStringList missing_sides(const QImage &image, const QWidget *log)
{
    const qreal scale = image.devicePixelRatio();
    const QRectF exact(QPointF(log->mapTo(log->window(), QPoint(0, 0))) * scale, QSizeF(log->size()) * scale);
    // The device pixels that a logical pixel at each edge touches.
    const int top_first = int(std::floor(exact.top()));
    const int top_last = int(std::ceil(exact.top() + scale)) - 1;
    const int bottom_first = int(std::floor(exact.bottom() - scale));
    const int bottom_last = int(std::ceil(exact.bottom())) - 1;
    const int left_first = int(std::floor(exact.left()));
    const int left_last = int(std::ceil(exact.left() + scale)) - 1;
    const int right_first = int(std::floor(exact.right() - scale));
    const int right_last = int(std::ceil(exact.right())) - 1;
    // Looked for at a quarter, the middle and three quarters of each side.
    QStringList missing;
    const auto look = [&](const QString &side, bool horizontal, int first, int last) {
        for (const qreal along : {0.25, 0.5, 0.75}) {
            bool found = false;
            for (int across = first; across <= last && !found; ++across) {
                const int x = horizontal ? int(exact.left() + exact.width() * along) : across;
                const int y = horizontal ? across : int(exact.top() + exact.height() * along);
                found = image.valid(x, y) && is_frame_pixel(image.pixel(x, y));
            }
            if (!found) {
                missing << QStringLiteral("%1 at %2").arg(side).arg(along);
                return;
            }
        }
    };
    look(QStringLiteral("top"), true, top_first, top_last);
    look(QStringLiteral("bottom"), true, bottom_first, bottom_last);
    look(QStringLiteral("left"), false, left_first, left_last);
    look(QStringLiteral("right"), false, right_first, right_last);
    return missing;
}

// The real window at the scale the child was started with; prints what is
// missing and fails if anything is.
int run_frame_child(bool filled)
{
    int argc = 1;
    char name[] = "test_log_frame";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    TemporarySettingsStore settings;
    SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
    window.resize(800, 700);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 3;
    if (filled) {
        // Enough for a scroll bar beside each log.
        QByteArray lines;
        for (int line = 0; line < 200; ++line)
            lines += "line " + QByteArray::number(line) + '\n';
        window.append_data_to_text_boxes(lines);
    }
    int failures = 0;
    for (LogView *log : {window.text_box, window.hex_box}) {
        window.text_tab_widget->setCurrentWidget(log->parentWidget());
        if (!QTest::qWaitFor([log] { return log->isVisible() && log->layout_complete(); }))
            return 4;
        const QStringList missing = missing_sides(window.grab().toImage(), log);
        std::printf("%s log: %s\n", log == window.text_box ? "text" : "hex",
                    missing.isEmpty() ? "all sides" : qPrintable(QStringLiteral("missing ") + missing.join(", ")));
        failures += missing.isEmpty() ? 0 : 1;
    }
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

} // namespace

class LogFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void every_side_of_the_frame_is_drawn_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<bool>("filled");
        for (const char *scale : {"1", "1.25", "1.5", "1.75", "2"}) {
            QTest::newRow(qPrintable(QStringLiteral("scale %1, empty").arg(scale))) << scale << false;
            QTest::newRow(qPrintable(QStringLiteral("scale %1, with a scroll bar").arg(scale))) << scale << true;
        }
    }
    void every_side_of_the_frame_is_drawn()
    {
        QFETCH(QString, scale);
        QFETCH(bool, filled);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QString::fromLatin1(frame_child_mode)};
        if (filled)
            arguments << QStringLiteral("filled");
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], frame_child_mode) == 0)
        return run_frame_child(argc > 2 && qstrcmp(argv[2], "filled") == 0);
    QApplication application(argc, argv);
    LogFrameTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_log_frame.moc"
