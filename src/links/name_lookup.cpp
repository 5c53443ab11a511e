/*
 * Turns a host name into IPv4 addresses while letting another thread end the wait at once. A
 * dotted address is converted on the spot; anything else goes to a detached thread that runs
 * getaddrinfo, and resolve sleeps on a shared record until that thread reports or abandon marks
 * the record. results_mutex guards which record is current, and the record's own mutex guards its
 * outcome. The thread holds its own reference to the record, so a lookup that outlasts resolve
 * touches nothing of the NameLookup object.
 */
#include "links/name_lookup.h"
#include "links/system_error.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

std::string cancelled_text()
{
#ifdef _WIN32
    return system_text(ERROR_OPERATION_ABORTED);
#else
    return system_text(ECANCELED);
#endif
}

std::string lookup_failure_text(int status, int system_error)
{
#ifdef _WIN32
    (void)system_error;
    return system_text(static_cast<unsigned long>(status)); // getaddrinfo answers with a Winsock code
#else
    return status == EAI_SYSTEM ? system_text(system_error) : std::string(::gai_strerror(status));
#endif
}

} // namespace

struct NameLookup::Record
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    int status = 0;
    int system_error = 0;
    std::vector<std::uint32_t> addresses;
};

bool NameLookup::resolve(const std::string &host, std::vector<std::uint32_t> *addresses, std::string *error)
{
    in_addr numeric{};
    if (host.find('\0') == std::string::npos && ::inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
        addresses->push_back(numeric.s_addr);
        return true;
    }
    auto record = std::make_shared<Record>();
    {
        std::lock_guard<std::mutex> lock(results_mutex);
        // Tested under the same lock that publishes the record: an abandon either came earlier and
        // is seen here, or comes later and finds the record in running. With two separate locks a
        // cancel could fall between the steps and resolve would wait out the whole lookup.
        if (lookup_abandoned) {
            set_error(error, cancelled_text());
            return false;
        }
        running = record;
    }
    try {
        std::thread([record, host] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo *found = nullptr;
            const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
            // Saved at once, because the allocations and freeaddrinfo below may change errno; it
            // matters only when status is EAI_SYSTEM.
            const int system_error = errno;
            std::vector<std::uint32_t> resolved;
            for (addrinfo *entry = status == 0 ? found : nullptr; entry; entry = entry->ai_next) {
                sockaddr_in address{};
                std::memcpy(&address, entry->ai_addr, std::min<size_t>(sizeof address, entry->ai_addrlen));
                resolved.push_back(address.sin_addr.s_addr);
            }
            if (found)
                ::freeaddrinfo(found);
            std::lock_guard<std::mutex> lock(record->mutex);
            record->status = status;
            record->system_error = system_error;
            record->addresses = std::move(resolved);
            record->done = true;
            record->finished.notify_all();
        }).detach();
    } catch (const std::system_error &failure) {
        set_error(error, failure.code().message());
        return false;
    }
    std::unique_lock<std::mutex> lock(record->mutex);
    record->finished.wait(lock, [&record] { return record->done || record->abandoned; });
    // Tests done, not abandoned: a lookup that finished before the waiter woke still counts, even
    // if an abandon came too.
    if (!record->done) {
        set_error(error, cancelled_text());
        return false;
    }
    if (record->status != 0) {
        set_error(error, lookup_failure_text(record->status, record->system_error));
        return false;
    }
    *addresses = record->addresses;
    return true;
}

void NameLookup::abandon()
{
    std::shared_ptr<Record> record;
    {
        std::lock_guard<std::mutex> lock(results_mutex);
        lookup_abandoned = true;
        record = running;
    }
    if (record) {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->abandoned = true;
        record->finished.notify_all();
    }
}
