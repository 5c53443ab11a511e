#include "panels/history_widget.h"
#include "test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Every test case works on a settings store of its own in a fresh temporary
// folder; the user's real settings are never opened.
class HistoryTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporarySettingsStore> store;
    int restarts = 0;

    static QString store_file()
    {
        return QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal")).fileName();
    }

    // Stands for the program ending and starting again. Qt keeps the last
    // state of a settings file in memory and reuses it while the file looks
    // unchanged; giving the file another modification time makes the next
    // start read what is really on disk, as a new process would.
    void restart()
    {
        QFile file(store_file());
        if (!file.exists())
            return;
        QVERIFY(file.open(QIODevice::ReadWrite));
        ++restarts;
        QVERIFY(file.setFileTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addSecs(restarts),
                                 QFileDevice::FileModificationTime));
    }

    static QStringList rows(const HistoryWidget &history)
    {
        QStringList texts;
        for (int row = 0; row < history.history_list->count(); ++row)
            texts << history.history_list->item(row)->text();
        return texts;
    }

    // What other software might have left under the key.
    static void store_value(const QVariant &value)
    {
        QSettings settings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
        settings.setValue(QStringLiteral("history"), value);
        settings.sync();
    }

    // What the file on disk holds now, read through a copy: a settings
    // object on the store's own path would share the panel's in-memory
    // state instead of reading the disk.
    QVariant on_disk_history() const
    {
        const QString copy = store->file_path(QStringLiteral("copy.conf"));
        QFile::remove(copy);
        if (!QFile::copy(store_file(), copy))
            return QStringLiteral("<no file>");
        return QSettings(copy, QSettings::IniFormat).value(QStringLiteral("history"));
    }

    static QByteArray stored_bytes()
    {
        QFile file(store_file());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

private slots:
    void init()
    {
        store = std::make_unique<TemporarySettingsStore>();
        QVERIFY(store->is_valid());
        QVERIFY(store_file().startsWith(store->path()));
    }

    void cleanup()
    {
        store.reset();
    }

    void first_start_is_empty()
    {
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QCOMPARE(history.get_messages(), QStringList());
        QCOMPARE(history.history_list->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(history.history_list->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(history.clear_button->text(), QStringLiteral("Clear History"));
    }

    void texts_survive_a_restart_data()
    {
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("commas") << QStringList{"a,b", "1, 2, 3", ","} << QStringList{"a,b", "1, 2, 3", ","};
        QTest::newRow("quotes and backslashes") << QStringList{"say \"hi\"", "'single'", "C:\\dir\\", "\\\""}
                                                << QStringList{"say \"hi\"", "'single'", "C:\\dir\\", "\\\""};
        QTest::newRow("letters outside ASCII") << QStringList{"é", "Grüße", "日本語", "😀"}
                                               << QStringList{"é", "Grüße", "日本語", "😀"};
        QTest::newRow("leading @") << QStringList{"@Invalid()", "@ByteArray(x)", "@@", "@"}
                                   << QStringList{"@Invalid()", "@ByteArray(x)", "@@", "@"};
        QTest::newRow("the empty text alone") << QStringList{""} << QStringList{""};
        QTest::newRow("the empty text twice is one entry") << QStringList{"", ""} << QStringList{""};
        QTest::newRow("the empty text among others") << QStringList{"x", "", "y"} << QStringList{"x", "", "y"};
        QTest::newRow("one entry with a comma") << QStringList{"a, b"} << QStringList{"a, b"};
        QTest::newRow("one entry with a leading @") << QStringList{"@Invalid()"} << QStringList{"@Invalid()"};
        QTest::newRow("one entry of white space") << QStringList{"  "} << QStringList{"  "};
        QTest::newRow("hex text as typed") << QStringList{"0x01 0x03 0x00 0x00 0x00 0x01 0x84 0x0A"}
                                           << QStringList{"0x01 0x03 0x00 0x00 0x00 0x01 0x84 0x0A"};
        QTest::newRow("a text sent again keeps its first place") << QStringList{"A", "B", "A"}
                                                                 << QStringList{"A", "B"};
        QTest::newRow("letter case and trailing space count")
            << QStringList{"abc", "ABC", "abc ", " abc", "abc"} << QStringList{"abc", "ABC", "abc ", " abc"};
    }
    void texts_survive_a_restart()
    {
        QFETCH(QStringList, sent);
        QFETCH(QStringList, kept);
        {
            QLineEdit send_line;
            HistoryWidget history(&send_line);
            for (const QString &text : sent) {
                history.add_message(text);
                QCOMPARE(on_disk_history().toStringList(), history.get_messages());
            }
            QCOMPARE(history.get_messages(), kept);
            QCOMPARE(rows(history), kept);
        }
        restart();
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QCOMPARE(rows(history), kept);
        QCOMPARE(history.get_messages(), kept);
    }

    void oversized_stored_list_shows_whole_and_is_cut_on_next_add_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("first_kept");
        QTest::addColumn<QString>("last_kept");
        QTest::newRow("new text removes six") << "new" << "e6" << "new";
        QTest::newRow("present text removes five") << "e500" << "e5" << "e1004";
    }
    void oversized_stored_list_shows_whole_and_is_cut_on_next_add()
    {
        QFETCH(QString, message);
        QFETCH(QString, first_kept);
        QFETCH(QString, last_kept);
        QStringList stored;
        for (int i = 0; i < 1005; ++i)
            stored << QStringLiteral("e%1").arg(i);
        store_value(stored);
        restart();

        QStringList expected;
        {
            QLineEdit send_line;
            HistoryWidget history(&send_line);
            QCOMPARE(history.get_messages(), stored);

            history.add_message(message);
            expected = history.get_messages();
            QCOMPARE(expected.size(), 1000);
            QCOMPARE(expected.first(), first_kept);
            QCOMPARE(expected.last(), last_kept);
            QCOMPARE(expected.indexOf(QStringLiteral("e500")), 500 - first_kept.mid(1).toInt());
        }
        restart();
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QCOMPARE(history.get_messages(), expected);
    }

    void full_history_drops_the_oldest_for_a_new_text()
    {
        QStringList stored;
        for (int i = 0; i < 1000; ++i)
            stored << QString::number(i);
        store_value(stored);
        restart();
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        history.add_message(QStringLiteral("999"));
        QCOMPARE(history.get_messages(), stored);
        history.add_message(QStringLiteral("1000"));
        QCOMPARE(history.history_list->count(), 1000);
        QCOMPARE(history.get_messages().first(), QStringLiteral("1"));
        QCOMPARE(history.get_messages().last(), QStringLiteral("1000"));
    }

    // Another instance wrote its own list meanwhile; a send here, even of a
    // text already present, writes this panel's list back whole.
    void present_text_still_rewrites_the_store()
    {
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        history.add_message(QStringLiteral("a"));
        history.add_message(QStringLiteral("b"));
        {
            QFile file(store_file());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[General]\nhistory=from another instance\n");
        }
        restart();
        QCOMPARE(on_disk_history().toStringList(), QStringList{"from another instance"});
        history.add_message(QStringLiteral("a"));
        QCOMPARE(history.get_messages(), (QStringList{"a", "b"}));
        QCOMPARE(on_disk_history().toStringList(), (QStringList{"a", "b"}));
    }

    void clear_then_restart_gives_a_working_empty_history()
    {
        {
            QLineEdit send_line;
            send_line.setText(QStringLiteral("kept in the send line"));
            HistoryWidget history(&send_line);
            history.add_message(QStringLiteral("one"));
            history.add_message(QStringLiteral("two"));
            QTest::mouseClick(history.clear_button, Qt::LeftButton);
            QCOMPARE(history.history_list->count(), 0);
            QCOMPARE(send_line.text(), QStringLiteral("kept in the send line"));
        }
        restart();
        {
            QLineEdit send_line;
            HistoryWidget history(&send_line);
            QCOMPARE(history.get_messages(), QStringList());
            history.add_message(QStringLiteral("after clear"));
            QCOMPARE(history.get_messages(), QStringList{"after clear"});
        }
        restart();
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QCOMPARE(history.get_messages(), QStringList{"after clear"});
    }

    void clear_is_written_at_once()
    {
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        history.add_message(QStringLiteral("one"));
        QCOMPARE(on_disk_history().toStringList(), QStringList{"one"});
        history.clear_history();
        // Read while the panel is still alive: the clear must be on disk.
        const QVariant cleared = on_disk_history();
        QVERIFY2(!cleared.isValid() || cleared.toStringList().isEmpty(), qPrintable(cleared.toString()));
    }

    // Values of other software: a single string is one entry; anything that
    // is not text, or a list holding anything that is not text, is no
    // history. Starting the program never rewrites such a value.
    void foreign_values_are_read_without_loss_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("a single string is one entry") << QVariant(QStringLiteral("just one")) << QStringList{"just one"};
        QTest::newRow("a list of strings") << QVariant(QVariantList{"a", "b"}) << QStringList{"a", "b"};
        QTest::newRow("a value that is not text") << QVariant(QRect(1, 2, 3, 4)) << QStringList();
        QTest::newRow("bytes are not text") << QVariant(QByteArray("raw")) << QStringList();
        QTest::newRow("a list holding a non-text item")
            << QVariant(QVariantList{"a", QRect(1, 2, 3, 4), "b"}) << QStringList();
#ifdef Q_OS_MACOS
        QTest::newRow("an integer is not text") << QVariant(42) << QStringList();
#else
        // The native store on this system keeps no types: a number stored
        // there is the text of its digits when read back.
        QTest::newRow("an integer reads back as its digits") << QVariant(42) << QStringList{"42"};
#endif
    }
    void foreign_values_are_read_without_loss()
    {
        QFETCH(QVariant, value);
        QFETCH(QStringList, shown);
        store_value(value);
        restart();
        const QByteArray before = stored_bytes();
        QVERIFY(!before.isEmpty());
        {
            QLineEdit send_line;
            HistoryWidget history(&send_line);
            QCOMPARE(history.get_messages(), shown);
        }
        QCOMPARE(stored_bytes(), before);

        // Sending replaces the value with a proper list.
        restart();
        {
            QLineEdit send_line;
            HistoryWidget history(&send_line);
            history.add_message(QStringLiteral("sent"));
            QCOMPARE(history.get_messages(), shown + QStringList{"sent"});
        }
        restart();
        QLineEdit send_line;
        HistoryWidget history(&send_line);
        QCOMPARE(history.get_messages(), shown + QStringList{"sent"});
    }

    void double_click_copies_into_the_send_line()
    {
        QLineEdit send_line;
        send_line.setText(QStringLiteral("something else"));
        HistoryWidget history(&send_line);
        history.add_message(QStringLiteral("first"));
        history.add_message(QStringLiteral("second, with \"quotes\""));
        history.show();
        QVERIFY(QTest::qWaitForWindowExposed(&history));

        QListWidgetItem *item = history.history_list->item(1);
        const QPoint centre = history.history_list->visualItemRect(item).center();
        // A real double click: a click, then the second press that the
        // system reports as a double click.
        QTest::mouseClick(history.history_list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(history.history_list->viewport(), Qt::LeftButton, {}, centre);
        QCOMPARE(send_line.text(), QStringLiteral("second, with \"quotes\""));
        QCOMPARE(history.get_messages(), (QStringList{"first", "second, with \"quotes\""}));
    }

    void single_click_does_not_copy()
    {
        QLineEdit send_line;
        send_line.setText(QStringLiteral("unchanged"));
        HistoryWidget history(&send_line);
        history.add_message(QStringLiteral("entry"));
        history.show();
        QVERIFY(QTest::qWaitForWindowExposed(&history));
        const QPoint centre = history.history_list->visualItemRect(history.history_list->item(0)).center();
        QTest::mouseClick(history.history_list->viewport(), Qt::LeftButton, {}, centre);
        QCOMPARE(send_line.text(), QStringLiteral("unchanged"));
    }
};

QTEST_MAIN(HistoryTest)
#include "test_history.moc"
