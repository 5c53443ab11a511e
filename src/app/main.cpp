#include "app/serial_terminal.h"

#include <QApplication>

int main(int, char **)
{
    // The toolkit gets only a program name, never the user's command line, so
    // toolkit options given on the command line have no effect.
    int toolkit_argc = 1;
    char program_name[] = "OrvandelTerminal";
    char *toolkit_argv[] = {program_name, nullptr};
    QApplication application(toolkit_argc, toolkit_argv);

    SerialTerminal window;
    window.show();
    return application.exec();
}
