#include "app/serial_terminal.h"

#include <QApplication>
#include <QLoggingCategory>

int main(int, char **)
{
    // The toolkit gets only a program name, never the user's command line, so
    // toolkit options given on the command line have no effect.
    int toolkit_argc = 1;
    char program_name[] = "OrvandelTerminal";
    char *toolkit_argv[] = {program_name, nullptr};
    QApplication application(toolkit_argc, toolkit_argv);
    // The style sheet of the RTS and DTR buttons carries declarations that Qt
    // does not know; its parser says so in debug messages every time the
    // style is applied, which would fill the user's terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    SerialTerminal window;
    window.show();
    return application.exec();
}
