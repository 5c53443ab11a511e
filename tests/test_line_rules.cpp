// The text log's rules: which lines they match, the colour those lines are
// drawn in (read from the window's pixels), what the rules do once for each
// line, the editor that refuses an expression that does not compile, and the
// settings store that keeps them.

#include "app/line_rule_store.h"
#include "app/macro_bar.h"
#include "app/rule_runner.h"
#include "app/rules_dialog.h"
#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "logs/log_view.h"
#include "logs/model/line_rules.h"
#include "panels/connection_widget.h"
#include "panels/macros_widget.h"
#include "session/terminal_session.h"

#include "link_peers.h"
#include "test_support.h"
#include "window_links.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// Checks the rules at three depths: the compiled matcher alone against a slow reference, the
// editor and the stored settings in a window with no device, and whole windows fed bytes through a
// pseudo-terminal. In the last kind, bytes written to the device pass through the session to the
// log, and the outcome is read back as pixels, signals, files or bytes returned to the device.
// Every test row gets its own temporary settings store, made before any window exists, because
// windows read their rules from it as they are built. Bytes and actions arrive through the event
// loop, so the tests wait for a mark line or a signal count before they look. The metatype lets a
// whole list of rules be a column of test data.
Q_DECLARE_METATYPE(QVector<LineRule>)

namespace {

// Written as 0xRRGGBB with no alpha, the form line_shows turns into an opaque QColor.
constexpr quint32 yellow = 0xFFFF00;
constexpr quint32 cyan = 0x00FFFF;

// The action and argument keep LineRule's defaults, so such a rule adds nothing to a verdict's
// acting list.
LineRule coloured_rule(const QString &expression, quint32 colour)
{
    LineRule rule;
    rule.expression = expression;
    rule.coloured = true;
    rule.colour = colour;
    return rule;
}

// Leaves the colour flag alone; with RuleAction::none it gives a bare expression that neither
// colours nor acts.
LineRule acting_rule(const QString &expression, RuleAction action, const QString &argument = QString())
{
    LineRule rule;
    rule.expression = expression;
    rule.action = action;
    rule.argument = argument;
    return rule;
}

// What the rules decide for a line, worked out one rule at a time.
LineRules::Verdict verdict_one_by_one(const QVector<LineRule> &rules, const QString &line)
{
    LineRules::Verdict verdict;
    for (int index = 0; index < rules.size(); ++index) {
        if (!QRegularExpression(rules.at(index).expression).match(line).hasMatch())
            continue;
        // The first matching rule with a colour wins and later ones leave it: "ERROR temp=40"
        // matches a yellow rule and then a cyan one, and comes out yellow.
        if (rules.at(index).coloured && !verdict.colour)
            verdict.colour = rules.at(index).colour;
        // Every matching rule with an action is listed, not just the first, by its index in the
        // rule list and in rising order.
        if (rules.at(index).action != RuleAction::none)
            verdict.acting.append(index);
    }
    return verdict;
}

QSettings settings_store()
{
    // Has to name the same store the windows use, since tests write entries here that a window
    // then reads. QSettings cannot be copied, so it is built directly in the caller's object.
    return QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
}

// Whether the log draws `colour` anywhere on the first line of paragraph
// `paragraph`, across the whole width of its view, once scrolled to it.
bool line_shows(LogView *log, qint64 paragraph, quint32 colour)
{
    log->set_cursor_position(log->paragraph_start(paragraph));
    // Layout goes on while the event loop turns, so this wait has to come before the caret's
    // rectangle is asked for.
    if (!QTest::qWaitFor([log] { return log->layout_complete(); }))
        return false;
    log->repaint();
    const QImage drawn = log->viewport()->grab().toImage();
    // Taken after the scrolling, so that it agrees with the grabbed image; its height bounds the
    // rows searched to one drawn line, even where the paragraph wraps.
    const QRect caret = log->cursor_rect(log->paragraph_start(paragraph));
    // This constructor ignores the alpha bits and makes the colour opaque, as the comparison with
    // the grabbed pixels needs.
    const QColor wanted{QRgb(colour)};
    // Clamped to the image, because a caret partly outside the view would otherwise ask for pixels
    // that do not exist.
    for (int y = std::max(0, caret.top()); y <= std::min(drawn.height() - 1, caret.bottom()); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            // One exact pixel is enough. Blended shades at the edges of letters do not count.
            if (drawn.pixelColor(x, y) == wanted)
                return true;
        }
    }
    return false;
}

