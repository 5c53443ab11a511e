/*
 * Checks that the window fits the free area of a screen, first as plain arithmetic on rectangles
 * and then with the real window. For the second check the program starts itself again under
 * xvfb-run, and main() sends that child to run_fit_child() instead of the tests. The child reports
 * through its exit code and one printed line, which the parent reads once the child has ended. A
 * separate process is needed because Qt takes the platform and the scale factor from the
 * environment when the application object is created.
 */
#include "app/serial_terminal.h"
#include "app/window_placement.h"
#include "panels/connection_widget.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

#include <cstdio>

namespace {

const char fit_child_mode[] = "--fit-child";

// The real window on the display the child was started on: prints where it
// and the screen's free area are, and whether the Connect button and the
// status line lie within that area.
int run_fit_child()
{
    // QApplication keeps references to argc and argv, so both have to live as long as it does.
    int argc = 1;
    char name[] = "test_window_fit";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    // Declared before the window, so it is in place when the window is built and outlives it.
    TemporarySettingsStore settings;
    SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
    window.show();
    // 3 tells a window that never showed from 1, a window that does not fit.
    if (!QTest::qWaitForWindowExposed(&window))
        return 3;
    QTest::qWait(200);
    const QRect available = window.screen()->availableGeometry();
    // frameGeometry() includes the title bar and borders, which must fit as well.
    const QRect frame = window.frameGeometry();
    const QWidget *connect_button = window.connection_widget->connect_button;
    // The button's own position is relative to its parent; the free area is in global coordinates.
    const QRect button(connect_button->mapToGlobal(QPoint(0, 0)), connect_button->size());
    const QWidget *status = window.connection_widget->status_label;
    const QRect status_line(status->mapToGlobal(QPoint(0, 0)), status->size());
    // The parent searches for the "available" part of this line, so its format must match there.
    std::printf("available %d,%d %dx%d window %d,%d %dx%d\n", available.x(), available.y(), available.width(),
                available.height(), frame.x(), frame.y(), frame.width(), frame.height());
    return available.contains(frame) && available.contains(button) && available.contains(status_line) ? 0 : 1;
}

} // namespace

class WindowFitTest : public QObject
{
    Q_OBJECT

private slots:
    void fitted_geometry_data()
    {
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("fitted");
        const QRect wanted(100, 100, 800, 800);
        QTest::newRow("fits: unchanged") << wanted << QRect(0, 0, 1920, 1080 + 40) << wanted;
        // 720 less 28 above and 4 below leaves 688, and the top moves up from 100 to 28.
        QTest::newRow("1920 x 1080 at scale 1.5: shorter")
            << wanted << QRect(0, 0, 1280, 720) << QRect(100, 28, 800, 688);
        QTest::newRow("too small both ways: the whole free area")
            << wanted << QRect(0, 0, 800, 600) << QRect(4, 28, 792, 568);
        // The top is 50 + 28 = 78 and the height 670 - 32 = 638.
        QTest::newRow("a panel at the top: below it")
            << wanted << QRect(0, 50, 1280, 670) << QRect(100, 78, 800, 638);
        QTest::newRow("a second screen to the right")
            << wanted << QRect(1920, 0, 1280, 720) << QRect(1924, 28, 800, 688);
    }
    void fitted_geometry()
    {
        QFETCH(QRect, wanted);
        QFETCH(QRect, available);
        QFETCH(QRect, fitted);
        // A title bar of 24 pixels and borders of 4.
        QCOMPARE(fitted_window_geometry(wanted, available, QMargins(4, 28, 4, 4)), fitted);
    }

    // A 1920 x 1080 screen at a scale factor of 1.5, a common high-DPI
    // setting: the window's controls are all on the screen.
    void real_window_fits_a_scaled_screen()
    {
        const QString xvfb_run = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (xvfb_run.isEmpty())
            QSKIP("xvfb-run is not installed");
        QProcess child;
        // setProcessEnvironment() replaces the whole environment, so the child's starts as a copy
        // of this one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
        // Under AddressSanitizer: the X11 platform's system libraries (D-Bus,
        // xcb) keep allocations to the end, which is not this program's leak.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(xvfb_run, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1920x1080x24"),
                               QCoreApplication::applicationFilePath(), QString::fromLatin1(fit_child_mode)});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        // 1920 / 1.5 = 1280 and 1080 / 1.5 = 720: this proves that the scale factor took effect,
        // without which a fitting window would show nothing.
        QVERIFY2(output.contains("available 0,0 1280x720"), output.constData());
        // The exit code means something just after a normal exit, so a crash is ruled out first.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }
};

int main(int argc, char **argv)
{
    // Tested before the application object below exists, since a process may have one at a time
    // and the child builds its own.
    if (argc > 1 && qstrcmp(argv[1], fit_child_mode) == 0)
        return run_fit_child();
    QApplication application(argc, argv);
    WindowFitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_fit.moc"
