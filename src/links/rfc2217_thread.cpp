#include "links/rfc2217_thread.h"

#include "links/tcp_read_end.h"
#include <algorithm>
#include <string_view>

namespace {

// Original bytes whose escaped form lies wholly within the first `sent`
// bytes of escape_data(data, binary).
qint64 original_bytes_within(std::string_view data, qint64 sent, bool binary)
{
    qint64 escaped = 0;
    qint64 count = 0;
    for (const char c : data) {
        const bool doubled = std::uint8_t(c) == Rfc2217Codec::iac || (c == '\r' && !binary);
        escaped += doubled ? 2 : 1;
        if (escaped > sent)
            break;
        ++count;
    }
    return count;
}

} // namespace

Rfc2217Thread::Rfc2217Thread(QObject *parent) : LinkWorker(parent)
{
    qRegisterMetaType<ModemLines>();
}

Rfc2217Thread::~Rfc2217Thread()
{
    stop_and_join();
    // Its reports reach this object: it ends before anything of it goes.
    control.stop();
}

void Rfc2217Thread::connect_remote(const Rfc2217Settings &settings)
{
    asked_line = settings.line;
    asked_baud_rate = settings.line.baud_rate;
    start_once(socket, link_settings, settings);
}

void Rfc2217Thread::disconnect_remote()
{
    disconnect_link();
}

bool Rfc2217Thread::send_whole(std::string_view bytes, std::string *error)
{
    std::lock_guard<std::mutex> lock(send_mutex);
    return socket->send(bytes, error) == std::int64_t(bytes.size());
}

bool Rfc2217Thread::open_link(QString *status)
{
    const QString failed = QStringLiteral("Failed to open remote serial port: ");
    const std::string refusal = refusal_of(link_settings.line);
    if (!refusal.empty()) {
        *status = failed + QString::fromStdString(refusal);
        return false;
    }
    std::string error;
    if (!socket->connect_to(link_settings.server, &error)) {
        *status = failed + QString::fromStdString(error);
        return false;
    }
    Rfc2217Control::Reports reports;
    reports.send = [this](std::string_view bytes) {
        std::string ignored; // a broken connection is the reader's to tell
        return send_whole(bytes, &ignored);
    };
    reports.break_done = [this](int milliseconds) { emit break_sent(milliseconds); };
    reports.unconfirmed = [this](const std::string &text) { emit status_updated(QString::fromStdString(text)); };
    reports.negotiation_expired = [this] {
        // Ends the receive below: a plain TCP server never answers.
        int expected = negotiation_under_way;
        if (negotiation_phase.compare_exchange_strong(expected, negotiation_timed_out))
            socket->close();
    };
    if (!control.start(std::move(reports))) {
        *status = failed + QStringLiteral("no thread for the port's control");
        return false;
    }
    const auto stop_control = [this] {
        control.stop();
        return false;
    };
    control.expect_negotiation_by(Rfc2217Control::Clock::now() + negotiation_wait);
    control.send(codec.opening());

    negotiating = true;
    while (codec.com_port() == Rfc2217Codec::ComPort::asked) {
        std::string chunk;
        std::int64_t received_ns = 0;
        const TcpSocket::ReceiveResult outcome = socket->receive(&chunk, &error, &received_ns);
        switch (outcome) {
        case TcpSocket::ReceiveResult::data: {
            const int before = pending_data.size();
            take_in(chunk);
            if (pending_data.size() > before)
                pending_data_ns = received_ns;
            break;
        }
        case TcpSocket::ReceiveResult::timed_out:
            break;
        case TcpSocket::ReceiveResult::closed:
            // A disconnect meanwhile is not told; the deadline is.
            *status = failed + QStringLiteral("the server does not answer RFC 2217 port control");
            return stop_control();
        case TcpSocket::ReceiveResult::peer_closed:
            *status = failed + QStringLiteral("connection closed by the server");
            return stop_control();
        case TcpSocket::ReceiveResult::failed:
            *status = failed + QString::fromStdString(error);
            return stop_control();
        }
    }
    control.end_negotiation_wait();
    negotiating = false;
    int expected = negotiation_under_way;
    if (!negotiation_phase.compare_exchange_strong(expected, negotiation_over)) {
        // The deadline passed as the answer came: the socket is closed.
        *status = failed + QStringLiteral("the server does not answer RFC 2217 port control");
        return stop_control();
    }
    if (codec.com_port() == Rfc2217Codec::ComPort::refused) {
        *status = failed + QStringLiteral("the server refused RFC 2217 port control");
        return stop_control();
    }
    ask_line_settings(link_settings.line, std::nullopt);
    // Every change of the lines, both edges; the server tells them at once.
    control.ask(Rfc2217Codec::set_modem_state_mask, std::string(1, char(0xFF)));
    *status = QStringLiteral("Connected to remote serial port");
    return true;
}