// The paragraphs of the text log that hold `text`, in order.
QList<qint64> paragraphs_holding(LogView *log, const QString &text)
{
    // A substring search: "ERROR 3" is also found in "ERROR 30" and "ERROR 300". Callers either
    // insist on a single hit or take the first.
    QList<qint64> found;
    for (qint64 paragraph = 0; paragraph < log->paragraph_count(); ++paragraph) {
        if (log->paragraph_text(paragraph).contains(text))
            found.append(paragraph);
    }
    return found;
}

// A window with its text log in front, on a serial link to a device.
struct Bench
{
    Bench() : window(offline_update_options(), SerialTerminal::UpdateCheck::skipped)
    {
        window.show();
    }
    bool open()
    {
        // The window has to be on screen before its pixels mean anything. The link is made only
        // after that, and a test must call this before it sends.
        return QTest::qWaitForWindowExposed(&window) && connect_serial(window, device.slave_path);
    }
    // The device sends `bytes`, and then a line it ends on, which the log
    // shows once it has shown everything before it.
    bool send_and_settle(const QByteArray &bytes)
    {
        // The number makes each mark new: without it the second call would find the first call's
        // mark in the log and return at once. The mark passes through the rules like any other
        // line, so no test's expression should match it.
        const QByteArray end_mark = "settled " + QByteArray::number(++settles);
        if (!device.write_all(bytes + end_mark + "\r\n"))
            return false;
        // Text can be in the log before it is laid out, so both conditions have to hold in the
        // same check.
        return QTest::qWaitFor([&] {
            return window.text_box->to_plain_text().contains(QString::fromLatin1(end_mark))
                   && window.text_box->layout_complete();
        });
    }
    // Whatever the rules queued has run.
    static void let_actions_run()
    {
        // One turn may handle an event that queues another, so several turns are taken. It does
        // not wait for events still to come, so it suits actions that are already queued.
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
    }

    // Members go in reverse order, so the device is closed before the window is destroyed.
    SerialTerminal window;
    PseudoTerminal device;
    int settles = 0;
};

} // namespace

// Each slot is a test, and one ending in _data supplies its rows. Qt Test calls init before and
// cleanup after every row, so rows share no settings.
class LineRulesTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TemporarySettingsStore> store;

