/*
 * Reads Modbus RTU requests and replies from raw bytes and puts replies into words. A parsed
 * request says what its reply must hold, and decode_modbus_reply measures one complete frame
 * against it. The collector finds that frame in chunks split at arbitrary places: it notes each
 * position where a frame could start, waits for its bytes, checks the CRC and hands the chosen
 * frame to the same decoder. Neither the decoder nor the collector sets waited_ms, response_ms or
 * the link_closed outcome, so a caller that wants them in the summary must fill them in first.
 */
#include "text/modbus_reply.h"

#include "text/hex_byte_list.h"
#include "text/modbus_frame.h"
#include "text/modbus_write_frame.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstring>

namespace {

int byte_value(const QByteArray &bytes, int index)
{
    // Through quint8, because plain char may be signed: 0x83 would otherwise come out negative and
    // spoil the shifts and comparisons built on it. The index must lie inside the array, so
    // callers check the size first.
    return quint8(bytes.at(index));
}

// Two uppercase hexadecimal digits, as codes are written in the protocol's tables.
QString two_hex_digits(int value)
{
    // The width of 2 is a minimum, filled with zeros, so 7 gives "07" and 0x2A gives "2A". arg()
    // writes hexadecimal letters in lower case, hence toUpper().
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

QString function_text(int function)
{
    // The prefix is joined on after the digits are made uppercase, so its x stays small: 131 gives
    // "0x83".
    return QStringLiteral("0x") + two_hex_digits(function);
}

bool crc_matches(const QByteArray &frame)
{
    // Both sides are two bytes in wire order, low byte first, so they compare directly. Callers
    // make sure of the length before they ask.
    return modbus_crc(frame.left(frame.size() - 2)) == frame.right(2);
}

} // namespace

std::optional<ModbusReadRequest> parse_modbus_read_request(const QByteArray &bytes)
{
    // The size comes first: it costs least, and the reads at fixed positions below rely on it.
    if (bytes.size() != 8 || !crc_matches(bytes))
        return std::nullopt;
    ModbusReadRequest request;
    request.slave = byte_value(bytes, 0);
    request.function = byte_value(bytes, 1);
    if (request.function < 1 || request.function > 4)
        return std::nullopt;
    // High byte first, unlike the CRC: 0x01 and 0x02 make 0x0102, which is 258.
    request.address = byte_value(bytes, 2) << 8 | byte_value(bytes, 3);
    request.count = byte_value(bytes, 4) << 8 | byte_value(bytes, 5);
    return request;
}

std::optional<ModbusReadRequest> parse_modbus_request(const QByteArray &bytes)
{
    // An eight-byte write fails here on its function code and goes on to the checks below. A frame
    // with functions 1 to 4 that fails here is turned away there too, by the function test.
    if (std::optional<ModbusReadRequest> read = parse_modbus_read_request(bytes))
        return read;
    // The CRC last: every send is looked at, and most are no request.
    if (bytes.size() < 8 || bytes.size() > ModbusReplyCollector::max_frame_bytes)
        return std::nullopt;
    ModbusReadRequest request;
    request.slave = byte_value(bytes, 0);
    request.function = byte_value(bytes, 1);
    if (request.function != 5 && request.function != 6 && request.function != 15 && request.function != 16)
        return std::nullopt;
    if (!crc_matches(bytes))
        return std::nullopt;
    request.address = byte_value(bytes, 2) << 8 | byte_value(bytes, 3);
    // The same two bytes hold the value for functions 5 and 6, but the count of coils or registers
    // for 15 and 16.
    const int value = byte_value(bytes, 4) << 8 | byte_value(bytes, 5);
    switch (request.function) {
    case 5:
        // A single coil is written with 0xFF00 for on and 0 for off; the protocol allows no other
        // value.
        if (bytes.size() != 8 || (value != 0xFF00 && value != 0))
            return std::nullopt;
        request.count = 1;
        break;
    case 6:
        if (bytes.size() != 8)
            return std::nullopt;
        request.count = 1;
        break;
    case 15:
    case 16: {
        const bool bits = request.function == 15;
        const int byte_count = byte_value(bytes, 6);
        // The count, the byte count and the frame's size must all agree. The 9 is seven bytes
        // before the data and two of CRC. Ten coils need (10 + 7) / 8 = 2 data bytes, a frame of
        // 11; three registers need 6, a frame of 15.
        if (value < 1 || value > (bits ? max_written_coils : max_written_registers)
            || byte_count != (bits ? (value + 7) / 8 : 2 * value) || bytes.size() != 9 + byte_count)
            return std::nullopt;
        request.count = value;
        break;
    }
    default:
        return std::nullopt;
    }
    return request;
}

int modbus_reply_wait_ms(int reply_bytes, qint64 baud_rate, double link_timeout_seconds)
{
    // A day is 86,400,000 ms, which fits an int, so the conversion at the end cannot overflow.
    constexpr double longest_ms = 24 * 3600 * 1000.0;
    // Eight bytes at 9600 baud take 11 * 8 * 1000 / 9600 = 9.17 ms, rounded up to 10, which makes
    // a wait of 1010 ms. Working in double keeps a large byte count from overflowing.
    const double wire_ms =
        baud_rate > 0 ? std::ceil(11.0 * std::max(reply_bytes, 0) * 1000.0 / double(baud_rate)) : 0.0;
    // Whole microseconds first, so that 1.1 s is 1100 ms and not 1101.
    const double timeout_seconds = link_timeout_seconds > 0 ? std::min(link_timeout_seconds, 1e7) : 0.0;
    // The limit of 1e7 seconds keeps even an infinite time-out finite here; the day's limit then
    // cuts it further. A negative or NaN time-out fails the comparison above and counts as 0.
    const double link_timeout_ms = std::ceil(std::round(timeout_seconds * 1e6) / 1000.0);
    // The longer of the two waits holds, not their sum: with 1010 ms worked out from the line and
    // a link time-out of 1.1 s, the result is 1100.
    return int(std::min(std::max(shortest_modbus_wait_ms + wire_ms, link_timeout_ms), longest_ms));
}

QString modbus_exception_name(int code)
{
    static const std::pair<int, const char *> names[] = {
        {0x01, "Illegal Function"},       {0x02, "Illegal Data Address"},
        {0x03, "Illegal Data Value"},     {0x04, "Server Device Failure"},
        {0x05, "Acknowledge"},            {0x06, "Server Device Busy"},
        {0x08, "Memory Parity Error"},    {0x0A, "Gateway Path Unavailable"},
        {0x0B, "Gateway Target Device Failed to Respond"},
    };
    for (const auto &[number, name] : names) {
        if (number == code)
            return QString::fromLatin1(name);
    }
    return QStringLiteral("Exception %1").arg(two_hex_digits(code));
}

// The checks run from length to CRC to sender to content, and the first that fails sets the
// outcome. Fields read before that stay filled in, so a reply with a CRC error still shows the
// slave and function it claimed. Bytes beyond the length worked out for the frame are ignored.
ModbusReply decode_modbus_reply(const ModbusReadRequest &request, const QByteArray &frame, const QByteArray &request_frame)
{
    ModbusReply reply;
    reply.request = request;
    // Five bytes is the shortest reply: address, function, exception code and two of CRC. Below
    // that not even slave and function are taken over.
    if (frame.size() < 5) {
        reply.outcome = ModbusReply::Outcome::too_short;
        reply.frame_bytes = frame.size();
        return reply;
    }
    reply.slave = byte_value(frame, 0);
    reply.function = byte_value(frame, 1);
    // A slave refuses by sending the function back with its top bit set: 0x83 answers function 3.
    const bool is_exception = (reply.function & 0x80) != 0;
    int length = 5;
    if (is_exception) {
        reply.exception_code = byte_value(frame, 2);
    } else if (request.writes()) {
        length = 8;
        if (frame.size() < length) {
            reply.outcome = ModbusReply::Outcome::too_short;
            reply.frame_bytes = frame.size();
            return reply;
        }
    } else {
        reply.byte_count = byte_value(frame, 2);
        length = 5 + reply.byte_count;
        if (frame.size() < length) {
            reply.outcome = ModbusReply::Outcome::too_short;
            reply.frame_bytes = frame.size();
            return reply;
        }
    }
    const QByteArray whole = frame.left(length);
    reply.expected_crc = modbus_crc(whole.left(length - 2));
    reply.received_crc = whole.right(2);
    // The CRC comes before the sender: with a damaged frame the address byte itself may be wrong,
    // and it would be reported as coming from another slave.
    if (reply.expected_crc != reply.received_crc) {
        reply.outcome = ModbusReply::Outcome::crc_error;
        return reply;
    }
    const int wanted_function = is_exception ? (request.function | 0x80) : request.function;
    if (reply.slave != request.slave || reply.function != wanted_function) {
        reply.outcome = ModbusReply::Outcome::other_sender;
        return reply;
    }
    if (is_exception) {
        reply.outcome = ModbusReply::Outcome::exception;
        return reply;
    }
    if (request.writes()) {
        // A single write's reply echoes its request; a multiple write's
        // gives the starting address and the count written.
        reply.written_address = byte_value(whole, 2) << 8 | byte_value(whole, 3);
        reply.written_value = byte_value(whole, 4) << 8 | byte_value(whole, 5);
        // Bytes 4 and 5 of the request are the value for functions 5 and 6 and the count for 15
        // and 16, just where the reply repeats them. Without the frame a single write's value is
        // unknown: expected_value stays -1 and only the address is compared.
        if (request_frame.size() >= 6)
            reply.expected_value = byte_value(request_frame, 4) << 8 | byte_value(request_frame, 5);
        else if (request.function == 15 || request.function == 16)
            reply.expected_value = request.count;
        const bool as_asked = reply.written_address == request.address
                              && (reply.expected_value < 0 || reply.written_value == reply.expected_value);
        reply.outcome = as_asked ? ModbusReply::Outcome::written : ModbusReply::Outcome::write_mismatch;
        return reply;
    }
    // This must come before the data is read: the loops below run over the count asked for, and
    // only a matching byte count shows that the frame holds that many.
    if (reply.byte_count != request.data_byte_count()) {
        reply.outcome = ModbusReply::Outcome::wrong_byte_count;
        return reply;
    }
    reply.outcome = ModbusReply::Outcome::values;
    if (request.reads_bits()) {
        // Bits fill each byte from its lowest bit; the last byte's spare
        // bits are padding.
        reply.bits.reserve(request.count);
        // Three bytes precede the data. Item 9 comes from byte 3 + 9 / 8 = 4, bit 9 % 8 = 1.
        for (int i = 0; i < request.count; ++i)
            reply.bits.append(((byte_value(whole, 3 + i / 8) >> (i % 8)) & 1) != 0);
    } else {
        reply.registers.reserve(request.count);
        // Two bytes per register, high byte first. In 01 03 04 00 0A 01 02, register 0 comes from
        // bytes 3 and 4 and is 10, and register 1 from bytes 5 and 6 and is 258.
        for (int i = 0; i < request.count; ++i)
            reply.registers.append(quint16(byte_value(whole, 3 + 2 * i) << 8 | byte_value(whole, 4 + 2 * i)));
    }
    return reply;
}

QString modbus_reply_summary(const ModbusReply &reply)
{
    switch (reply.outcome) {
    case ModbusReply::Outcome::values:
        // A negative time means that none was measured, so the sentence leaves it out.
        if (reply.response_ms < 0)
            return QStringLiteral("Reply from slave %1").arg(reply.slave);
        return QStringLiteral("Reply from slave %1 in %2 ms").arg(reply.slave).arg(reply.response_ms);
    case ModbusReply::Outcome::written:
        if (reply.response_ms < 0)
            return QStringLiteral("Write confirmed by slave %1").arg(reply.slave);
        return QStringLiteral("Write confirmed by slave %1 in %2 ms").arg(reply.slave).arg(reply.response_ms);
    case ModbusReply::Outcome::write_mismatch:
        return QStringLiteral("Reply from slave %1 confirms address %2 and %3, but the request gave address %4 and %5")
            .arg(reply.slave)
            .arg(reply.written_address)
            .arg(reply.written_value)
            .arg(reply.request.address)
            .arg(reply.expected_value);
    case ModbusReply::Outcome::exception:
        return modbus_exception_name(reply.exception_code);
    case ModbusReply::Outcome::crc_error:
        return QStringLiteral("CRC error: expected %1, received %2")
            .arg(render_hex_byte_list(reply.expected_crc), render_hex_byte_list(reply.received_crc));
    case ModbusReply::Outcome::other_sender:
        return QStringLiteral("Reply from slave %1, function %2, but the request went to slave %3, function %4")
            .arg(reply.slave)
            .arg(function_text(reply.function))
            .arg(reply.request.slave)
            .arg(function_text(reply.request.function));
    case ModbusReply::Outcome::wrong_byte_count:
        return QStringLiteral("Reply from slave %1 holds %2 data bytes, but the request asks for %3")
            .arg(reply.slave)
            .arg(reply.byte_count)
            .arg(reply.request.data_byte_count());
    case ModbusReply::Outcome::too_short:
        // The full length is that of a normal reply to the request. Two holding registers make 4 +
        // 5 = 9 bytes, so a reply cut after four reads "4 of 9 bytes".
        return QStringLiteral("Reply too short: %1 of %2 bytes within %3 ms")
            .arg(reply.frame_bytes)
            .arg(reply.request.reply_length())
            .arg(reply.waited_ms);
    case ModbusReply::Outcome::no_reply:
        return QStringLiteral("No reply within %1 ms").arg(reply.waited_ms);
    case ModbusReply::Outcome::link_closed:
        return QStringLiteral("Link closed before the reply came");
    }
    return QString();
}

QString modbus_reply_details(const ModbusReply &reply)
{
    switch (reply.outcome) {
    case ModbusReply::Outcome::values: {
        static const char *const kinds[] = {"values", "coils", "discrete inputs", "holding registers",
                                            "input registers"};
        // The function number is the index into kinds; entry 0 is the neutral word for a function
        // outside 1 to 4.
        const int kind = reply.request.function >= 1 && reply.request.function <= 4 ? reply.request.function : 0;
        return QStringLiteral("Slave %1, function %2: %3 %4 from address %5")
            .arg(reply.slave)
            .arg(function_text(reply.function))
            .arg(reply.request.count)
            .arg(QLatin1String(kinds[kind]))
            .arg(reply.request.address);
    }
    case ModbusReply::Outcome::written:
        switch (reply.function) {
        case 5:
            return QStringLiteral("Slave %1, function %2: coil %3 set to %4")
                .arg(reply.slave)
                .arg(function_text(reply.function))
                .arg(reply.written_address)
                .arg(reply.written_value ? QStringLiteral("on") : QStringLiteral("off"));
        case 6:
            return QStringLiteral("Slave %1, function %2: register %3 set to %4")
                .arg(reply.slave)
                .arg(function_text(reply.function))
                .arg(reply.written_address)
                .arg(reply.written_value);
        // Functions 15 and 16 end here: the decoder gives the written outcome only when the
        // reply's function is that of the write requested. Here written_value is a count.
        default:
            return QStringLiteral("Slave %1, function %2: %3 %4 written from address %5")
                .arg(reply.slave)
                .arg(function_text(reply.function))
                .arg(reply.written_value)
                .arg(reply.function == 15 ? QStringLiteral("coils") : QStringLiteral("registers"))
                .arg(reply.written_address);
        }
    case ModbusReply::Outcome::write_mismatch:
        return QStringLiteral("Slave %1, function %2").arg(reply.slave).arg(function_text(reply.function));
    case ModbusReply::Outcome::exception:
        return QStringLiteral("Slave %1, function %2: exception code %3")
            .arg(reply.slave)
            .arg(function_text(reply.function), two_hex_digits(reply.exception_code));
    case ModbusReply::Outcome::crc_error:
    case ModbusReply::Outcome::other_sender:
    case ModbusReply::Outcome::wrong_byte_count:
        return QStringLiteral("Slave %1, function %2").arg(reply.slave).arg(function_text(reply.function));
    case ModbusReply::Outcome::too_short:
    case ModbusReply::Outcome::no_reply:
    case ModbusReply::Outcome::link_closed:
        break;
    }
    // Reached by the outcomes that have no whole frame to describe. With no stray bytes the text
    // is empty.
    return reply.other_bytes > 0 ? QStringLiteral("%1 other bytes received").arg(reply.other_bytes) : QString();
}

// A read's frame follows from its four numbers, but a write's also holds the values written, which
// the request does not keep. A write given without its frame therefore leaves request_frame empty:
// no echo is looked for, and the decoder has less to compare.
ModbusReplyCollector::ModbusReplyCollector(const ModbusReadRequest &request, const QByteArray &sent_frame)
    : awaited_request(request),
      request_frame(sent_frame.isEmpty() && !request.writes()
                        ? modbus_read_request(request.slave, request.function, request.address, request.count)
                        : sent_frame)
{
    buffer.reserve(buffer_limit);
    echoed_reply = request.function == 5 || request.function == 6;
}

bool ModbusReplyCollector::add(const QByteArray &chunk)
{
    // In pieces, so a long chunk never sits whole in the buffer.
    for (int offset = 0; offset < chunk.size() && !complete; offset += max_frame_bytes)
        take_piece(chunk.constData() + offset, std::min(max_frame_bytes, chunk.size() - offset));
    return is_complete();
}

// The order matters. New starts are noted before candidates are settled, so a frame that came
// whole in this piece is found at once. Dropping comes last, because it relies on what the other
// two steps still need.
void ModbusReplyCollector::take_piece(const char *data, int size)
{
    buffer.append(data, size);
    look_at_new_starts();
    settle_whole_candidates();
    drop_settled_bytes();
}

int ModbusReplyCollector::frame_length_at(qint64 start) const
{
    // Positions count all bytes received, not places in the buffer. With buffer_start at 100 and
    // 20 bytes held, position 115 has 5 bytes available.
    const qint64 available = buffer_start + buffer.size() - start;
    if (available < 2)
        return -1;
    const int slave = quint8(byte_at(start));
    const int function = quint8(byte_at(start + 1));
    // Without the top bit an exception is judged by the function it refuses, so 0x83 counts as 3.
    const int read_function = function & 0x7F;
    // A write's reply has its own function; other writes are not looked for.
    const bool awaited_write = awaited_request.writes() && read_function == awaited_request.function;
    if ((read_function < 1 || read_function > 4) && !awaited_write)
        return 0;
    // Frames of another sender count only when they share the slave or the
    // function with the request: noise rarely does, a misaddressed reply
    // does.
    if (slave != awaited_request.slave && read_function != awaited_request.function)
        return 0;
    if (function & 0x80)
        return 5;
    if (awaited_write)
        return 8;
    if (available < 3)
        return -1;
    const int length = 5 + quint8(byte_at(start + 2));
    // A byte count of 251 gives 256, the longest frame there may be; 252 would give 257, so
    // nothing can start there.
    return length <= max_frame_bytes ? length : 0;
}

void ModbusReplyCollector::look_at_new_starts()
{
    const qint64 end = buffer_start + buffer.size();
    // Moves on one byte at a time, even inside a possible frame, so noise that looks like a start
    // cannot hide a real one behind it. Each position is noted at most once and in rising order,
    // which lets drop_settled_bytes take the first pending entry as the earliest.
    while (next_start < end) {
        const int length = frame_length_at(next_start);
        if (length < 0)
            break; // told once more bytes have come
        if (length > 0)
            pending.append(Candidate{next_start, length});
        ++next_start;
    }
}

ModbusReplyCollector::Damage ModbusReplyCollector::damage_of(const QByteArray &frame) const
{
    // The frame has at least the five bytes of the shortest candidate. For slave 1, function 3 and
    // two registers, 01 03 04 is reply-shaped, 01 83 is exception-shaped, and 01 03 06 is no
    // answer.
    const int slave = quint8(frame.at(0));
    const int function = quint8(frame.at(1));
    if (slave != awaited_request.slave)
        return Damage::not_an_answer;
    if (function == (awaited_request.function | 0x80))
        return Damage::exception_shaped;
    if (awaited_request.writes())
        return function == awaited_request.function ? Damage::reply_shaped : Damage::not_an_answer;
    if (function == awaited_request.function && quint8(frame.at(2)) == awaited_request.data_byte_count())
        return Damage::reply_shaped;
    return Damage::not_an_answer;
}

void ModbusReplyCollector::settle_whole_candidates()
{
    const qint64 end = buffer_start + buffer.size();
    // Candidates are remembered, not their places: the list is compacted
    // while it is walked.
    std::optional<Candidate> chosen;
    std::optional<Candidate> first_damaged_reply;
    int kept = 0;
    // Kept entries move to the front as the walk goes on; kept never passes i, so no unread entry
    // is overwritten. The first whole frame with a right CRC wins, even when an earlier start
    // still waits for bytes, so a false start with a long length cannot hold the reply back.
    for (int i = 0; i < pending.size(); ++i) {
        const Candidate candidate = pending.at(i);
        const char *start = buffer.constData() + (candidate.start - buffer_start);
        const int available = int(end - candidate.start);
        // The request's own echo, as a two-wire bus gives it back, is not
        // the reply, whatever its bytes could be read as.
        // A single write's reply is its echo, though: nothing tells them apart.
        const int echo_bytes = std::min(available, int(request_frame.size()));
        // This must come before the CRC and damage checks. The request 01 03 04 00 00 02 asks for
        // two registers, and its third byte happens to be the byte count of their reply: its echo
        // would pass for a damaged reply and end the wait.
        if (!echoed_reply && !request_frame.isEmpty() && std::memcmp(start, request_frame.constData(), size_t(echo_bytes)) == 0) {
            // While only part of the echo has come the start may still turn out to be the reply,
            // so it is kept; a full match drops it.
            if (echo_bytes < request_frame.size())
                pending[kept++] = candidate;
            continue;
        }
        if (available < candidate.length) {
            pending[kept++] = candidate;
            continue;
        }
        const quint16 crc = modbus_crc_value(start, candidate.length - 2);
        if (quint8(start[candidate.length - 2]) == (crc & 0xFF) && quint8(start[candidate.length - 1]) == crc >> 8) {
            chosen = candidate;
            break;
        }
        // A damaged frame that matches the request in slave, function and
        // byte count is the reply with a transmission error: the wait ends.
        // One that only looks like an exception (two bytes that match) turns
        // up in noise too often for that; it is told if nothing better
        // comes.
        const QByteArray frame = QByteArray::fromRawData(start, candidate.length);
        const Damage damage = damage_of(frame);
        if (damage == Damage::reply_shaped && !first_damaged_reply)
            first_damaged_reply = candidate;
        else if (damage == Damage::exception_shaped && !damaged_exception)
            damaged_exception = decode_modbus_reply(awaited_request, bytes_at(candidate.start, candidate.length), request_frame);
    }
    // A damaged reply counts only when the whole pass found no frame with a right CRC.
    if (!chosen)
        chosen = first_damaged_reply;
    if (chosen) {
        // The chosen frame ends the wait whatever it decodes to, be it another sender's frame or a
        // wrong byte count.
        complete = decode_modbus_reply(awaited_request, bytes_at(chosen->start, chosen->length), request_frame);
        complete_start = chosen->start;
        pending.clear();
        return;
    }
    pending.resize(kept);
}

void ModbusReplyCollector::drop_settled_bytes()
{
    if (complete)
        return;
    // Everything before next_start has been looked at, and only pending frames still need such
    // bytes. After 256 bytes of noise with no candidate, next_start is 255 and one byte stays,
    // since the length of a frame there cannot be told yet. Moving buffer_start by the same amount
    // keeps the stored positions valid.
    qint64 keep_from = next_start;
    if (!pending.isEmpty())
        keep_from = std::min(keep_from, pending.first().start);
    if (keep_from > buffer_start) {
        buffer.remove(0, int(keep_from - buffer_start));
        buffer_start = keep_from;
    }
}

ModbusReply ModbusReplyCollector::result() const
{
    const qint64 received = buffer_start + buffer.size();
    if (complete) {
        ModbusReply reply = *complete;
        // The position of the frame is also the number of bytes that came before it; those after
        // it are not counted.
        reply.other_bytes = complete_start;
        return reply;
    }
    if (damaged_exception) {
        ModbusReply reply = *damaged_exception;
        // All but the five bytes of the exception frame itself.
        reply.other_bytes = received - 5;
        return reply;
    }
    ModbusReply reply;
    reply.request = awaited_request;
    reply.outcome = ModbusReply::Outcome::no_reply;
    reply.other_bytes = received;
    // The earliest start of the reply asked for that had begun: from a
    // pending frame, or from the last bytes, too few to tell a length.
    for (qint64 start = buffer_start; start + 1 < received; ++start) {
        const int slave = quint8(byte_at(start));
        const int function = quint8(byte_at(start + 1));
        if (slave != awaited_request.slave || (function != awaited_request.function && function != (awaited_request.function | 0x80)))
            continue;
        // A match in slave and function is not enough: the buffer may still hold starts already
        // turned down, kept only because an earlier frame is pending. A start counts if its frame
        // is pending or if its length could not be told yet.
        const bool begun = std::any_of(pending.begin(), pending.end(),
                                       [start](const Candidate &candidate) { return candidate.start == start; })
                           || start >= next_start;
        if (!begun)
            continue;
        reply.outcome = ModbusReply::Outcome::too_short;
        reply.slave = slave;
        reply.function = function;
        // After three bytes of noise and then 01 03 04 00, start is 3 and received is 7: four
        // bytes belong to the reply and three are other bytes.
        reply.frame_bytes = int(received - start);
        reply.other_bytes = received - reply.frame_bytes;
        break;
    }
    return reply;
}
