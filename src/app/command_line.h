#pragma once

#include "journal/capture_file.h"

#include <QString>
#include <QStringList>

// What the user asked for on the command line. Words the program does not
// know are ignored, and the toolkit never sees any of them.
struct CommandLine
{
    enum class Action { run, show_help, fail };

    Action action = Action::run;
    // Empty: no capture.
    QString capture_path;
    CaptureFormat capture_format = CaptureFormat::raw;
    // Whether the start-up update check asks the web site.
    bool check_for_updates = true;
    // Why the command line cannot be followed (Action::fail).
    QString error;
};

// `arguments` without the program's name.
CommandLine parse_command_line(const QStringList &arguments);
QString command_line_help();
