#include "logs/journal_search.h"

#include "journal/journal.h"
#include "logs/stream_search.h"

namespace {

// Findings go to the window every so many bytes searched: often enough to
// show progress, seldom enough to cost nothing.
constexpr qint64 hand_on_bytes = 16 * 1024 * 1024;

std::unique_ptr<StreamSearch> make_search(bool hex, const QString &term, SearchFindings &findings)
{
    if (hex)
        return std::make_unique<HexStreamSearch>(term, findings);
    return std::make_unique<TextStreamSearch>(term, findings);
}

} // namespace

JournalSearch::JournalSearch(const Journal &journal, bool hex, const QString &term, Range range)
    : search(make_search(hex, term, own))
{
    worker = std::thread([this, &journal, range] {
        const bool whole = scan(journal, *search, range, cancelled, [this] {
            std::lock_guard<std::mutex> guard(lock);
            shared.merge(std::move(own));
        });
        std::lock_guard<std::mutex> guard(lock);
        shared.merge(std::move(own));
        succeeded_all = whole;
        over = true;
    });
}

JournalSearch::~JournalSearch()
{
    cancelled = true;
    wait();
}

void JournalSearch::wait()
{
    if (worker.joinable())
        worker.join();
}

bool JournalSearch::take(SearchFindings &into)
{
    std::lock_guard<std::mutex> guard(lock);
    into.merge(std::move(shared));
    return over;
}

bool JournalSearch::succeeded() const
{
    std::lock_guard<std::mutex> guard(lock);
    return over && succeeded_all;
}

bool JournalSearch::search_now(const Journal &journal, bool hex, const QString &term, Range range, SearchFindings &into)
{
    const std::unique_ptr<StreamSearch> search = make_search(hex, term, into);
    const std::atomic<bool> never{false};
    return scan(journal, *search, range, never, [] {});
}

bool JournalSearch::scan(const Journal &journal, StreamSearch &search, Range range, const std::atomic<bool> &cancelled,
                         const std::function<void()> &hand_on)
{
    qint64 visited = 0;
    qint64 unreported = 0;
    journal.read_chunks(range.first_chunk, range.end_chunk, [&](qint64, const char *data, qint64 size, qint64) {
        search.feed_chunk(data, size);
        ++visited;
        unreported += size;
        if (unreported >= hand_on_bytes) {
            unreported = 0;
            hand_on();
        }
        return !cancelled.load(std::memory_order_relaxed);
    });
    if (visited != range.end_chunk - range.first_chunk || search.paragraphs() + 1 != range.paragraphs)
        return false;
    search.finish();
    return true;
}
