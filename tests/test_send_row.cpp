/*
 * Drives the main window's send line through its widgets and checks the bytes that reach the
 * device, the texts the window shows and the settings that outlive it. Cases that need a link take
 * a Linked pair, open it with connect_serial, press Send and collect the bytes with read_from();
 * the others work on a window with no link. A function whose name ends in _data gives the rows for
 * the function named without it. Before each row the base class makes a fresh folder, which holds
 * both the settings and the file to be sent.
 */
#include "app/paste_guard.h"
#include "app/search_row.h"
#include "app/send_row.h"
#include "app/serial_terminal.h"
#include "app/window_menus.h"
#include "logs/log_view.h"
#include "panels/connection_widget.h"
#include "panels/history_widget.h"
#include "session/terminal_session.h"
#include "test_support.h"
#include "window_links.h"

#include "link_peers.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

QString status_text(const SerialTerminal &window)
{
    return window.connection_widget->status_label->text();
}

// Returned as a temporary, since QSettings cannot be copied. The base class has pointed the user's
// settings path at the temporary folder by the time a case runs, so this must not be called before
// init().
QSettings settings_store()
{
    return QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
}

// The send line's context menu as the user opens it, its entries' texts.
QStringList send_line_menu(SerialTerminal &window)
{
    // The search below runs after sendEvent() has returned, so it relies on a menu that opens
    // without blocking.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window.input_box->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(window.input_box, &event);
    QStringList entries;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *menu = qobject_cast<QMenu *>(widget);
        if (!menu || !menu->isVisible())
            continue;
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                entries << action->text();
        menu->close();
    }
    return entries;
}

// Everything written to the device until `count` bytes have come.
QByteArray read_from(PseudoTerminal &peer, int count)
{
    QByteArray bytes;
    // Waits at most 2000 rounds of about a millisecond each and returns what has come when they
    // run out, so a failed comparison shows the short answer. qWait() keeps the event loop running
    // for the window meanwhile. The last read can bring more than `count` bytes.
    for (int round = 0; round < 2000 && bytes.size() < count; ++round) {
        bytes += peer.read_available(0);
        QTest::qWait(1);
    }
    return bytes;
}

} // namespace

// init() and cleanup() are inherited slots that Qt Test finds by name and runs around each data
// row, so one row's settings do not reach the next.
class SendRowTest : public SettingsFolderTest
{
    Q_OBJECT


