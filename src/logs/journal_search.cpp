/*
 * Runs a StreamSearch over a range of journal chunks, on a worker thread or at once in the caller,
 * with scan() doing the work for both. The thread's findings gather in `own`, which it alone
 * touches once it runs, and move into `shared` under the lock. take() empties `shared` from the
 * other side.
 */
#include "logs/journal_search.h"

#include "journal/chunk_source.h"
#include "logs/stream_search.h"

namespace {

// Findings go to the window every so many bytes searched: often enough to
// show progress, seldom enough to cost nothing.
constexpr qint64 hand_on_bytes = 16 * 1024 * 1024;

} // namespace

JournalSearch::JournalSearch(std::shared_ptr<const ChunkSource> source, const SearchMaker &make_search, Range range)
    : search(make_search(own))
{
    // Started in the body, when every member the thread uses is already built.
    worker = std::thread([this, source = std::move(source), range] {
        const bool whole = scan(*source, *search, range, cancelled, [this] {
            std::lock_guard<std::mutex> guard(lock);
            shared.merge(std::move(own));
        });
        // The last findings and `over` change under one lock, so a take() that returns true has
        // also moved the last of them.
        std::lock_guard<std::mutex> guard(lock);
        shared.merge(std::move(own));
        succeeded_all = whole;
        over = true;
    });
}

JournalSearch::~JournalSearch()
{
    // Set before the wait, so that the thread stops after the record in hand.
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

bool JournalSearch::search_now(const ChunkSource &source, const SearchMaker &make_search, Range range, SearchFindings &into)
{
    const std::unique_ptr<StreamSearch> search = make_search(into);
    // Nothing sets this flag, and findings go straight into the caller's object, so the hand-on
    // step is empty.
    const std::atomic<bool> never{false};
    return scan(source, *search, range, never, [] {});
}

bool JournalSearch::scan(const ChunkSource &source, StreamSearch &search, Range range, const std::atomic<bool> &cancelled,
                         const std::function<void()> &hand_on)
{
    qint64 visited = 0;
    qint64 unreported = 0;
    // Every record counts towards the range; the log shows received data
    // only (a log that shows notes is not searched here).
    source.read_records(range.first_chunk, range.end_chunk, [&](const ChunkRecord &record) {
        ++visited;
        if (record.kind != RecordKind::received)
            return !cancelled.load(std::memory_order_relaxed);
        search.feed_chunk(record.data, record.size);
        unreported += record.size;
        if (unreported >= hand_on_bytes) {
            unreported = 0;
            hand_on();
        }
        return !cancelled.load(std::memory_order_relaxed);
    });
    // A read that stopped early has visited too few records. paragraphs() must be one below the
    // log's count: an empty range with one paragraph needs 0.
    if (visited != range.end_chunk - range.first_chunk || search.paragraphs() + 1 != range.paragraphs)
        return false;
    search.finish();
    return true;
}
