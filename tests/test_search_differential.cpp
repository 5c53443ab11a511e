// The search from the journal's bytes against the log's own search of its
// paragraphs, which stays the reference: random logs cut into chunks
// anywhere, with what the receive rule drops and letters beyond ASCII.

#include "journal/journal.h"
#include "logs/hex_log_layout.h"
#include "logs/journal_search.h"
#include "logs/log_search.h"
#include "logs/log_view.h"
#include "logs/stream_search.h"
#include "logs/text_log_layout.h"
#include "text/utf8_text.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Ranges = std::vector<std::pair<qint64, qint64>>;

// Pieces a log is made of: letters in both cases (some beyond ASCII, with
// the characters that fold onto ASCII letters or onto each other), breaks of
// every kind, a no-break space, bytes the receive rule drops (also between
// letters and between CR and LF) and hex digits.
const QByteArrayList pieces = {
    "a", "A", "b", "B", "ab", "AB", "k", "s", " ", " ", "0", "0a", "2C", ",", "ok", "\t",
    "\r", "\n", "\r\n", "\xE2\x80\xA9", "\xEF\xB7\x90",
    "\xC3\xBC", "\xC3\x9C", "\xC3\x9F", "\xE1\xBA\x9E", "\xE2\x84\xAA", "\xC5\xBF", "\xC2\xA0", "\xF0\x9F\x98\x80",
    "\xD0\xBF", "\xD0\x9F", "\xCF\x83", "\xCF\x82", "\xCE\xA3", "\xE2\x82\xAC", "\xD0\x9F\xE1\xBA\x9E", "\xE1\xBA\x9E\xE2\x82\xAC",
    "\xFF", "\xC3", "\xE2\x84", "\x80", "o\xFFk", "\r\xFF\n", "\r\xE2\x84\n", "\r\xC3\xBC\n",
};

// count is a number of pieces, not bytes. Pieces that are incomplete alone can join into whole
// characters: "\xC3" followed by "\x80" reads as one two-byte letter. The space stands in the list
// twice and so comes up twice as often as another piece.
QByteArray random_log(QRandomGenerator &random, int count)
{
    QByteArray log;
    for (int i = 0; i < count; ++i)
        log += pieces[int(random.bounded(pieces.size()))];
    return log;
}

// Cut anywhere: inside characters, between CR and LF, into empty chunks.
QByteArrayList cut(QRandomGenerator &random, const QByteArray &log, int longest)
{
    QByteArrayList chunks;
    // bounded leaves out its upper limit, so sizes run from 0 to longest itself. A size of 0 adds
    // an empty chunk and leaves at where it was; mid shortens the last chunk to what is left.
    // longest must be at least 1, or at would stay at 0 and the loop would not end.
    for (int at = 0; at < log.size();) {
        const int size = int(random.bounded(longest + 1));
        chunks << log.mid(at, size);
        at += size;
    }
    return chunks;
}

// What a search reports, in a form that both kinds can be brought to, so that they compare field
// by field. A match is a pair of positions in the whole layout, the second one just past its end;
// last is the index of the last paragraph with a match.
struct Outcome
{
    Ranges matches;
    qint64 last = -1;
    qint64 paragraphs = 0;
};

// The log's own search over a layout of the chunks, and the stream search
// of the same chunks, each as the matches a full scan draws.
Outcome reference(LogLayout &layout, const QString &term)
{
    LogSearch search;
    // The order matters: start sets the term, run scans, and only then do the ranges, the last
    // paragraph and the count stand for the whole log. The deadline that never expires keeps run
    // from stopping early for lack of time.
    search.start(layout, term);
    search.run(layout, QDeadlineTimer(QDeadlineTimer::Forever));
    return {search.ranges(layout, 0, layout.end_position()), search.last_paragraph(), layout.lines().count()};
}