    // A window with its link open to a pseudo-terminal.
    struct Linked
    {
        // Members are destroyed in reverse order: the pseudo-terminal goes first, while the window
        // is still there.
        SerialTerminal window{offline_update_options(), SerialTerminal::UpdateCheck::skipped};
        PseudoTerminal peer;
    };

private slots:
    void switches_start_off_in_preferences_and_the_send_lines_menu()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        for (QAction *action : {window.send_row->enter_sends_action, window.send_row->accept_compact_hex_action}) {
            QVERIFY(action->isCheckable());
            QVERIFY(!action->isChecked());
            QVERIFY(window.preference_switches.contains(action));
        }
        // The names are relied on: the dialog's boxes are looked up below as the action's object
        // name plus "_box".
        QCOMPARE(window.send_row->enter_sends_action->objectName(), QStringLiteral("enter_sends_action"));
        QCOMPARE(window.send_row->accept_compact_hex_action->objectName(), QStringLiteral("accept_compact_hex_action"));
        const QStringList entries = send_line_menu(window);
        QVERIFY2(entries.contains(QStringLiteral("Enter Sends")), qPrintable(entries.join(QLatin1Char('|'))));
        QVERIFY2(entries.contains(QStringLiteral("Accept Compact Hex")), qPrintable(entries.join(QLatin1Char('|'))));
        // "Preferences…" shows them as boxes that turn them.
        window.menus->preferences_action->trigger();
        auto *dialog = window.findChild<QDialog *>(QStringLiteral("preferences_dialog"));
        QVERIFY(dialog);
        for (QAction *action : {window.send_row->enter_sends_action, window.send_row->accept_compact_hex_action}) {
            auto *box = dialog->findChild<QCheckBox *>(action->objectName() + QStringLiteral("_box"));
            QVERIFY(box);
            QCOMPARE(box->text(), action->text());
            QVERIFY(!box->isChecked());
            box->click();
            QVERIFY(action->isChecked());
        }
        dialog->close();
        // The row is as it always was until it has something to say.
        QVERIFY(!window.send_row->status_label);
        // These labels stay null until there is a first text to show, which is why other cases
        // test the pointer before they read it.
        QVERIFY(!window.search_row->text_outcome_label);
        QVERIFY(!window.search_row->hex_outcome_label);
    }

    void switches_are_remembered_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("restored");
        for (const char *key : {"enter_sends", "accept_compact_hex"}) {
            QTest::addRow("%s on", key) << key << QVariant(QStringLiteral("true")) << true;
            QTest::addRow("%s off", key) << key << QVariant(QStringLiteral("false")) << false;
            // QVariant::toBool() makes true of any text but an empty one, "0" and "false", so this
            // row would come out on if a switch were restored by a bare toBool().
            QTest::addRow("%s garbage", key) << key << QVariant(QStringLiteral("yes please")) << false;
            QTest::addRow("%s a list", key) << key << QVariant(QStringList{"true"}) << false;
        }
    }
    void switches_are_remembered()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(bool, restored);
        settings_store().setValue(QStringLiteral("remembered/") + key, stored);
        const auto action_of = [&key](SerialTerminal &window) {
            return key == QLatin1String("enter_sends") ? window.send_row->enter_sends_action
                                                       : window.send_row->accept_compact_hex_action;
        };
        {
            // Gone before the second window is built, so the toggled state can reach that one only
            // through the settings.
            SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
            QCOMPARE(action_of(window)->isChecked(), restored);
            action_of(window)->toggle();
        }
        SerialTerminal again(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        QCOMPARE(action_of(again)->isChecked(), !restored);
        // For a stored "true" the first window starts on, is toggled off and leaves "false". For
        // "yes please" it starts off, is toggled on and leaves "true", so the unreadable value is
        // replaced.
        QCOMPARE(settings_store().value(QStringLiteral("remembered/") + key).toString(),
                 !restored ? QStringLiteral("true") : QStringLiteral("false"));
    }

    // Off, Return and Enter do nothing in the send line; on, each presses
    // Send. A press of Send that follows shows what went before it.
    void return_sends_only_with_enter_sends_data()
    {
        QTest::addColumn<bool>("enter_sends");
        QTest::addColumn<int>("key");
        QTest::addColumn<QByteArray>("written");
        // In the "off" rows AT does not leave: the second setText() replaces it before Send is
        // pressed. A key that did send would put AT in front of next.
        QTest::newRow("off: Return") << false << int(Qt::Key_Return) << QByteArray("next\r\n");
        QTest::newRow("off: Enter") << false << int(Qt::Key_Enter) << QByteArray("next\r\n");
        QTest::newRow("on: Return") << true << int(Qt::Key_Return) << QByteArray("AT\r\nnext\r\n");
        QTest::newRow("on: Enter") << true << int(Qt::Key_Enter) << QByteArray("AT\r\nnext\r\n");
    }
    void return_sends_only_with_enter_sends()
    {
        QFETCH(bool, enter_sends);
        QFETCH(int, key);
        QFETCH(QByteArray, written);
        Linked linked;
        SerialTerminal &window = linked.window;
        QVERIFY(connect_serial(window, linked.peer.slave_path));
        window.send_row->enter_sends_action->setChecked(enter_sends);
        window.line_ending_combo->setCurrentText(QStringLiteral("CRLF"));
        window.input_box->setText(QStringLiteral("AT"));
        QTest::keyClick(window.input_box, Qt::Key(key));
        window.input_box->setText(QStringLiteral("next"));
        window.send_button->click();
        QCOMPARE(read_from(linked.peer, written.size()), written);
        QCOMPARE(window.history_widget->get_messages(),
                 enter_sends ? QStringList({"AT", "next"}) : QStringList({"next"}));
    }

    void return_in_a_search_box_follows_enter_sends_data()
    {
        QTest::addColumn<bool>("enter_sends");
        QTest::addColumn<bool>("hex");
        for (bool on : {false, true})
            for (bool hex : {false, true})
                QTest::addRow("%s, %s log", on ? "on" : "off", hex ? "hex" : "text") << on << hex;
    }
    void return_in_a_search_box_follows_enter_sends()
    {
        QFETCH(bool, enter_sends);
        QFETCH(bool, hex);
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.send_row->enter_sends_action->setChecked(enter_sends);
        window.session->append({"needle\n", "hay\n", "needle\n"});
        QLineEdit *box = hex ? window.search_box_hex : window.search_box_text;
        LogView *log = hex ? window.hex_box : window.text_box;
        // 6E 65 are the codes of "ne", which stands once in each needle line and not in hay, so
        // both logs expect two matches. The tab checks that the bytes need not be parted by a
        // space.
        box->setText(hex ? QStringLiteral("6E\t65") : QStringLiteral("needle"));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(log->found_count(), enter_sends ? qint64(2) : qint64(0));
        QLabel *outcome = hex ? window.search_row->hex_outcome_label : window.search_row->text_outcome_label;
        QCOMPARE(outcome ? outcome->text() : QString(), enter_sends ? QStringLiteral("2 of 2") : QString());
    }

    void hex_forms_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("written");
        // An empty byte array stands for a refusal in hex_forms(). The other rows end in \r
        // because the line ending is CR; 48656C6C6F gives five bytes, 48 65 6C 6C 6F, which spell
        // Hello.
        QTest::newRow("off: run of digits refused") << false << "48656C6C6F" << QByteArray();
        QTest::newRow("off: commas refused") << false << "0x41,0x42" << QByteArray();
        QTest::newRow("off: colons refused") << false << "41:42" << QByteArray();
        QTest::newRow("off: spaced tokens as ever") << false << "0x41 42" << QByteArray("AB\r");
        QTest::newRow("on: run of digits") << true << "48656C6C6F" << QByteArray("Hello\r");
        QTest::newRow("on: commas") << true << "0x41,0x42" << QByteArray("AB\r");
        QTest::newRow("on: colons") << true << "41:42" << QByteArray("AB\r");
        // Three digits cannot be split into pairs, so the line is refused as a whole, even with
        // the switch on.
        QTest::newRow("on: odd run refused") << true << "414" << QByteArray();
    }
    void hex_forms()
    {
        QFETCH(bool, compact);
        QFETCH(QString, line);
        QFETCH(QByteArray, written);
        Linked linked;
        SerialTerminal &window = linked.window;
        QVERIFY(connect_serial(window, linked.peer.slave_path));
        window.send_row->accept_compact_hex_action->setChecked(compact);
        window.data_type_combo->setCurrentText(QStringLiteral("Hex"));
        window.line_ending_combo->setCurrentText(QStringLiteral("CR"));
        window.input_box->setText(line);
        window.send_button->click();
        QLabel *said = window.send_row->status_label;
        if (written.isEmpty()) {
            QVERIFY(said && said->isVisibleTo(&window));
            QCOMPARE(said->text(), QStringLiteral("Invalid hex input"));
            QCOMPARE(status_text(window), QStringLiteral("Status: Invalid hex input"));
            // Editing the line takes the word back.
            window.input_box->setText(line + QStringLiteral(" "));
            QVERIFY(!said->isVisibleTo(&window));
        } else {
            QVERIFY(!said || !said->isVisibleTo(&window));
        }
        // A press that sends takes it back too.
        window.input_box->setText(line);
        window.send_button->click();
        window.send_row->accept_compact_hex_action->setChecked(true);
        // With signals blocked the new text is not announced, so the edit cannot be what hides the
        // label; that is left to the press of Send.
        window.input_box->blockSignals(true);
        window.input_box->setText(QStringLiteral("2E"));
        window.input_box->blockSignals(false);
        window.send_button->click();
        QVERIFY(!said || !said->isVisibleTo(&window));
        window.input_box->setText(QStringLiteral("0x2E"));
        window.send_button->click();
        // Adds up all presses. A refused line sent nothing, so only the two full stops are
        // expected, .\r.\r in total. For AB\r the line went out twice, which gives AB\rAB\r.\r
        // here and a last .\r in the comparison: 8 + 2 = 10 bytes.
        written += written.isEmpty() ? QByteArray(".\r") : written + QByteArray(".\r");
        QCOMPARE(read_from(linked.peer, written.size() + 2), written + QByteArray(".\r"));
    }

    // Each pasted line goes out with the chosen line ending; the line shows
    // the breaks as marks.
    void pasted_lines_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("written");
        const QString lines = QStringLiteral("AT\r\nAT+GMR\nAT+CWLAP\n");
        const QString marked = QStringView(u"AT\u23CEAT+GMR\u23CEAT+CWLAP").toString();
        QTest::newRow("text, CRLF") << "Text" << "CRLF" << lines << marked << QByteArray("AT\r\nAT+GMR\r\nAT+CWLAP\r\n");
        QTest::newRow("text, CR") << "Text" << "CR" << lines << marked << QByteArray("AT\rAT+GMR\rAT+CWLAP\r");
        // With no line ending chosen the inner breaks still go out as LF, and nothing follows the
        // last line.
        QTest::newRow("text, no line end") << "Text" << "No Line End" << lines << marked
                                           << QByteArray("AT\nAT+GMR\nAT+CWLAP");
        QTest::newRow("hex, LF") << "Hex" << "LF" << "01 02\r\n0x03\r\n" << QStringView(u"01 02\u23CE0x03").toString()
                                 << QByteArray("\x01\x02\n\x03\n");
        // In hex the inner break adds no byte when there is no line ending, unlike in text: 01 02
        // and 03 go out as three bytes in a row.
        QTest::newRow("hex, no line end") << "Hex" << "No Line End" << "01 02\n03" << QStringView(u"01 02\u23CE03").toString()
                                          << QByteArray("\x01\x02\x03");
    }
    void pasted_lines()
    {
        QFETCH(QString, type);
        QFETCH(QString, ending);
        QFETCH(QString, pasted);
        QFETCH(QString, shown);
        QFETCH(QByteArray, written);
        Linked linked;
        SerialTerminal &window = linked.window;
        QVERIFY(connect_serial(window, linked.peer.slave_path));
        window.data_type_combo->setCurrentText(type);
        window.line_ending_combo->setCurrentText(ending);
        QGuiApplication::clipboard()->setText(pasted);
        // Takes the widget's own paste path; setText() is covered by
        // breaks_set_into_the_line_show_as_marks().
        QTest::keyClick(window.input_box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(window.input_box->text(), shown);
        window.send_button->click();
        QCOMPARE(read_from(linked.peer, written.size()), written);
        QCOMPARE(window.history_widget->get_messages(), QStringList{shown});
    }

    // Text put into the line by other ways than a paste shows its breaks too.
    void breaks_set_into_the_line_show_as_marks()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        // \r\n counts as one break: two breaks in, two marks out.
        window.input_box->setText(QStringLiteral("a\r\nb\nc"));
        QCOMPARE(window.input_box->text(), QStringView(u"a\u23CEb\u23CEc").toString());
    }

    // A file's "Sending …" text gives way to the link's state as soon as the
    // file has left, not seconds later.
    void sending_text_gives_way_once_sent()
    {
        const QString path = store->file_path(QStringLiteral("big.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray bytes(300000, 'x');
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        // Closed before sending, since bytes still in QFile's buffer would be missing from what
        // the session reads.
        file.close();
        Linked linked;
        SerialTerminal &window = linked.window;
        QVERIFY(connect_serial(window, linked.peer.slave_path));
        // Both spies are set up before send_file(), or signals sent during the call would be lost.
        QSignalSpy notices(window.session, &TerminalSession::passing_notice);
        QSignalSpy over(window.session, &TerminalSession::sending_over);
        window.session->send_file(path);
        QByteArray arrived;
        // The loop has to keep reading: a pseudo-terminal holds far less than 300000 bytes, and
        // the sender could not go on with it full. It ends once all bytes are in and sending_over
        // has come, or after 20000 rounds.
        for (int round = 0; round < 20000 && (arrived.size() < bytes.size() || over.isEmpty()); ++round) {
            arrived += linked.peer.read_available(0);
            QTest::qWait(1);
        }
        QCOMPARE(arrived.size(), bytes.size());
        QVERIFY(!over.isEmpty());
        // The signal carries the text of the last notice, which tells which notice is over;
        // other_notices_stay() passes the same text to end_notice() while another one is showing.
        QCOMPARE(over.last().at(0).toString(), QStringLiteral("Sending big.bin: 300000 bytes"));
        QVERIFY(!notices.isEmpty());
        QCOMPARE(notices.last().at(0).toString(), QStringLiteral("Sending big.bin: 300000 bytes"));
        // Compared at once, without waiting, so a notice that went away only after its few seconds
        // would fail here.
        QCOMPARE(status_text(window), QStringLiteral("Status: Connected to serial port"));
    }

    // Other passing notices keep their few seconds.
    void other_notices_stay()
    {
        SerialTerminal window(offline_update_options(), SerialTerminal::UpdateCheck::skipped);
        window.send_button->click();
        QCOMPARE(status_text(window), QStringLiteral("Status: Not connected: nothing sent"));
        // Ends a notice that is not the one on display, so the status must not change.
        window.connection_widget->end_notice(QStringLiteral("Sending big.bin: 300000 bytes"));
        QCOMPARE(status_text(window), QStringLiteral("Status: Not connected: nothing sent"));
    }
};

QTEST_MAIN(SendRowTest)
#include "test_send_row.moc"
