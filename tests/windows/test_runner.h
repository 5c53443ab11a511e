/*
 * Test bodies are stored by name and then run one after another in a single process. A failed
 * check throws a CheckFailed that carries the finished message, and the run loop catches it,
 * counts it and goes on to the next case. The printable overloads turn both sides of a failed
 * comparison into text for that message. Cases must be added before the run starts, since the loop
 * walks the same vector that add appends to.
 */
#pragma once

// A small runner for plain C++ tests, where no Qt Test is at hand: named
// cases (a table is one case per row, named "case(row)"), checks that stop
// the case and say what differed, and the closing line that CTest's logs and
// CI read.

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Not derived from std::exception, so the runner needs a separate handler for it, and a body that
// catches std::exception does not swallow a failed check.
struct CheckFailed
{
    std::string message;
};

// Bytes as a C string literal would show them.
inline std::string printable(const std::string &bytes)
{
    std::string shown = "\"";
    // Unsigned, so that byte 0xE9 compares as 233 and prints as \xE9; a negative char would be
    // widened to FFFFFFE9 by %X.
    for (unsigned char byte : bytes) {
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '"' || byte == '\\') {
            shown += '\\';
            shown += char(byte);
        } else if (byte < 0x20 || byte >= 0x7F) {
            // An escape takes four characters and the terminator, so eight are enough.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += char(byte);
        }
    }
    return shown + "\"";
}

inline std::string printable(const std::vector<std::string> &list)
{
    std::string shown = "{";
    for (size_t i = 0; i < list.size(); ++i)
        shown += (i ? ", " : "") + printable(list[i]);
    return shown + "}";
}

// Needs operator<< for T; a std::string or a list of them goes to the overloads above, which win
// over a template on an equal match.
template <typename T> std::string printable(const T &value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// The do/while makes the macro one statement, so it can stand before an else.
#define CHECK(condition)                                                                                          \
    do {                                                                                                          \
        if (!(condition))                                                                                         \
            throw CheckFailed{std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " #condition};           \
    } while (0)

#define CHECK_EQUAL(actual, expected)                                                                             \
    do {                                                                                                          \
        const auto &actual_value = (actual);                                                                      \
        const auto &expected_value = (expected);                                                                  \
        if (!(actual_value == expected_value))                                                                    \
            throw CheckFailed{std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " #actual "\n    got      " \
                              + printable(actual_value) + "\n    expected " + printable(expected_value)};           \
    } while (0)

class TestRunner
{
public:
    void add(std::string name, std::function<void()> body) { cases_.emplace_back(std::move(name), std::move(body)); }

    // Runs the cases whose name contains filter (all when empty); 0 when
    // every one passed.
    int run(const std::string &filter = {})
    {
        int passed = 0;
        int failed = 0;
        for (const auto &[name, body] : cases_) {
            if (!filter.empty() && name.find(filter) == std::string::npos)
                continue;
            try {
                body();
                ++passed;
                std::printf("PASS   : %s\n", name.c_str());
            } catch (const CheckFailed &failure) {
                ++failed;
                std::printf("FAIL!  : %s\n    %s\n", name.c_str(), failure.message.c_str());
            } catch (const std::exception &failure) {
                ++failed;
                std::printf("FAIL!  : %s\n    exception: %s\n", name.c_str(), failure.what());
            }
            // Flushed after each case, so that earlier results are not lost in the buffer if a
            // later case crashes the process.
            std::fflush(stdout);
        }
        std::printf("%d passed, %d failed\n", passed, failed);
        // A run in which nothing passed returns 1 too: a filter that matches no name gives 0
        // passed, 0 failed, and still counts as failure.
        return failed == 0 && passed > 0 ? 0 : 1;
    }

private:
    // Kept in the order added, which is the order run; equal names stay separate cases.
    std::vector<std::pair<std::string, std::function<void()>>> cases_;
};