// The search writes its results into found while it is fed, so the caller has to keep found alive
// as long as the search and may read it between chunks.
std::unique_ptr<StreamSearch> new_search(bool hex, const QString &term, SearchFindings &found)
{
    if (hex)
        return std::make_unique<HexStreamSearch>(term, found);
    return std::make_unique<TextStreamSearch>(term, found);
}

// The layout must hold the same chunks: it only turns a paragraph and an offset into a position in
// the log. With observed false nothing collects the matches, so outcome.matches stays empty and
// only last, paragraphs and found can be compared.
Outcome streamed(bool hex, const QByteArrayList &chunks, const LogLayout &layout, const QString &term, SearchFindings &found,
                 bool observed = true)
{
    const std::unique_ptr<StreamSearch> search = new_search(hex, term, found);
    Outcome outcome;
    if (observed)
        search->set_observer([&](qint64 paragraph, qint64 offset) {
        // A paragraph that starts at position 10 with a match at offset 4 gives, for a term of two
        // characters, the pair 14 and 16. This relies on a match being as long as its term, which
        // holds for pairs such as small and capital sharp s, one UTF-16 unit each.
        const qint64 start = layout.paragraph_start(paragraph) + offset;
        outcome.matches.emplace_back(start, start + term.size());
    });
    for (const QByteArray &chunk : chunks)
        search->feed_chunk(chunk.constData(), chunk.size());
    search->finish();
    outcome.last = found.last_found;
    // The stream search's number is expected to lie one below the layout's count of lines, so a
    // log without a break has to give 0 here and 1 there.
    outcome.paragraphs = search->paragraphs() + 1;
    return outcome;
}

// Unobserved, a scan may take shortcuts: after every chunk it has found the
// same last match and paragraphs as the observed scan, and the same resume
// points in the end.
void compare_with_unobserved(bool hex, const QByteArrayList &chunks, const QString &term)
{
    SearchFindings observed_found;
    SearchFindings unobserved_found;
    const std::unique_ptr<StreamSearch> observed = new_search(hex, term, observed_found);
    // An observer that does nothing is enough: that one is set is what makes this the observed
    // scan. Each search has findings of its own, so neither can cover up an error of the other.
    observed->set_observer([](qint64, qint64) {});
    const std::unique_ptr<StreamSearch> unobserved = new_search(hex, term, unobserved_found);
    for (int index = 0; index < chunks.size(); ++index) {
        const QByteArray &chunk = chunks[index];
        observed->feed_chunk(chunk.constData(), chunk.size());
        unobserved->feed_chunk(chunk.constData(), chunk.size());
        // Checked after each chunk and not only at the end, so that a failure names the first
        // chunk after which the two scans differ. A failing check leaves only this function; the
        // caller has to ask whether the test has failed.
        QVERIFY2(unobserved_found.last_found == observed_found.last_found && unobserved->paragraphs() == observed->paragraphs()
                     && unobserved_found.count == observed_found.count,
                 qPrintable(QStringLiteral("term \"%1\", chunk %2").arg(term).arg(index)));
    }
    QVERIFY(unobserved_found.resume_points == observed_found.resume_points);
}

// The chunks go in one by one, as the stream search gets them, so both sides meet the same
// characters and CR LF pairs cut in two.
void fill(LogLayout &layout, const QByteArrayList &chunks)
{
    for (const QByteArray &chunk : chunks)
        layout.append(chunk.constData(), chunk.size(), false);
}

std::unique_ptr<LogLayout> new_layout(bool hex)
{
    if (hex)
        return std::make_unique<HexLogLayout>();
    return std::make_unique<TextLogLayout>();
}

