#include "app/serial_terminal.h"
#include "test_support.h"

#include <QtTest>

// The window builds and shows; detailed behaviour has tests of its own.
class SmokeTest : public QObject
{
    Q_OBJECT

private slots:
    void window_starts()
    {
        SerialTerminal window(offline_update_options());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Orvandel Serial Terminal - v0.2.240115 [BETA] - orvandel.example"));
    }
};

QTEST_MAIN(SmokeTest)
#include "test_smoke.moc"