private slots:
    void init()
    {
        // Comes before the test body, so that a window built there finds an empty store.
        store = std::make_unique<TemporarySettingsStore>();
        QVERIFY(store->is_valid());
    }
    // Runs once the test function has returned, when its local windows are gone and have nothing
    // more to write.
    void cleanup() { store.reset(); }

    void rules_decide_as_each_one_alone_data()
    {
        QTest::addColumn<QVector<LineRule>>("rules");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("matched");

        // The third rule carries its own (?i). "Link FAILED" must match through it, while "error"
        // must not match ERROR, so the option may not leak into the other rules.
        const QVector<LineRule> usual{coloured_rule("ERROR", yellow), coloured_rule("^OK$", cyan),
                                      acting_rule("(?i)fail", RuleAction::beep), coloured_rule("temp=\\d+", cyan)};
        QTest::newRow("a word anywhere") << usual << "boot: ERROR 5" << true;
        QTest::newRow("no rule matches") << usual << "123,456,789" << false;
        QTest::newRow("anchored at both ends") << usual << "OK" << true;
        QTest::newRow("anchored, with more after it") << usual << "OK then" << false;
        QTest::newRow("letter case ignored within its own rule") << usual << "Link FAILED" << true;
        QTest::newRow("letter case kept by the others") << usual << "error" << false;
        QTest::newRow("the first colour of two matching rules") << usual << "ERROR temp=40" << true;
        QTest::newRow("an empty line") << usual << "" << false;

        // Expressions that cannot stand as one alternative among others.
        const QVector<LineRule> apart{coloured_rule("(\\w)\\1", yellow), coloured_rule("(a)(b)", cyan),
                                      acting_rule("\\Qa.b", RuleAction::beep), coloured_rule("(?x) x y # a comment", cyan),
                                      coloured_rule("(?|(c)|(d))\\1", yellow), acting_rule("(?<n>z)", RuleAction::beep),
                                      acting_rule("(?<n>q)", RuleAction::beep), coloured_rule("(e)?(?(1)f|g)", cyan)};
        // The doubled l satisfies (\w)\1; "helo" has no doubled letter. The back reference has to
        // count groups within its own expression only.
        QTest::newRow("a back reference") << apart << "hello" << true;
        QTest::newRow("a back reference that fails") << apart << "helo" << false;
        // \Q without \E quotes everything to the end of the pattern, so anything joined on after
        // it would be taken as literal text too.
        QTest::newRow("quoted to the end") << apart << "xa.b" << true;
        QTest::newRow("quoted, as no expression") << apart << "xaxb" << false;
        // In extended mode the blanks are ignored and # starts a comment that runs on, so this
        // rule is just "xy"; an alternative joined on the same line would vanish into the comment.
        QTest::newRow("an extended-mode comment") << apart << "xy" << true;
        // Both branches of (?|...) capture into group 1, so \1 is the d just matched. Groups from
        // earlier expressions would shift that number.
        QTest::newRow("groups whose numbers restart") << apart << "dd" << true;
        // Two rules may each have a group called n, although one expression with the name twice
        // does not compile. Here the verdict lists index 6 alone.
        QTest::newRow("a group's name twice") << apart << "q" << true;
        // Still a match: (a)(b) finds "ab" and gives cyan, though the quoted "a.b" is not there.
        QTest::newRow("nothing of them") << apart << "ab." << true;
        // With e captured the condition asks for f, which follows. In "eh" the h is not f, and
        // without the e a g would be needed, so nothing matches.
        QTest::newRow("a condition on a group") << apart << "ef" << true;
        QTest::newRow("a condition on a group that fails") << apart << "eh" << false;

        // The second field has to be a three-digit number starting with 5: 512 passes, 412 does
        // not.
        const QVector<LineRule> one{acting_rule("^\\d+,5\\d\\d,", RuleAction::show_in_status)};
        QTest::newRow("a single rule") << one << "12,512,7" << true;
        QTest::newRow("a single rule that fails") << one << "12,412,7" << false;
    }

    void rules_decide_as_each_one_alone()
    {
        QFETCH(QVector<LineRule>, rules);
        QFETCH(QString, line);
        QFETCH(bool, matched);

        const LineRules compiled(rules);
        LineRules::Verdict verdict;
        QCOMPARE(compiled.match(line, verdict), matched);
        // The expected colour and indexes come from running each expression separately, so a row
        // only has to state whether anything matches.
        const LineRules::Verdict expected = verdict_one_by_one(rules, line);
        QCOMPARE(verdict.colour, expected.colour);
        QCOMPARE(QList<int>(verdict.acting.begin(), verdict.acting.end()), QList<int>(expected.acting.begin(), expected.acting.end()));
    }

    void a_bad_expression_is_refused_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::newRow("a group not closed") << "(ERROR";
        QTest::newRow("a class not closed") << "[a-";
        QTest::newRow("a range backwards") << "[z-a]";
        QTest::newRow("repeat of nothing") << "*x";
        QTest::newRow("a count backwards") << "a{3,1}";
        QTest::newRow("a backslash at the end") << "ab\\";
        QTest::newRow("a name twice") << "(?<n>a)(?<n>b)";
    }

    void a_bad_expression_is_refused()
    {
        QFETCH(QString, expression);
        // Qt's own wording is asked for here rather than written out, so the test holds whatever
        // text the library gives.
        const QString reason = QRegularExpression(expression).errorString();
        QVERIFY(!QRegularExpression(expression).isValid());

        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        const QVector<LineRule> before{coloured_rule("ERROR", yellow)};
        // An empty string means the rules were accepted; otherwise the result is the reason for
        // refusing them.
        QCOMPARE(window.rule_runner->set_rules(before), QString());

        // Straight to the rules: refused with Qt's reason, nothing changed.
        QCOMPARE(window.rule_runner->set_rules({coloured_rule("WARN", cyan), coloured_rule(expression, yellow)}), reason);
        // The valid WARN rule before the bad one was not taken either: a list is accepted whole or
        // not at all.
        QCOMPARE(window.rule_runner->rules(), before);

        // Through the editor: OK leaves it open, saying why.
        window.menus->rules_action->trigger();
        auto *dialog = window.findChild<RulesDialog *>(QStringLiteral("rules_dialog"));
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        dialog->add_button->click();
        QTableWidget *table = dialog->rules_table;
        // One row for the rule already in force and one just added.
        QCOMPARE(table->rowCount(), 2);
        // Changing the text is enough for the label to report the problem, before OK is pressed.
        // The label counts rules from 1, so table row 1 is "Rule 2".
        table->item(1, 0)->setText(expression);
        QCOMPARE(dialog->problem_label->text(), QStringLiteral("Rule 2 refused: %1").arg(reason));
        dialog->buttons->button(QDialogButtonBox::Ok)->click();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->problem_label->text(), QStringLiteral("Rule 2 refused: %1").arg(reason));
        QCOMPARE(window.rule_runner->rules(), before);
        // The refused list must reach neither the running rules nor the settings.
        QCOMPARE(line_rule_store::read(), before);
        dialog->reject();
    }

    void the_editor_puts_rules_in_force()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QVERIFY(window.rule_runner->rules().isEmpty());
        window.menus->rules_action->trigger();
        auto *dialog = window.findChild<RulesDialog *>(QStringLiteral("rules_dialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Rules"));
        QTableWidget *table = dialog->rules_table;
        QCOMPARE(table->rowCount(), 0);
        QStringList headers;
        for (int column = 0; column < table->columnCount(); ++column)
            headers << table->horizontalHeaderItem(column)->text();
        QCOMPARE(headers, (QStringList{"Expression", "Colour", "Action", "Argument"}));

        dialog->add_button->click();
        // Only the text is set here, yet the row is expected back as a yellow rule with no action:
        // those are a new row's defaults.
        table->item(0, 0)->setText(QStringLiteral("ERROR"));
        dialog->add_button->click();
        table->item(1, 0)->setText(QStringLiteral("^boot"));
        // The expression is a plain table item, while colour, action and argument are widgets set
        // into the cells, so they are fetched with cellWidget and cast.
        auto *colour = qobject_cast<QComboBox *>(table->cellWidget(1, 1));
        colour->setCurrentText(QStringLiteral("None"));
        auto *action = qobject_cast<QComboBox *>(table->cellWidget(1, 2));
        QStringList actions;
        for (int index = 0; index < action->count(); ++index)
            actions << action->itemText(index);
        // Fixes the wording and order of the choices as well as their number.
        QCOMPARE(actions, (QStringList{"None", "Show in Status Line", "Beep", "Stop Capture", "Start Capture", "Run Macro",
                                       "Stop Sequence"}));
        action->setCurrentText(QStringLiteral("Run Macro"));
        // A macro has to be named.
        QCOMPARE(dialog->problem_label->text(), QStringLiteral("Rule 2 refused: Run Macro needs a macro name"));
        // Naming the macro clears the refusal straight away; the rule is checked again as the
        // argument changes.
        qobject_cast<QLineEdit *>(table->cellWidget(1, 3))->setText(QStringLiteral("reset"));
        QCOMPARE(dialog->problem_label->text(), QString());
        // The second goes first.
        table->setCurrentCell(1, 0);
        // Order matters because the first matching colour wins. Moving row 1 up puts "^boot" ahead
        // of "ERROR" in the expected list.
        dialog->up_button->click();
        // A row left empty is no rule.
        dialog->add_button->click();
        // Three rows are in the table now, and the blank one must not cause a refusal or turn into
        // a rule that matches everything.
        dialog->buttons->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!dialog->isVisible());

        const QVector<LineRule> expected{acting_rule("^boot", RuleAction::run_macro, "reset"), coloured_rule("ERROR", yellow)};
        QCOMPARE(window.rule_runner->rules(), expected);
        QCOMPARE(line_rule_store::read(), expected);

        // Shown again as kept; the first one removed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Posted deferred deletes have been delivered by now, so a closed dialog waiting for
        // deletion is not found again under the same name.
        window.menus->rules_action->trigger();
        dialog = window.findChild<RulesDialog *>(QStringLiteral("rules_dialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->edited_rules(), expected);
        dialog->rules_table->setCurrentCell(0, 0);
        dialog->remove_button->click();
        dialog->buttons->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(window.rule_runner->rules(), QVector<LineRule>{coloured_rule("ERROR", yellow)});
    }

    void rules_colour_the_right_lines_data()
    {
        QTest::addColumn<QString>("decoration");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QStringList>("coloured");
        QTest::addColumn<QStringList>("plain");

        // One line holds both words, so a rule for ERROR must colour it and still leave "WARN two"
        // alone.
        const QByteArray lines = "alpha\r\nERROR one\r\nbeta\r\nWARN two\r\nan ERROR and a WARN\r\ngamma\r\n";
        QTest::newRow("plain lines") << "" << lines << QStringList{"ERROR one", "an ERROR"}
                                     << QStringList{"alpha", "beta", "WARN two", "gamma"};
        // A received value of just "ER" tells the test to send the line in two halves.
        QTest::newRow("a line split across chunks") << "" << QByteArray("ER")
                                                    << QStringList{"ERROR split"} << QStringList{};
        QTest::newRow("with receive times, anchored at the line's start")
            << "receive times" << QByteArray("ERROR first\r\nnot an ERROR\r\n") << QStringList{"ERROR first"}
            << QStringList{"not an ERROR"};
        QTest::newRow("escape sequences left out")
            << "escape sequences" << QByteArray("\x1b[31mERROR\x1b[0m red\r\n\x1b[1mbold\x1b[0m\r\n")
            << QStringList{"ERROR red"} << QStringList{"bold"};
    }

    void rules_colour_the_right_lines()
    {
        QFETCH(QString, decoration);
        QFETCH(QByteArray, received);
        QFETCH(QStringList, coloured);
        QFETCH(QStringList, plain);

        Bench bench;
        QVERIFY(bench.open());
        SerialTerminal &window = bench.window;
        // Both options are set in every row, on or off, so a row depends on no default.
        window.menus->receive_times_action->setChecked(decoration == "receive times");
        window.menus->escape_sequences_action->setChecked(decoration == "escape sequences");
        // Before the rules: left as it was.
        QVERIFY(bench.send_and_settle("ERROR before the rules\r\n"));
        // With receive times shown, ^ has to mean the start of what the device sent and not of the
        // time before it. "not an ERROR" stays plain, which shows that the anchor still counts.
        QVERIFY(window.rule_runner->set_rules({coloured_rule(decoration == "receive times" ? "^ERROR" : "ERROR", yellow)})
                    .isEmpty());
        if (received == "ER") {
            QVERIFY(bench.device.write_all("ER"));
            // The rest is held back until "ER" is on screen, so the rule meets a line that was
            // incomplete when first shown.
            QTRY_VERIFY(window.text_box->to_plain_text().endsWith(QStringLiteral("ER")));
            received = "ROR split\r\n";
        }
        QVERIFY(bench.send_and_settle(received));

        LogView *log = window.text_box;
        const QList<qint64> before = paragraphs_holding(log, QStringLiteral("ERROR before the rules"));
        QCOMPARE(before.size(), 1);
        // Setting rules does not reach back: this line holds ERROR but came in before the rule.
        QVERIFY(!line_shows(log, before.first(), yellow));
        for (const QString &text : coloured) {
            const QList<qint64> found = paragraphs_holding(log, text);
            // Exactly one hit is required, so that the pixels examined belong to the line meant.
            QVERIFY2(found.size() == 1, qPrintable(text));
            QVERIFY2(line_shows(log, found.first(), yellow), qPrintable(text));
        }
        for (const QString &text : plain) {
            const QList<qint64> found = paragraphs_holding(log, text);
            QVERIFY2(found.size() == 1, qPrintable(text));
            QVERIFY2(!line_shows(log, found.first(), yellow), qPrintable(text));
        }
        // Only drawn: the text, a copy of it and a search see what came.
        log->select_all();
        QVERIFY(log->selected_text().contains(QStringLiteral("ERROR")));
        // Matters for the row with escape sequences in its bytes: they must not turn up in
        // selected text.
        QVERIFY(!log->selected_text().contains(QStringLiteral("\x1b")));
    }

    void what_was_sent_is_no_received_line()
    {
        Bench bench;
        QVERIFY(bench.open());
        SerialTerminal &window = bench.window;
        // Puts sent data into the log as well, which is what the rules must then pass over.
        window.menus->sent_data_action->setChecked(true);
        QVERIFY(window.rule_runner->set_rules({coloured_rule("ERROR", yellow)}).isEmpty());
        // A line the device has not ended yet ends where the note begins.
        QVERIFY(bench.device.write_all("ERROR unended"));
        QTRY_VERIFY(window.text_box->to_plain_text().endsWith(QStringLiteral("ERROR unended")));
        QVERIFY(window.session->send("ERROR sent\r\n"));
        QTRY_VERIFY(window.text_box->to_plain_text().contains(QStringLiteral("ERROR sent")));
        // Sends only the mark, which waits until both lines above are laid out.
        QVERIFY(bench.send_and_settle(""));
        LogView *log = window.text_box;
        // The device never ended this line, yet it is coloured: the note about sent data ended it.
        QVERIFY(line_shows(log, paragraphs_holding(log, QStringLiteral("ERROR unended")).value(0), yellow));
        // Matches the same expression, but it came from this side of the link.
        QVERIFY(!line_shows(log, paragraphs_holding(log, QStringLiteral("ERROR sent")).value(0), yellow));
    }

    void lines_read_back_keep_their_colour()
    {
        Bench bench;
        LogView *log = bench.window.text_box;
        // Blocks of a few lines, few of them kept: most are read back.
        log->set_block_limits(64, 4, 2);
        QVERIFY(bench.open());
        QVERIFY(bench.window.rule_runner->set_rules({coloured_rule("^ERROR", yellow), coloured_rule("^WARN", cyan)}).isEmpty());
        QByteArray lines;
        // The lines go in threes: remainder 0 is ERROR and yellow, 1 is WARN and cyan, 2 is info
        // and matches no rule.
        for (int n = 0; n < 400; ++n)
            lines += (n % 3 == 0 ? "ERROR " : n % 3 == 1 ? "WARN " : "info ") + QByteArray::number(n) + "\r\n";
        QVERIFY(bench.send_and_settle(lines));
        // Rules changed meanwhile change nothing already shown.
        QVERIFY(bench.window.rule_runner->set_rules({coloured_rule("^info", yellow)}).isEmpty());
        const auto check = [&](int n) {
            const QString text = QString::fromLatin1((n % 3 == 0 ? "ERROR " : n % 3 == 1 ? "WARN " : "info ")) + QString::number(n);
            // The lines rise in number, so the first hit is the exact one: "ERROR 3" comes before
            // "ERROR 30". A line no longer in the log gives -1 and fails the check.
            const qint64 paragraph = paragraphs_holding(log, text).value(0, -1);
            if (paragraph < 0)
                return false;
            return line_shows(log, paragraph, yellow) == (n % 3 == 0) && line_shows(log, paragraph, cyan) == (n % 3 == 1);
        };
        // Jumps from near the start back to 0, then to the middle and the end, so the view has to
        // fetch lines in both directions.
        for (int n : {3, 4, 5, 0, 1, 200, 201, 202, 397, 398, 399})
            QVERIFY2(check(n), qPrintable(QString::number(n)));

        // Built again from the journal, as when it lets go of its oldest
        // chunks: the same colours, by the rules of the time.
        log->drop_chunks_before(log->first_chunk() + 30);
        QTRY_VERIFY(!log->rebuilding());
        // Starts at 30, as lines with lower numbers may have gone with the dropped chunks.
        for (int n : {30, 31, 32, 200, 201, 202, 399})
            QVERIFY2(check(n), qPrintable(QString::number(n)));
    }

    void actions_run_once_per_match_data()
    {
        // The action travels as an int and is cast back in the test, so the enum needs no metatype
        // of its own.
        QTest::addColumn<int>("action");
        QTest::newRow("show in the status line") << int(RuleAction::show_in_status);
        QTest::newRow("beep") << int(RuleAction::beep);
        QTest::newRow("stop the capture") << int(RuleAction::stop_capture);
        QTest::newRow("start the capture") << int(RuleAction::start_capture);
        QTest::newRow("run a macro") << int(RuleAction::run_macro);
        QTest::newRow("stop a sequence") << int(RuleAction::stop_sequence);
    }

    void actions_run_once_per_match()
    {
        QFETCH(int, action);
        const RuleAction chosen = RuleAction(action);
        Bench bench;
        QVERIFY(bench.open());
        SerialTerminal &window = bench.window;
        RuleRunner *runner = window.rule_runner;
        const QString capture_path = store->file_path(QStringLiteral("captured.bin"));
        // Something has to be running for the rule to stop. It is started before the spies exist,
        // so the signal counted later is the stop itself.
        if (chosen == RuleAction::stop_capture)
            QCOMPARE(window.session->start_capture(store->file_path(QStringLiteral("running.bin")), CaptureFormat::raw), QString());
        const QString argument = chosen == RuleAction::start_capture ? capture_path
                                 : chosen == RuleAction::run_macro  ? QStringLiteral("reset")
                                                                    : QString();
        // The second rule matches "ALARM" with a colour only. It must add nothing to the count of
        // actions, even on lines that both rules match.
        QVERIFY(runner->set_rules({acting_rule("^ALARM \\d+$", chosen, argument), coloured_rule("ALARM", yellow)}).isEmpty());

        // The spies have to be in place before any bytes are sent, or early signals would be
        // missed.
        QSignalSpy acted(runner, &RuleRunner::rule_acted);
        QSignalSpy macros(runner, &RuleRunner::run_macro_requested);
        QSignalSpy sequences(runner, &RuleRunner::stop_sequence_requested);
        QSignalSpy captures(window.session, &TerminalSession::capture_changed);
        QVERIFY(bench.send_and_settle("ALARM 1\r\nno alarm\r\nALARM 2 later\r\nALARM 3\r\n"));
        QTRY_COMPARE(acted.count(), 2);
        QVERIFY(bench.send_and_settle("ALARM 4\r\n"));
        QTRY_COMPARE(acted.count(), 3);
        // Built again from the journal: matched again, acted on no more.
        window.text_box->drop_chunks_before(window.text_box->first_chunk() + 1);
        QTRY_VERIFY(!window.text_box->rebuilding());
        QVERIFY(bench.send_and_settle("still no alarm\r\n"));
        Bench::let_actions_run();
        // Compared without a further wait, after the queue has been run, so that a fourth action
        // caused by the rebuild would show.
        QCOMPARE(acted.count(), 3);
        // The signal carries the rule's expression first and the matched line second.
        QCOMPARE(acted.at(0).at(1).toString(), QStringLiteral("ALARM 1"));
        QCOMPARE(acted.at(1).at(1).toString(), QStringLiteral("ALARM 3"));
        QCOMPARE(acted.at(2).at(1).toString(), QStringLiteral("ALARM 4"));
        for (const QList<QVariant> &call : acted)
            QCOMPARE(call.at(0).toString(), QStringLiteral("^ALARM \\d+$"));

        switch (chosen) {
        case RuleAction::show_in_status:
            // The last line it matched, until the notice passes.
            QVERIFY(window.connection_widget->status_label->text().startsWith(QStringLiteral("Status: ALARM 4")));
            break;
        case RuleAction::stop_capture:
            QVERIFY(!window.session->capture());
            // The rule matched three times, but only the first found a capture to stop.
            QCOMPARE(captures.count(), 1);
            break;
        case RuleAction::start_capture:
            QVERIFY(window.session->capture());
            QCOMPARE(window.session->capture()->path(), capture_path);
            // Later matches leave the running capture as it is, so it changes once and not three
            // times.
            QCOMPARE(captures.count(), 1);
            break;
        case RuleAction::run_macro:
            QCOMPARE(macros.count(), 3);
            for (const QList<QVariant> &call : macros)
                QCOMPARE(call.at(0).toString(), QStringLiteral("reset"));
            break;
        case RuleAction::stop_sequence:
            QCOMPARE(sequences.count(), 3);
            break;
        // Beep leaves nothing more to look at here; the counts of rule_acted above cover it.
        default:
            break;
        }
        if (chosen != RuleAction::run_macro)
            QCOMPARE(macros.count(), 0);
        if (chosen != RuleAction::stop_sequence)
            QCOMPARE(sequences.count(), 0);
        if (chosen == RuleAction::start_capture) {
            // From the batch after the first match on.
            window.session->stop_capture();
            // Opened only after the capture has been stopped, so that its file is complete.
            QFile file(capture_path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray captured = file.readAll();
            QVERIFY(captured.contains("still no alarm\r\n"));
            QVERIFY(!captured.contains("ALARM 1\r\n"));
        }
    }

    void a_rule_runs_the_macro_it_names()
    {
        Bench bench;
        QVERIFY(bench.open());
        SerialTerminal &window = bench.window;
        Macro reset;
        reset.name = QStringLiteral("reset");
        reset.data = QStringLiteral("AT+RST");
        reset.line_ending = QStringLiteral("CRLF");
        window.macro_bar->macros_widget->add_macro(reset);
        // A rule may name a macro that does not exist: it is accepted when set, and a match on it
        // sends nothing.
        QVERIFY(window.rule_runner->set_rules({acting_rule("^HANG$", RuleAction::run_macro, "reset"),
                                               acting_rule("^NOTHING$", RuleAction::run_macro, "no such macro")})
                    .isEmpty());
        QVERIFY(bench.send_and_settle("NOTHING\r\nHANG\r\n"));
        QByteArray sent;
        // The expression is evaluated again on each try and adds what has arrived, so a reply
        // split over several reads is still recognised.
        QTRY_VERIFY((sent += bench.device.read_available(10)).contains("AT+RST\r\n"));
        QVERIFY(bench.send_and_settle("HANG\r\n"));
        // The bytes from the first HANG are still in the buffer, so two is the total for both
        // lines; a macro sent by the NOTHING rule would have raised it.
        QTRY_VERIFY((sent += bench.device.read_available(10)).count("AT+RST\r\n") == 2);
    }

    void a_fresh_store_has_no_rules()
    {
        {
            // The inner scope destroys the window first, so anything it writes on closing is
            // already in the store when that is examined.
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            QVERIFY(window.rule_runner->rules().isEmpty());
        }
        // Nothing written for the rules by a window that changed none.
        QVERIFY(!settings_store().childGroups().contains(QStringLiteral("rules")));
    }

    void rules_are_kept_in_the_store()
    {
        // Between them the rules cover a colour, an action with an argument and an action without
        // one.
        const QVector<LineRule> rules{coloured_rule("ERROR", yellow), acting_rule("^boot", RuleAction::start_capture, "/tmp/x.bin"),
                                      acting_rule("done$", RuleAction::stop_sequence)};
        {
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            QCOMPARE(window.rule_runner->set_rules(rules), QString());
        }
        // A second window built after the first is gone can know the rules only from the store.
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QCOMPARE(window.rule_runner->rules(), rules);
        // Fewer rules leave none of the old ones behind.
        QCOMPARE(window.rule_runner->set_rules({rules.at(2)}), QString());
        // Read straight from the store, past the window's own copy, so entries left over from the
        // longer list would show.
        QCOMPARE(line_rule_store::read(), QVector<LineRule>{rules.at(2)});
    }

    void garbage_in_the_store_is_read_safely_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QVector<LineRule>>("expected");

        // The stored form is a size and entries numbered from 1. A size that is negative or no
        // number means no rules, even where an entry exists.
        QTest::newRow("a negative size") << QVariantMap{{"size", -5}, {"1/expression", "ERROR"}} << QVector<LineRule>{};
        QTest::newRow("a size that is no number") << QVariantMap{{"size", "many"}, {"1/expression", "ERROR"}} << QVector<LineRule>{};
        QTest::newRow("a size far beyond the entries")
            << QVariantMap{{"size", 100000000}, {"1/expression", "ERROR"}, {"1/colour", "#ffff00"}}
            << QVector<LineRule>{coloured_rule("ERROR", yellow)};
        // Entry 1 does not compile and entry 2 is missing, yet entry 3 is kept: a bad entry is
        // passed over and does not end the reading.
        QTest::newRow("an expression that does not compile, and one missing")
            << QVariantMap{{"size", 3}, {"1/expression", "(ERROR"}, {"3/expression", "WARN"}}
            << QVector<LineRule>{acting_rule("WARN", RuleAction::none)};
        // An unreadable colour or action costs the rule only that part. Colour names are accepted
        // as well as #rrggbb, and the number 42 is read as the text "42".
        QTest::newRow("a colour that is none, an action that is not known")
            << QVariantMap{{"size", 2}, {"1/expression", "a"}, {"1/colour", "not a colour"}, {"1/action", "explode"},
                           {"2/expression", "b"}, {"2/colour", "cyan"}, {"2/action", "beep"}, {"2/argument", 42}}
            << QVector<LineRule>{acting_rule("a", RuleAction::none), [] {
                   // Built by hand because neither helper makes a rule that both colours and acts.
                   LineRule rule = coloured_rule("b", cyan);
                   rule.action = RuleAction::beep;
                   rule.argument = QStringLiteral("42");
                   return rule;
               }()};
    }

    void garbage_in_the_store_is_read_safely()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QVector<LineRule>, expected);
        {
            QSettings settings = settings_store();
            // The row's keys are relative, so "1/expression" is stored as "rules/1/expression".
            for (auto entry = stored.cbegin(); entry != stored.cend(); ++entry)
                settings.setValue(QStringLiteral("rules/") + entry.key(), entry.value());
            // Written out, and the object closed with its scope, before the window opens the
            // settings itself.
            settings.sync();
        }
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QCOMPARE(window.rule_runner->rules(), expected);
    }
};

// Makes the application object that widgets need and runs the slots. The generated moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(LineRulesTest)
#include "test_line_rules.moc"
