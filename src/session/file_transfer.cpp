#include "session/file_transfer.h"

#include "session/transfer_process.h"
#include "text/chunk_span.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace {

// lrzsz's own abort: ten CANs end any of the three protocols at the
// receiver or the sender, the backspaces take them off a shell's line.
const QByteArray abort_sequence = QByteArray(10, '\x18') + QByteArray(10, '\b');
// An XMODEM or YMODEM receiver in the middle of a block reads CANs as the
// block's rest and only then asks again, after waiting out its time-out
// for the bytes that never come. As many CANs as a 1K block with its
// header and CRC end that block at once; the ask that follows is answered
// with the abort again (see take_received).
constexpr int longest_block_bytes = 1029;

constexpr int progress_interval_ms = 200;
// A device that says nothing for this long after an abort has given up.
constexpr int quiet_ms = 1000;
// A device that never stops talking is given back to the logs after this.
constexpr int longest_drain_ms = 10000;

constexpr qint64 smallest_output_bound = 1024;
constexpr qint64 largest_output_bound = 64 * 1024;

// "Bytes Sent:  10240/1048576   BPS:…", "Bytes received: 5120   BPS:…"
const QRegularExpression &byte_count_pattern()
{
    static const QRegularExpression pattern(QStringLiteral("Bytes (?:Sent|received):\\s*(\\d+)(?:/\\s*(\\d+))?"));
    return pattern;
}

// "Xmodem sectors/kbytes sent:  16/ 2k"
const QRegularExpression &kilobyte_count_pattern()
{
    static const QRegularExpression pattern(QStringLiteral("modem sectors/kbytes sent:\\s*\\d+/\\s*(\\d+)k"));
    return pattern;
}

// "Sending: name", "Sending name, 39 blocks: …", "Receiving: name"
const QRegularExpression &file_name_pattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(Sending|Receiving):? (.+?)(?:, \\d+ blocks:.*)?$"));
    return pattern;
}

// "Retry 0: Receiver Cancelled": what went wrong, without the count.
const QRegularExpression &retry_pattern()
{
    static const QRegularExpression pattern(QStringLiteral("Retry \\d+: (.+)$"));
    return pattern;
}

// `wanted`, or with a number after its base name while that is taken in
// `folder`: rx would overwrite it.
QString free_name(const QString &folder, const QString &wanted)
{
    const QFileInfo parts(wanted);
    const QString suffix = parts.suffix().isEmpty() ? QString() : QStringLiteral(".") + parts.suffix();
    QString name = wanted;
    for (int number = 1; QFileInfo::exists(QDir(folder).filePath(name)); ++number)
        name = QStringLiteral("%1-%2%3").arg(parts.completeBaseName()).arg(number).arg(suffix);
    return name;
}

} // namespace

FileTransfer::FileTransfer(QObject *parent) : QObject(parent), quiet_timer(new QTimer(this))
{
    quiet_timer->setSingleShot(true);
    quiet_timer->setInterval(quiet_ms);
    connect(quiet_timer, &QTimer::timeout, this, &FileTransfer::end_when_quiet);
}

FileTransfer::~FileTransfer()
{
    // The program must not outlive the window: TransferProcess kills it.
    delete process;
    process = nullptr;
}

QString FileTransfer::protocol_name(TransferProtocol protocol)
{
    switch (protocol) {
    case TransferProtocol::xmodem:
        return QStringLiteral("XMODEM");
    case TransferProtocol::ymodem:
        return QStringLiteral("YMODEM");
    case TransferProtocol::zmodem:
        break;
    }
    return QStringLiteral("ZMODEM");
}

QString FileTransfer::program_name(TransferProtocol protocol, TransferDirection direction)
{
    const bool sending = direction == TransferDirection::send;
    switch (protocol) {
    case TransferProtocol::xmodem:
        return sending ? QStringLiteral("sx") : QStringLiteral("rx");
    case TransferProtocol::ymodem:
        return sending ? QStringLiteral("sb") : QStringLiteral("rb");
    case TransferProtocol::zmodem:
        break;
    }
    return sending ? QStringLiteral("sz") : QStringLiteral("rz");
}