void Rfc2217Thread::ask_line_settings(const SerialSettings &line, const std::optional<SerialSettings> &before)
{
    using Codec = Rfc2217Codec;
    const auto byte = [](std::uint8_t value) { return std::string(1, char(value)); };
    if (!before || before->baud_rate != line.baud_rate)
        control.ask(Codec::set_baud_rate, Codec::baud_rate_value(std::uint32_t(line.baud_rate)));
    if (!before || before->data_bits != line.data_bits)
        control.ask(Codec::set_data_size, byte(Codec::data_size_value(line.data_bits)));
    if (!before || before->parity != line.parity)
        control.ask(Codec::set_parity, byte(Codec::parity_value(line.parity)));
    if (!before || before->stop_bits != line.stop_bits)
        control.ask(Codec::set_stop_size, byte(Codec::stop_size_value(line.stop_bits)));
    if (!before || before->flow_control != line.flow_control)
        control.ask(Codec::set_control, byte(Codec::flow_control_value(line.flow_control)));
}

QString Rfc2217Thread::change_line_settings(const SerialSettings &line)
{
    const std::string refusal = refusal_of(line);
    if (!refusal.empty())
        return QString::fromStdString(refusal);
    if (!is_open())
        return QStringLiteral("Not connected");
    ask_line_settings(line, asked_line);
    asked_line = line;
    asked_baud_rate = line.baud_rate;
    return QString();
}

void Rfc2217Thread::take_in(const std::string &bytes)
{
    Rfc2217Codec::Decoded decoded;
    codec.decode(bytes, &decoded);
    binary_out = codec.sends_binary();
    control.send(std::move(decoded.answers));
    for (const Rfc2217Codec::ServerCommand &command : decoded.commands) {
        if (command.command == Rfc2217Codec::server_offset + Rfc2217Codec::notify_modem_state) {
            if (command.value.empty())
                continue;
            const ModemLines lines = Rfc2217Codec::modem_lines(std::uint8_t(command.value[0]));
            // Lamps are shown once the link is open; what came before waits.
            if (negotiating)
                early_lines = lines;
            else
                emit modem_lines_changed(lines);
            continue;
        }
        const std::string differs = control.answered(command.command, command.value);
        if (!differs.empty())
            emit status_updated(QString::fromStdString(differs));
    }
    pending_data.append(decoded.data.data(), int(decoded.data.size()));
}

void Rfc2217Thread::read_loop()
{
    struct ControlWatch
    {
        Rfc2217Control &control;
        ~ControlWatch() { control.stop(); }
    } watch{control};
    if (early_lines)
        emit modem_lines_changed(*early_lines);
    // The chunk as the device sent it, its Telnet taken out.
    const auto publish_data = [this](qint64 received_ns) {
        if (pending_data.isEmpty())
            return;
        publish_chunk(pending_data, received_ns);
        pending_data.clear();
    };
    publish_data(pending_data_ns);
    while (running) {
        std::string chunk;
        std::string error;
        std::int64_t received_ns = 0;
        const TcpSocket::ReceiveResult outcome = socket->receive(&chunk, &error, &received_ns);
        switch (outcome) {
        case TcpSocket::ReceiveResult::data:
            take_in(chunk);
            publish_data(received_ns);
            if (!port_control_ended && codec.com_port() == Rfc2217Codec::ComPort::refused) {
                port_control_ended = true;
                emit status_updated(QStringLiteral("The server ended RFC 2217 port control"));
            }
            break;
        default:
            if (!reading_goes_on(outcome, error, running, [this](const QString &why) { set_link_loss(why); }))
                return;
            break;
        }
    }
}

bool Rfc2217Thread::write_bytes(const QByteArray &data, QString *failure, const std::function<void(qint64)> &progress)
{
    // In pieces, so that a command asked for meanwhile goes between two of
    // them rather than after the whole of a long send.
    constexpr qint64 piece_size = 4096;
    const bool binary = binary_out;
    qint64 done = 0;
    while (done < data.size()) {
        const std::string_view piece(data.constData() + done, size_t(std::min(piece_size, data.size() - done)));
        const std::string escaped = Rfc2217Codec::escape_data(piece, binary);
        std::string error;
        std::int64_t sent = 0;
        {
            std::lock_guard<std::mutex> lock(send_mutex);
            sent = socket->send(escaped, &error);
        }
        if (sent != std::int64_t(escaped.size())) {
            progress(done + original_bytes_within(piece, std::max<std::int64_t>(sent, 0), binary));
            *failure = QStringLiteral("Failed to send data: ") + QString::fromStdString(error);
            return false;
        }
        done += qint64(piece.size());
        progress(done);
    }
    return true;
}

void Rfc2217Thread::close_link()
{
    control.request_stop();
    if (socket)
        socket->close();
}

QString Rfc2217Thread::disconnected_text() const
{
    return QStringLiteral("Disconnected from remote serial port");
}

qint64 Rfc2217Thread::reader_held_since_ns() const
{
    return socket ? socket->held_since_ns() : nothing_held_ns;
}

bool Rfc2217Thread::set_rts(bool asserted)
{
    if (!is_open())
        return false;
    control.ask(Rfc2217Codec::set_control,
                std::string(1, char(asserted ? Rfc2217Codec::rts_on : Rfc2217Codec::rts_off)));
    return true;
}

bool Rfc2217Thread::set_dtr(bool asserted)
{
    if (!is_open())
        return false;
    control.ask(Rfc2217Codec::set_control,
                std::string(1, char(asserted ? Rfc2217Codec::dtr_on : Rfc2217Codec::dtr_off)));
    return true;
}

bool Rfc2217Thread::send_break(int milliseconds)
{
    return is_open() && control.request_break(milliseconds);
}
