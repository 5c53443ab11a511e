#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <optional>

// What a Modbus RTU request asks for, and so what its reply must hold: a
// read (functions 1 to 4) or a write (5, 6, 15, 16).
struct ModbusReadRequest
{
    int slave = 0;
    int function = 0; // 1 coils, 2 discrete inputs, 3 holding registers, 4 input registers
    int address = 0;
    int count = 0; // writes: how many coils or registers are written

    bool reads_bits() const { return function == 1 || function == 2; }
    bool writes() const { return function == 5 || function == 6 || function == 15 || function == 16; }
    // The data bytes a reply carries: one bit per coil or input, two bytes
    // per register.
    int data_byte_count() const { return reads_bits() ? (count + 7) / 8 : 2 * count; }
    // The whole reply: address, function, byte count, data, CRC; for a
    // write, address, function, starting address, value or count, CRC.
    int reply_length() const { return writes() ? 8 : data_byte_count() + 5; }
};

// The request these bytes are, when they are exactly one read request
// (functions 1 to 4, eight bytes, CRC right); nothing otherwise.
std::optional<ModbusReadRequest> parse_modbus_read_request(const QByteArray &bytes);
// The same for a read or a write request (whole, CRC right, its counts
// consistent); nothing otherwise.
std::optional<ModbusReadRequest> parse_modbus_request(const QByteArray &bytes);

// A reply as far as it could be made out.
struct ModbusReply
{
    enum class Outcome {
        values,           // the data asked for
        written,          // a write confirmed as asked
        write_mismatch,   // a write's reply that confirms another address, value or count
        exception,        // the slave refused, with a code
        crc_error,        // the frame asked for, but its CRC is wrong
        other_sender,     // a whole frame from another slave or function
        wrong_byte_count, // the frame asked for, with a byte count the request does not give
        too_short,        // the reply had begun when the wait ended
        no_reply,         // nothing that begins a reply came
        link_closed,      // the link closed while the reply was awaited
    };

    Outcome outcome = Outcome::no_reply;
    ModbusReadRequest request;
    // The frame's own slave address and function, as received.
    int slave = 0;
    int function = 0;
    int exception_code = 0;
    int byte_count = 0;        // as the frame says
    QVector<quint16> registers; // functions 3 and 4, as many as asked for
    QVector<bool> bits;         // functions 1 and 2, as many as asked for
    // Writes: the starting address the reply confirms, and its value (5, 6)
    // or count (15, 16).
    int written_address = 0;
    int written_value = 0;
    int expected_value = -1; // as the request gave it, when it was known
    QByteArray expected_crc;    // wire order, low byte first
    QByteArray received_crc;
    int frame_bytes = 0;  // too_short: bytes of the begun reply that came
    qint64 other_bytes = 0; // bytes received that were no part of the reply
    int waited_ms = 0;      // how long the wait for it was allowed to last
    qint64 response_ms = -1; // from the end of writing to the last byte of the reply
};

Q_DECLARE_METATYPE(ModbusReadRequest)
Q_DECLARE_METATYPE(ModbusReply)

// How long the reply to a read request is waited for, in milliseconds, from
// the end of writing the request to the last byte of its reply: at least
// shortest_modbus_wait_ms for the slave to answer, plus the reply's time on
// the wire at 11 bits a byte (start, eight data, parity or a second stop,
// stop), so that a long reply on a slow line is not cut short. A longer link
// time-out is waited out in full: it says how long the device may take to
// send what it has. A rate of 0 (TCP) adds nothing. At most a day.
constexpr int shortest_modbus_wait_ms = 1000;
int modbus_reply_wait_ms(int reply_bytes, qint64 baud_rate, double link_timeout_seconds);

// "Illegal Data Address" for 2 and the like; "Exception 07" for codes
// without a name.
QString modbus_exception_name(int code);

// The frame, which must be complete, as the reply to request: values, an
// exception, a CRC error, a byte count that contradicts the request, or a
// frame from another sender.
// A write's reply repeats the first six bytes of its request: given the
// request's frame, they are checked whole; without it the address and, for
// 15 and 16, the count.
ModbusReply decode_modbus_reply(const ModbusReadRequest &request, const QByteArray &frame,
                                const QByteArray &request_frame = QByteArray());

// The one line that sums a reply up.
QString modbus_reply_summary(const ModbusReply &reply);
// What the frame said of itself: its sender and function, and what its
// values are; or how many other bytes came while it was awaited.
QString modbus_reply_details(const ModbusReply &reply);

// Gathers the reply to one request from the chunks received after it. A
// reply is binary: it may be split anywhere, line feeds included, and come
// with other bytes around it, such as noise before it or the echo of the
// request on a two-wire bus. The collector looks for the first whole frame
// that could answer, keeping no more than two frames' worth of bytes
// however much else arrives.
class ModbusReplyCollector
{
public:
    // The longest RTU frame there is.
    static constexpr int max_frame_bytes = 256;
    static constexpr int buffer_limit = 2 * max_frame_bytes;

    // The request's frame as sent; a read's is rebuilt when not given.
    explicit ModbusReplyCollector(const ModbusReadRequest &request, const QByteArray &sent_frame = QByteArray());

    // Takes received bytes; true once a frame that ends the wait is there.
    // Bytes after that frame are not looked at.
    bool add(const QByteArray &chunk);
    bool is_complete() const { return complete.has_value(); }
    // The frame that ended the wait, or what a wait that ends now (a
    // time-out) has come to.
    ModbusReply result() const;
    int buffered_bytes() const { return int(buffer.size()); }

private:
    struct Candidate
    {
        qint64 start = 0; // in bytes received since the collector began
        int length = 0;
    };

    void take_piece(const char *data, int size);
    void look_at_new_starts();
    void settle_whole_candidates();
    // The length of a frame that could start at this position, once the
    // bytes that tell it are there: 0 when nothing could start there, -1
    // while it cannot be told yet.
    int frame_length_at(qint64 start) const;
    enum class Damage { not_an_answer, reply_shaped, exception_shaped };
    // How much a whole frame whose CRC is wrong looks like the answer.
    Damage damage_of(const QByteArray &frame) const;
    char byte_at(qint64 position) const { return buffer.at(int(position - buffer_start)); }
    QByteArray bytes_at(qint64 start, int length) const { return buffer.mid(int(start - buffer_start), length); }
    void drop_settled_bytes();

    ModbusReadRequest awaited_request;
    QByteArray request_frame;
    bool echoed_reply = false; // functions 5 and 6: the reply is the request's echo
    QByteArray buffer;
    qint64 buffer_start = 0; // position of buffer's first byte
    qint64 next_start = 0;   // first position not yet looked at as a start
    QVector<Candidate> pending; // starts whose frame has not fully come, in order
    std::optional<ModbusReply> complete;
    std::optional<ModbusReply> damaged_exception;
    qint64 complete_start = 0;
};