QString FileTransfer::unavailable_reason(TransferProtocol protocol, TransferDirection direction)
{
#ifdef Q_OS_UNIX
    const QString program = program_name(protocol, direction);
    if (QStandardPaths::findExecutable(program).isEmpty())
        return QStringLiteral("%1 needs lrzsz (%2), which is not installed").arg(protocol_name(protocol), program);
    return QString();
#else
    return QStringLiteral("%1 is not available on this system").arg(protocol_name(protocol));
#endif
}

void FileTransfer::start_send(TransferProtocol chosen, const QString &path)
{
    const QFileInfo file(path);
    sent_size = file.size();
    // 1K blocks: XMODEM-1K and YMODEM as bootloaders take them; the
    // receiver chooses CRC or checksum.
    QStringList arguments;
    if (chosen != TransferProtocol::zmodem)
        arguments << QStringLiteral("-k");
    arguments << QStringLiteral("--") << file.absoluteFilePath();
    start(chosen, TransferDirection::send, arguments, file.absolutePath(), file.fileName());
}

void FileTransfer::start_receive(TransferProtocol chosen, const QString &folder, const QString &unnamed_file)
{
    // Binary, never a file that exists overwritten, never a path outside
    // the folder.
    QStringList arguments{QStringLiteral("-b")};
    QString name;
    if (chosen == TransferProtocol::xmodem) {
        name = free_name(folder, QFileInfo(unnamed_file).fileName());
        arguments << QStringLiteral("-c") << QStringLiteral("--") << name;
    } else {
        arguments << QStringLiteral("-E") << QStringLiteral("-R");
    }
    start(chosen, TransferDirection::receive, arguments, folder, name);
}

void FileTransfer::start(TransferProtocol chosen, TransferDirection way, const QStringList &arguments,
                         const QString &folder, const QString &name)
{
    if (running)
        return;
    protocol = chosen;
    direction = way;
    current_name = name;
    current_bytes = 0;
    current_total = way == TransferDirection::send ? sent_size : -1;
    received_notes.clear();
    bytes_from_link = 0;
    last_message.clear();
    message_rest.clear();
    cancelled = link_gone = false;
    start_failure.clear();
    outcome_texts.clear();
    draining_since.invalidate();
    output_in_flight = 0;
    output_bound = link_rate > 0 ? std::clamp(link_rate / 10 / 4, smallest_output_bound, largest_output_bound)
                                 : largest_output_bound;

    const QString reason = unavailable_reason(protocol, direction);
    const QString program = QStandardPaths::findExecutable(program_name(protocol, direction));
    if (!reason.isEmpty()) {
        emit outcome(reason);
        return;
    }
    running = true;
    process = new TransferProcess(this);
    connect(process, &TransferProcess::output_read, this, &FileTransfer::pass_output);
    connect(process, &QProcess::readyReadStandardError, this, &FileTransfer::read_messages);
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this](int exit_code, QProcess::ExitStatus status) { finish(exit_code, status == QProcess::CrashExit); });
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail_to_start(process->errorString());
    });
    emit running_changed(true);
    QString failure;
    if (!process->start_bridged(program, arguments, folder, &failure)) {
        fail_to_start(failure);
        return;
    }
    show_progress(true);
}

void FileTransfer::cancel()
{
    if (!running || cancelled || link_gone)
        return;
    cancelled = true;
    // Nothing more of the program goes out; the abort follows what the link
    // still holds of it.
    draining_since.start();
    quiet_timer->start();
    const bool ends_a_block = direction == TransferDirection::send && protocol != TransferProtocol::zmodem;
    emit output(ends_a_block ? QByteArray(longest_block_bytes, '\x18') + abort_sequence : abort_sequence);
    if (process) {
        process->close_bridge();
        process->kill();
    }
}

