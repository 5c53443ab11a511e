#pragma once

#include "logs/search_term.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ChunkSource;
class StreamSearch;

// A search of a log straight from the session journal's bytes, on a thread
// of its own: the log's chunks first .. end - 1, which make `paragraphs`
// paragraphs. The thread is joined when the object goes, at once: it stops
// between two chunks.
class JournalSearch
{
public:
    struct Range
    {
        qint64 first_chunk = 0;
        qint64 end_chunk = 0;
        qint64 paragraphs = 1;
    };

    // Makes the log's kind of search for the term, finding into `findings`.
    using SearchMaker = std::function<std::unique_ptr<StreamSearch>(SearchFindings &findings)>;

    // The thread holds the source until it ends.
    JournalSearch(std::shared_ptr<const ChunkSource> source, const SearchMaker &make_search, Range range);
    ~JournalSearch();
    JournalSearch(const JournalSearch &) = delete;
    JournalSearch &operator=(const JournalSearch &) = delete;

    // Moves what was found since the last call into `into`; true once the
    // search is over.
    bool take(SearchFindings &into);
    // Waits until the search is over.
    void wait();
    // Over, and the chunks made the paragraphs the log has: what it found
    // is what a search of the log finds.
    bool succeeded() const;

    // The same search here and now, for a log small enough to search at
    // once; false if the chunks did not make the log's paragraphs.
    static bool search_now(const ChunkSource &source, const SearchMaker &make_search, Range range, SearchFindings &into);

private:
    // Searches the chunks, handing findings on every so often; false if
    // cancelled or the chunks did not make the paragraphs.
    static bool scan(const ChunkSource &source, StreamSearch &search, Range range, const std::atomic<bool> &cancelled,
                     const std::function<void()> &hand_on);

    mutable std::mutex lock;
    SearchFindings shared;
    // What the thread finds before handing it on.
    SearchFindings own;
    std::unique_ptr<StreamSearch> search;
    bool over = false;
    bool succeeded_all = false;
    std::atomic<bool> cancelled{false};
    std::thread worker;
};
