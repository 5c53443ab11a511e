// The log's search from the session journal: the bytes it shows, searched
// off the GUI thread, found where the log's own search finds them.

#include "journal/chunk_source.h"
#include "logs/journal_search.h"
#include "logs/log_layout.h"
#include "logs/log_search.h"
#include "logs/log_view.h"
#include "logs/match_stepper.h"
#include "logs/stream_search.h"

namespace {

// A log up to this size is searched at once, well within a GUI task's time
// even for text that is all decoding.
constexpr qint64 search_at_once_bytes = 1024 * 1024;
// How often a running search's findings are shown.
constexpr int findings_interval_ms = 10;

} // namespace

bool LogView::search_journal(const QString &term, bool &done)
{
    if (term.isEmpty() || !journal_of_session || next_chunk_number < 0 || end_position() == 0)
        return false;
    // The log must show the journal's chunks from its first shown one on.
    if (layout->first_chunk() != first_shown_chunk || journal_of_session->first_kept_chunk() > first_shown_chunk)
        return false;
    // Receive times and notes are the log's own text, not the journal's
    // bytes: the log searches what it shows.
    if (layout->decorated_from(first_shown_chunk))
        return false;
    JournalSearch::Range range;
    range.first_chunk = first_shown_chunk;
    range.end_chunk = next_chunk_number;
    range.paragraphs = layout->lines().count();
    const JournalSearch::SearchMaker make_search = [this, term](SearchFindings &findings) {
        return layout->stream_search(term, findings);
    };
    search->start_elsewhere(*layout, term);
    viewport()->update();
    const qint64 bytes = journal_of_session->chunk_start_byte(range.end_chunk) - first_shown_byte;
    if (bytes <= search_at_once_bytes) {
        SearchFindings found;
        if (!JournalSearch::search_now(*journal_of_session, make_search, range, found))
            return false;
        search->take(std::move(found), true);
        done = true;
        return true;
    }
    journal_search = std::make_unique<JournalSearch>(journal_of_session, make_search, range);
    search_timer.start(findings_interval_ms);
    done = false;
    return true;
}

void LogView::take_journal_findings(bool announce)
{
    SearchFindings found;
    const bool over = journal_search->take(found);
    if (over && !journal_search->succeeded()) {
        // The journal did not hold what the log shows (chunks released
        // meanwhile): the log searches what it holds.
        const QString term = search->searched_term();
        journal_search.reset();
        search->start(*layout, term);
        search_timer.start(0);
        return;
    }
    const qint64 searched_before = search->searched_paragraphs();
    search->take(std::move(found), over);
    // Drawn again only when the search went through a paragraph on screen:
    // a repaint of lines of random characters is not free, and the search's
    // thread needs the processor more.
    const qint64 searched_after = search->searched_paragraphs();
    const qint64 value = scroll_offset() - document_margin;
    const qint64 first_line = layout->line_at_y(value);
    const qint64 last_line = std::min(layout->lines().total_lines() - 1, layout->line_at_y(value + viewport()->height()));
    if (over
        || (first_line <= last_line && searched_before <= layout->lines().paragraph_at_line(last_line)
            && searched_after > layout->lines().paragraph_at_line(first_line)))
        viewport()->update();
    if (!over) {
        search_timer.start(findings_interval_ms);
        return;
    }
    journal_search.reset();
    if (announce)
        emit search_finished(search->last_paragraph());
}

void LogView::set_up_stepping()
{
    stepper = std::make_unique<MatchStepper>();
    step_timer.setSingleShot(true);
    step_timer.setInterval(0);
    connect(&step_timer, &QTimer::timeout, this, &LogView::step_slice);
}

qint64 LogView::found_count() const
{
    return search->found_count();
}

qint64 LogView::shown_match_number() const
{
    return stepper->shown_number();
}

void LogView::step_match(bool forward)
{
    if (search->running() || search->found_count() == 0 || refilling())
        return;
    // The last match is the one shown after a search. Before the first
    // step, one past it stands where the search ended: a step on finds the
    // first match, and a step back the last one exactly, however long its
    // paragraph, and then the one before it.
    step_back_again = false;
    if (!stepper->has_shown()) {
        stepper->show(search->searched_end(), search->found_count() + 1);
        step_back_again = !forward;
    }
    stepper->start(forward);
    step_slice();
}

void LogView::step_slice()
{
    // A new task: nothing read before is held any more.
    layout->trim_cache();
    if (!stepper->run(*layout, *search, QDeadlineTimer(slice_milliseconds))) {
        step_timer.start();
        return;
    }
    if (stepper->shown_number() < 1 || stepper->shown_number() > search->found_count())
        return;
    if (step_back_again) {
        step_back_again = false;
        stepper->start(false);
        step_slice();
        return;
    }
    const qint64 start = stepper->shown_start();
    const qint64 end = start + search->searched_term().size();
    select(start, end);
    // The match's end, then its start: a match wrapped over two lines shows whole.
    scroll_to_position(end);
    scroll_to_position(start);
    viewport()->update();
    emit match_shown(stepper->shown_number(), search->found_count());
}

// ---- search -------------------------------------------------------------------

qint64 LogView::highlight_occurrences(const QString &term)
{
    if (!start_search(term) && journal_search) {
        journal_search->wait();
        take_journal_findings(false);
    }
    search->run(*layout, QDeadlineTimer(QDeadlineTimer::Forever));
    search_timer.stop();
    viewport()->update();
    return search->last_paragraph();
}

bool LogView::start_search(const QString &term)
{
    layout->reset_colours();
    journal_search.reset();
    search_timer.stop();
    stepper->forget();
    step_timer.stop();
    bool done = false;
    if (search_journal(term, done))
        return done;
    search->start(*layout, term);
    viewport()->update();
    if (search->run(*layout, QDeadlineTimer(slice_milliseconds)))
        return true;
    search_timer.start(0);
    return false;
}

bool LogView::search_running() const
{
    return search->running();
}

qint64 LogView::last_found_paragraph() const
{
    return search->last_paragraph();
}

qint64 LogView::last_found_position() const
{
    const qint64 paragraph = search->last_paragraph();
    if (paragraph < 0)
        return -1;
    const qint64 start = paragraph_start(paragraph);
    const qint64 end = paragraph + 1 < paragraph_count() ? paragraph_start(paragraph + 1) - 1 : end_position();
    // From the paragraph's end back, over ever more of it: a megabyte line
    // is scanned only as far back as its last occurrence, and never more
    // than a few milliseconds' worth on the window's thread; an occurrence
    // further back stands for the paragraph's start.
    constexpr qint64 farthest_reach = 256 * 1024;
    for (qint64 reach = 4096; reach <= farthest_reach; reach *= 2) {
        const qint64 begin = std::max(start, end - reach);
        const std::vector<LogSearch::Range> found = search->ranges(*layout, begin, end);
        if (!found.empty())
            return found.back().first;
        if (begin == start)
            break;
    }
    return start;
}