void FileTransfer::link_closed()
{
    if (!running)
        return;
    link_gone = true;
    quiet_timer->stop();
    if (process) {
        process->close_bridge();
        process->kill();
    } else {
        end();
    }
}

void FileTransfer::set_link_rate(qint64 bits_per_second)
{
    link_rate = bits_per_second;
}

void FileTransfer::take_received(const ChunkSpan &chunks)
{
    if (draining_since.isValid()) {
        // Swallowed; a device that still talks is told again, each time:
        // an ask missed would be asked again only after its time-out.
        if (cancelled)
            emit output(abort_sequence);
        if (draining_since.elapsed() < longest_drain_ms)
            quiet_timer->start();
        return;
    }
    if (!process)
        return;
    QByteArray bytes;
    bytes.reserve(int(chunks.byte_count()));
    for (int index = 0; index < chunks.size(); ++index)
        bytes.append(chunks.data(index), chunks.chunk_size(index));
    bytes_from_link += bytes.size();
    process->write_input(bytes);
    show_progress(false);
}

void FileTransfer::output_done(qint64 bytes)
{
    output_in_flight = std::max<qint64>(0, output_in_flight - bytes);
    if (process && output_in_flight <= output_bound / 2)
        process->hold_output(false);
}

void FileTransfer::pass_output(const QByteArray &bytes)
{
    output_in_flight += bytes.size();
    // A slow link holds the program back, as a serial port would.
    if (output_in_flight > output_bound)
        process->hold_output(true);
    emit output(bytes);
}

void FileTransfer::read_messages()
{
    if (!process)
        return;
    // Progress lines end in CR, messages in LF.
    message_rest += process->readAllStandardError();
    int start = 0;
    for (int index = 0; index < message_rest.size(); ++index) {
        const char byte = message_rest.at(index);
        if (byte != '\r' && byte != '\n')
            continue;
        take_message(QString::fromLocal8Bit(message_rest.constData() + start, index - start).trimmed());
        start = index + 1;
    }
    message_rest.remove(0, start);
    show_progress(false);
}

void FileTransfer::take_message(const QString &line)
{
    if (line.isEmpty())
        return;
    QRegularExpressionMatch match = byte_count_pattern().match(line);
    if (match.hasMatch()) {
        current_bytes = match.captured(1).toLongLong();
        if (match.capturedLength(2) > 0)
            current_total = match.captured(2).toLongLong();
        return;
    }
    match = kilobyte_count_pattern().match(line);
    if (match.hasMatch()) {
        current_bytes = std::min(match.captured(1).toLongLong() * 1024, sent_size);
        return;
    }
    match = file_name_pattern().match(line);
    if (match.hasMatch()) {
        if (match.captured(1) == QLatin1String("Receiving")) {
            if (!current_name.isEmpty() && direction == TransferDirection::receive && current_bytes > 0)
                received_notes << QStringLiteral("%1: received %2 (%3 bytes)").arg(what(), current_name).arg(current_bytes);
            current_name = match.captured(2);
            current_bytes = 0;
            current_total = -1;
        }
        return;
    }
    if (line == QLatin1String("Transfer complete") || line == QLatin1String("Transfer incomplete"))
        return;
    match = retry_pattern().match(line);
    last_message = match.hasMatch() ? match.captured(1) : line;
}

