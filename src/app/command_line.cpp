/*
 * Turns the program's argument words into a CommandLine and supplies the help text. The parser
 * walks the words once from left to right; options that carry a value go through take_option,
 * which also steps over a value given as a separate word. Problems are noted in the error field
 * during the walk, and the action is decided only after the last word.
 */
#include "app/command_line.h"

namespace {

const QString capture_option = QStringLiteral("--capture");
const QString format_option = QStringLiteral("--capture-format");

// The value of `option` given as "--option=VALUE" or as "--option VALUE":
// true if `arguments[index]` is the option, with `index` moved past a
// separate value. A missing value leaves `value` null.
bool take_option(const QStringList &arguments, int &index, const QString &option, QString &value)
{
    const QString &word = arguments.at(index);
    if (word == option) {
        // Moving `index` here keeps the caller's loop from reading the value as an option. The
        // next word is taken as it stands, even if it begins with dashes.
        value = index + 1 < arguments.size() ? arguments.at(++index) : QString();
        return true;
    }
    // The "=" is part of the match, so "--capture-format=raw" is not taken for "--capture". For
    // "--capture=log.bin", mid(10) leaves "log.bin".
    if (word.startsWith(option + QLatin1Char('='))) {
        value = word.mid(option.size() + 1);
        return true;
    }
    return false;
}

} // namespace

// A repeated option overrides its earlier value, but the first error is kept, so the message names
// the leftmost problem.
CommandLine parse_command_line(const QStringList &arguments)
{
    CommandLine command_line;
    bool help = false;
    for (int index = 0; index < arguments.size(); ++index) {
        QString value;
        if (arguments.at(index) == QLatin1String("--help") || arguments.at(index) == QLatin1String("-h")) {
            help = true;
        } else if (arguments.at(index) == QLatin1String("--no-update-check")) {
            command_line.check_for_updates = false;
        } else if (take_option(arguments, index, capture_option, value)) {
            // Covers both a missing value (null) and an empty one, as in "--capture=".
            if (value.isEmpty() && command_line.error.isEmpty())
                command_line.error = QStringLiteral("--capture needs a file name");
            command_line.capture_path = value;
        } else if (take_option(arguments, index, format_option, value)) {
            // A missing value is null and matches neither name, so it ends up in the error branch
            // with empty quotes in the message.
            if (value == QLatin1String("raw")) {
                command_line.capture_format = CaptureFormat::raw;
            } else if (value == QLatin1String("hex-time")) {
                command_line.capture_format = CaptureFormat::hex_time;
            } else if (command_line.error.isEmpty()) {
                command_line.error = QStringLiteral("unknown capture format \"%1\" (raw or hex-time)").arg(value);
            }
        }
    }
    // Help wins over an error: "--help --capture" shows the help instead of failing.
    if (help)
        command_line.action = CommandLine::Action::show_help;
    else if (!command_line.error.isEmpty())
        command_line.action = CommandLine::Action::fail;
    return command_line;
}

QString command_line_help()
{
    return QStringLiteral(
        "Usage: OrvandelTerminal [--no-update-check] [--capture FILE [--capture-format=FORMAT]]\n"
        "\n"
        "A terminal for serial and TCP devices.\n"
        "\n"
        "Options:\n"
        "  --capture FILE           append every received chunk to FILE as it arrives\n"
        "                           (also --capture=FILE); written out at least once a\n"
        "                           second\n"
        "  --capture-format=FORMAT  raw (the default): the received bytes as they are;\n"
        "                           hex-time: a line per chunk: the receive time in UTC\n"
        "                           (2026-12-17T01:02:03.456Z), a TAB, the bytes as\n"
        "                           two-digit hex separated by spaces\n"
        "  --no-update-check        do not ask the web site for a newer version at\n"
        "                           start-up (nothing is sent over the network)\n"
        "  -h, --help               show this help and exit\n"
        "\n"
        "Other words on the command line are ignored.\n");
}
