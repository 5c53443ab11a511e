#include "links/rfc2217_control.h"

#include "links/rfc2217_codec.h"

#include <system_error>
#include <utility>

Rfc2217Control::~Rfc2217Control()
{
    stop();
}

bool Rfc2217Control::start(Reports given_reports)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (started || stopping)
        return false;
    reports = std::move(given_reports);
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        return false;
    }
    started = true;
    return true;
}

void Rfc2217Control::request_stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
}

void Rfc2217Control::stop()
{
    request_stop();
    if (thread.joinable())
        thread.join();
}

void Rfc2217Control::queue(Outgoing next)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping || broken)
            return;
        outgoing.push_back(std::move(next));
    }
    wake.notify_all();
}

void Rfc2217Control::send(std::string bytes)
{
    if (bytes.empty())
        return;
    Outgoing next;
    next.bytes = std::move(bytes);
    queue(std::move(next));
}

void Rfc2217Control::ask(std::uint8_t command, std::string value)
{
    Outgoing next;
    next.bytes = Rfc2217Codec::subnegotiation(command, value);
    next.command = command;
    next.value = std::move(value);
    queue(std::move(next));
}

bool Rfc2217Control::request_break(int milliseconds)
{
    if (milliseconds <= 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!started || stopping || broken || break_waiting)
            return false;
        break_waiting = true;
        break_ms = milliseconds;
        Outgoing on;
        on.value = std::string(1, char(Rfc2217Codec::break_on));
        on.bytes = Rfc2217Codec::subnegotiation(Rfc2217Codec::set_control, on.value);
        on.command = Rfc2217Codec::set_control;
        on.starts_break_ms = milliseconds;
        outgoing.push_back(std::move(on));
    }
    wake.notify_all();
    return true;
}

std::string Rfc2217Control::answered(std::uint8_t command, std::string_view value)
{
    std::lock_guard<std::mutex> lock(mutex);
    return confirmations.answered(command, value);
}

std::size_t Rfc2217Control::unconfirmed() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return confirmations.waiting();
}

void Rfc2217Control::expect_negotiation_by(Clock::time_point deadline)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        negotiation_deadline = deadline;
    }
    wake.notify_all();
}

void Rfc2217Control::end_negotiation_wait()
{
    std::lock_guard<std::mutex> lock(mutex);
    negotiation_deadline.reset();
}

Rfc2217Control::Clock::time_point Rfc2217Control::next_wake() const
{
    Clock::time_point next = Clock::time_point::max();
    for (const std::optional<Clock::time_point> &time : {break_end, negotiation_deadline, confirmations.next_deadline()}) {
        if (time && *time < next)
            next = *time;
    }
    return next;
}

void Rfc2217Control::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopping)
            return;
        const Clock::time_point now = Clock::now();
        if (!outgoing.empty() && !broken) {
            Outgoing next = std::move(outgoing.front());
            outgoing.pop_front();
            // Awaited before it goes: the answer may come before send returns.
            if (next.command)
                confirmations.asked(*next.command, next.value, now + confirmation_wait);
            lock.unlock();
            const bool sent = reports.send(next.bytes);
            lock.lock();
            if (!sent) {
                broken = true;
                outgoing.clear();
                continue;
            }
            if (next.starts_break_ms > 0)
                break_end = Clock::now() + std::chrono::milliseconds(next.starts_break_ms);
            if (next.ends_break_ms > 0) {
                break_waiting = false;
                if (!stopping && reports.break_done) {
                    lock.unlock();
                    reports.break_done(next.ends_break_ms);
                    lock.lock();
                }
            }
            continue;
        }
        if (broken) {
            // What was asked will not be answered; the reader tells why.
            confirmations = Rfc2217Confirmations();
            break_end.reset();
        }
        if (break_end && now >= *break_end) {
            break_end.reset();
            Outgoing off;
            off.value = std::string(1, char(Rfc2217Codec::break_off));
            off.bytes = Rfc2217Codec::subnegotiation(Rfc2217Codec::set_control, off.value);
            off.command = Rfc2217Codec::set_control;
            off.ends_break_ms = break_ms;
            outgoing.push_back(std::move(off));
            continue;
        }
        if (negotiation_deadline && now >= *negotiation_deadline) {
            negotiation_deadline.reset();
            lock.unlock();
            if (reports.negotiation_expired)
                reports.negotiation_expired();
            lock.lock();
            continue;
        }
        const std::optional<Clock::time_point> answer_due = confirmations.next_deadline();
        if (answer_due && now >= *answer_due) {
            const std::string text = confirmations.expire(now);
            if (!text.empty() && reports.unconfirmed) {
                lock.unlock();
                reports.unconfirmed(text);
                lock.lock();
            }
            continue;
        }
        const auto ready = [this] { return stopping || (!outgoing.empty() && !broken); };
        const Clock::time_point until = next_wake();
        if (until == Clock::time_point::max())
            wake.wait(lock, ready);
        else
            wake.wait_until(lock, until, ready);
    }
}