void FileTransfer::show_progress(bool at_once)
{
    if (!process || cancelled || draining_since.isValid())
        return;
    if (!at_once && progress_shown.isValid() && progress_shown.elapsed() < progress_interval_ms)
        return;
    progress_shown.start();
    const bool sending = direction == TransferDirection::send;
    const qint64 shown_bytes = current_bytes > 0 || sending ? current_bytes : bytes_from_link;
    QString text;
    if (shown_bytes == 0 && sending)
        text = QStringLiteral("%1: sending %2, waiting for the receiver\u2026").arg(what(), current_name);
    else if (shown_bytes == 0 || current_name.isEmpty())
        text = QStringLiteral("%1: waiting for the sender\u2026").arg(what());
    else if (current_total >= 0)
        text = QStringLiteral("%1: %2 %3: %4 of %5 bytes")
                   .arg(what(), sending ? QStringLiteral("sending") : QStringLiteral("receiving"), current_name)
                   .arg(shown_bytes)
                   .arg(current_total);
    else
        text = QStringLiteral("%1: %2 %3: %4 bytes")
                   .arg(what(), sending ? QStringLiteral("sending") : QStringLiteral("receiving"), current_name)
                   .arg(shown_bytes);
    emit progress(text);
}

void FileTransfer::fail_to_start(const QString &why)
{
    if (!process)
        return;
    start_failure = why;
    finish(-1, false);
}

void FileTransfer::finish(int exit_code, bool crashed)
{
    if (!process)
        return;
    // What the program wrote last (ZMODEM's "over and out") still goes out.
    if (!cancelled && !link_gone && start_failure.isEmpty())
        process->drain_output();
    read_messages();
    if (!message_rest.isEmpty())
        take_message(QString::fromLocal8Bit(message_rest).trimmed());
    message_rest.clear();

    const bool sending = direction == TransferDirection::send;
    const QString doing = sending ? QStringLiteral("sending %1").arg(current_name)
                                  : current_name.isEmpty() ? QStringLiteral("receiving")
                                                           : QStringLiteral("receiving %1").arg(current_name);
    QStringList texts = received_notes;
    if (!start_failure.isEmpty()) {
        texts << QStringLiteral("%1: cannot start %2: %3").arg(what(), program_name(protocol, direction), start_failure);
    } else if (cancelled) {
        texts << QStringLiteral("%1: %2 cancelled").arg(what(), doing);
    } else if (link_gone) {
        texts << QStringLiteral("%1: %2 failed: the link closed").arg(what(), doing);
    } else if (!crashed && exit_code == 0) {
        if (sending)
            texts << QStringLiteral("%1: sent %2 (%3 bytes)").arg(what(), current_name).arg(sent_size);
        else if (!current_name.isEmpty())
            texts << QStringLiteral("%1: received %2 (%3 bytes)").arg(what(), current_name).arg(current_bytes);
        else if (texts.isEmpty())
            texts << QStringLiteral("%1: nothing received").arg(what());
    } else {
        const QString why = !last_message.isEmpty() ? last_message
                            : crashed               ? QStringLiteral("%1 ended abruptly").arg(program_name(protocol, direction))
                                                    : QStringLiteral("%1 ended with code %2")
                                                          .arg(program_name(protocol, direction))
                                                          .arg(exit_code);
        texts << QStringLiteral("%1: %2 failed: %3").arg(what(), doing, why);
        // What the device still sends of the failed transfer is no log's.
        if (!link_gone && !draining_since.isValid()) {
            draining_since.start();
            quiet_timer->start();
        }
    }
    outcome_texts = texts;
    TransferProcess *ended = process;
    process = nullptr;
    ended->close_bridge();
    // Not from within its own signal.
    ended->deleteLater();
    if (!draining_since.isValid() || link_gone || !quiet_timer->isActive())
        end();
}

void FileTransfer::end_when_quiet()
{
    // The program may still be ending; it ends the transfer then.
    if (!process)
        end();
}

void FileTransfer::end()
{
    if (!running)
        return;
    running = false;
    quiet_timer->stop();
    draining_since.invalidate();
    emit running_changed(false);
    const QStringList texts = outcome_texts;
    outcome_texts.clear();
    for (const QString &text : texts)
        emit outcome(text);
}

QString FileTransfer::what() const
{
    return protocol_name(protocol);
}
