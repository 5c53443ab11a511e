#include "app/command_line.h"
#include "app/serial_terminal.h"
#include "app/termination_signals.h"
#include "session/terminal_session.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>

#include <iostream>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int index = 1; index < argc; ++index)
        arguments.append(QFile::decodeName(argv[index]));
    const CommandLine command_line = parse_command_line(arguments);
    switch (command_line.action) {
    case CommandLine::Action::show_help:
        std::cout << command_line_help().toLocal8Bit().constData() << std::flush;
        return 0;
    case CommandLine::Action::fail:
        std::cerr << "OrvandelTerminal: " << command_line.error.toLocal8Bit().constData()
                  << "\nTry OrvandelTerminal --help.\n";
        return 2;
    case CommandLine::Action::run:
        break;
    }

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

    // Logout, `kill` and Ctrl+C end the program as closing the window does.
    quit_on_termination_signals(&application);

    SerialTerminal window(HttpsClientOptions{}, command_line.check_for_updates ? SerialTerminal::UpdateCheck::at_start
                                                                                : SerialTerminal::UpdateCheck::skipped);
    if (!command_line.capture_path.isEmpty()) {
        const QString failure = window.session->start_capture(command_line.capture_path, command_line.capture_format);
        if (!failure.isEmpty())
            std::cerr << "OrvandelTerminal: " << failure.toLocal8Bit().constData() << '\n';
    }
    window.show();
    return application.exec();
}
