#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The IPv4 addresses of a host name or a dotted address. The system's name
// lookup cannot be interrupted, so it runs on a thread of its own that the
// caller can walk away from: abandon() ends a resolve at once and the lookup
// ends by itself, touching only a record it shares.
class NameLookup
{
public:
    // Addresses in network byte order; false with the system's text, or
    // when abandon() came first.
    bool resolve(const std::string &host, std::vector<std::uint32_t> *addresses, std::string *error);
    // Ends a resolve in progress and refuses every later one.
    void abandon();

    struct Record;

private:
    std::mutex results_mutex;
    std::shared_ptr<Record> running;
    bool lookup_abandoned = false;
};