// "aa" and "bab" can begin again inside a match already begun. "K", "s" and the Kelvin sign meet
// characters that fold onto each other across the ASCII border. "a\nb" holds a break; what it
// should find is again whatever the reference says.
const QStringList text_terms = {
    QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("aa"), QStringLiteral("Ab b"), QStringLiteral("K"),
    QStringLiteral("s"), QStringLiteral("ok"), QStringLiteral(" "), QStringLiteral("a b"), QStringLiteral("0a"),
    QString::fromUtf8("\xC3\xBC"), QString::fromUtf8("a\xC3\x9C"), QString::fromUtf8("\xE2\x84\xAA"),
    QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("b\xC2\xA0"), QStringLiteral("bab"), QStringLiteral("a\nb"),
    QString::fromUtf8("\xD0\x9F"), QString::fromUtf8("\xCF\x83\xCF\x82"), QString::fromUtf8("\xC3\x9F"), QStringLiteral("k k"),
    QString::fromUtf8("\xD0\xBF a"), QStringLiteral("OK"), QString::fromUtf8("\xC3\xBC\xC3\xBC"),
    QString::fromUtf8("\xD0\xBF\xC3\x9F"), QString::fromUtf8("\xC3\x9F\xE2\x82\xAC"),
};
// The hex log shows a byte as two digits with a TAB before the next, so a term may begin or end
// inside a byte: "1\t62" is the second digit of 0x61, a TAB and 0x62, and is found where the log
// holds "ab".
const QStringList hex_terms = {
    QStringLiteral("0"), QStringLiteral("a"), QStringLiteral("2c"), QStringLiteral("61"), QStringLiteral("61\t6"),
    QStringLiteral("1\t62"), QStringLiteral("\t"), QStringLiteral("\t4"), QStringLiteral("0A\t"), QStringLiteral("61\t61\t61"),
    QStringLiteral("6"), QStringLiteral("616"), QStringLiteral("C3\tBC"), QStringLiteral("a "), QStringLiteral("D\tA"),
};

} // namespace

class SearchDifferentialTest : public QObject
{
    Q_OBJECT

private slots:
    void same_matches_as_the_paragraph_search_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<int>("longest_chunk");
        QTest::addColumn<int>("seed");
        for (int seed = 1; seed <= 12; ++seed) {
            for (const bool hex : {false, true}) {
                // With at most 3 bytes a chunk, the four-byte character among the pieces is cut
                // each time it occurs. The longest chunks leave a log of this size in few parts.
                // With 12 seeds and both layouts this makes 72 rows.
                for (const int longest : {3, 40, 5000}) {
                    const QByteArray name = QByteArray(hex ? "hex" : "text") + " seed " + QByteArray::number(seed)
                                            + " chunks up to " + QByteArray::number(longest);
                    QTest::newRow(name.constData()) << hex << longest << seed;
                }
            }
        }
    }

    void same_matches_as_the_paragraph_search()
    {
        QFETCH(bool, hex);
        QFETCH(int, longest_chunk);
        QFETCH(int, seed);
        // The seed leaves hex out, so the text and the hex row of the same numbers search the same
        // bytes in the same chunks. Seed 2 with chunks up to 40 gives 2040; no two pairs in the
        // table share a value.
        QRandomGenerator random(quint32(seed * 1000 + longest_chunk));
        const QByteArray log = random_log(random, 3000);
        const QByteArrayList chunks = cut(random, log, longest_chunk);
        const std::unique_ptr<LogLayout> layout = new_layout(hex);
        fill(*layout, chunks);
        for (const QString &term : hex ? hex_terms : text_terms) {
            SearchFindings found;
            const Outcome expected = reference(*layout, term);
            const Outcome got = streamed(hex, chunks, *layout, term, found);
            QVERIFY2(got.matches == expected.matches, qPrintable(term));
            QCOMPARE(found.count, qint64(expected.matches.size()));
            QCOMPARE(got.last, expected.last);
            QCOMPARE(got.paragraphs, expected.paragraphs);
            SearchFindings unobserved;
            // Run without an observer this scan collects no matches, so only its last paragraph
            // and its count are held against the reference.
            QCOMPARE(streamed(hex, chunks, *layout, term, unobserved, false).last, expected.last);
            QCOMPARE(unobserved.count, qint64(expected.matches.size()));
            compare_with_unobserved(hex, chunks, term);
            // A failed check inside compare_with_unobserved returns only from that helper. Without
            // this test the loop would go on to the next term.
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Paragraphs longer than a stride get resume points: drawing any part
    // of them finds what a scan from their start finds.
    void long_paragraphs_draw_from_resume_points_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("term");
        QTest::addColumn<int>("longest_chunk");
        QTest::newRow("text, a term on every other place") << false << QStringLiteral("aa") << 7000;
        QTest::newRow("text, a term across chunks") << false << QStringLiteral("ab a") << 9;
        // The literal is in two parts because "a" is a hex digit too: written as one, the escape
        // before it would swallow the letter.
        QTest::newRow("text, beyond ASCII") << false << QString::fromUtf8("\xC3\xBC" "a") << 70000;
        QTest::newRow("hex, half bytes") << true << QStringLiteral("1") << 90000;
        QTest::newRow("hex, bytes and TABs") << true << QStringLiteral("61\t61") << 90000;
    }

    void long_paragraphs_draw_from_resume_points()
    {
        QFETCH(bool, hex);
        QFETCH(QString, term);
        QFETCH(int, longest_chunk);
        QRandomGenerator random(7);
        QByteArray log;
        // About one byte in five is "b"; the second draw happens only for the others, so the
        // two-byte letter comes about 320 times in 200,000 and the rest is "a".
        for (int i = 0; i < 200'000; ++i)
            log += random.bounded(5) == 0 ? "b" : random.bounded(500) == 0 ? "\xC3\xBC" : "a";
        // A second long paragraph repeats the first 90,000 bytes, so resume points are also needed
        // in a paragraph that does not start at position 0.
        log += "\n" + log.left(90'000) + " ";
        const QByteArrayList chunks = cut(random, log, longest_chunk);
        const std::unique_ptr<LogLayout> layout = new_layout(hex);
        fill(*layout, chunks);
        SearchFindings found;
        const Outcome expected = reference(*layout, term);
        const Outcome got = streamed(hex, chunks, *layout, term, found);
        QVERIFY(got.matches == expected.matches);
        // Without resume points the comparisons below could pass and yet show nothing about
        // drawing from them.
        QVERIFY(!found.resume_points.empty());

        LogSearch drawn;
        drawn.start_elsewhere(*layout, term);
        // found is given away here, so what is checked about it has to be checked above.
        drawn.take(std::move(found), true);
        LogSearch whole;
        whole.start(*layout, term);
        whole.run(*layout, QDeadlineTimer(QDeadlineTimer::Forever));
        const qint64 end = layout->end_position();
        for (int i = 0; i < 60; ++i) {
            // begin lies before the end of the log, and stop at most 299 positions on, held to the
            // end. The two may be equal, so empty parts are asked for as well.
            const qint64 begin = qint64(random.bounded(int(end)));
            const qint64 stop = std::min(end, begin + qint64(random.bounded(300)));
            QVERIFY(drawn.ranges(*layout, begin, stop) == whole.ranges(*layout, begin, stop));
        }
    }

    // A log of megabytes is searched on a thread: the window goes on, shows
    // the matches as the slice search shows them, and hears when it ends.
    void a_large_log_is_searched_on_a_thread_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("term");
        QTest::newRow("text") << false << QStringLiteral("A b");
        QTest::newRow("text beyond ASCII") << false << QString::fromUtf8("\xC3\x9C");
        QTest::newRow("hex") << true << QStringLiteral("62\t");
    }

    void a_large_log_is_searched_on_a_thread()
    {
        QFETCH(bool, hex);
        QFETCH(QString, term);
        QTemporaryDir folder;
        auto journal = std::make_shared<Journal>(folder.path());
        const LogView::Kind kind = hex ? LogView::Kind::hex : LogView::Kind::text;
        // Both views get the same chunks, but only this one has a journal. The other searches its
        // own text, and its count and colours are the expected ones.
        LogView backed(kind);
        backed.set_journal(journal);
        LogView in_memory(kind);
        QRandomGenerator random(11);
        const QByteArrayList chunks = cut(random, random_log(random, 1'500'000), 3000);
        for (const QByteArray &chunk : chunks) {
            journal->append(chunk, 0);
            for (LogView *log : {&backed, &in_memory})
                log->append_chunks({chunk}, false);
        }
        journal->flush();
        const qint64 expected = in_memory.highlight_occurrences(term);
        // The spy is there before the search starts, so the signal cannot be missed. start_search
        // returning false means that the search goes on after the call.
        QSignalSpy finished(&backed, &LogView::search_finished);
        QVERIFY(!backed.start_search(term));
        QVERIFY(backed.search_running());
        QVERIFY(finished.wait());
        QCOMPARE(finished.at(0).at(0).toLongLong(), expected);
        QVERIFY(!backed.search_running());
        // Looks at every 997th position instead of at each one. The backgrounds have to agree
        // there as well, since an equal count could still belong to matches in other places.
        for (qint64 position = 0; position < backed.end_position(); position += 997)
            QCOMPARE(backed.background_at(position), in_memory.background_at(position));
    }

    // What the link wrote and the link's events lie among the received
    // chunks in the journal: a log that does not show them is still
    // searched straight from the journal and finds what it shows.
    void notes_between_chunks_leave_the_journal_search_whole()
    {
        QTemporaryDir folder;
        Journal journal(folder.path());
        TextLogLayout layout;
        journal.append_note(RecordKind::event, "Connected to here", 0);
        // The second "abc" is split between two chunks with a sent note between them in the
        // journal. The layout gets the chunks alone, as a log that does not show the notes.
        for (const QByteArray &chunk : {QByteArray("abc\n"), QByteArray("x ab"), QByteArray("c\n")}) {
            journal.append(chunk, 0);
            journal.append_note(RecordKind::sent, "abc\r\n", 0);
            layout.append(chunk.constData(), chunk.size(), false);
        }
        const JournalSearch::SearchMaker make_search = [&layout](SearchFindings &findings) {
            return layout.stream_search(QStringLiteral("abc"), findings);
        };
        SearchFindings found;
        QVERIFY(JournalSearch::search_now(journal, make_search, {0, journal.chunk_count(), layout.lines().count()}, found));
        // The received text is "abc" and "x abc", so the last match is in paragraph 1. Had the
        // sent notes been searched as well, their own breaks and matches would have moved it
        // further down.
        QCOMPARE(found.last_found, qint64(1));
    }

    // Clearing the log or closing the window stops a search at once; no
    // thread outlives the log.
    void a_search_stops_with_clear_and_with_the_log()
    {
        QTemporaryDir folder;
        auto journal = std::make_shared<Journal>(folder.path());
        auto log = std::make_unique<LogView>(LogView::Kind::text);
        log->set_journal(journal);
        // 19 bytes repeated 4000 times make 76,000, and a hundred such chunks 7.6 million, enough
        // for start_search to leave the work to the background, which the checks below require.
        const QByteArray chunk = QByteArray("0123456789,needle\r\n").repeated(4000);
        for (int i = 0; i < 100; ++i) {
            journal->append(chunk, 0);
            log->append_chunks({chunk}, false);
        }
        QSignalSpy finished(log.get(), &LogView::search_finished);
        QVERIFY(!log->start_search(QStringLiteral("needle")));
        log->clear();
        QVERIFY(!log->search_running());
        QCOMPARE(log->last_found_paragraph(), qint64(-1));
        // The cleared log is filled again so that a second search is running when the view is
        // destroyed.
        for (int i = 0; i < 100; ++i) {
            journal->append(chunk, 0);
            log->append_chunks({chunk}, false);
        }
        QVERIFY(!log->start_search(QStringLiteral("needle")));
        log.reset();
        // Neither search may report an end: the first was stopped by clear, the second by the
        // destruction of the view. The spy outlives the view and can still be asked.
        QCOMPARE(finished.count(), 0);
    }
};

QTEST_MAIN(SearchDifferentialTest)
#include "test_search_differential.moc"
