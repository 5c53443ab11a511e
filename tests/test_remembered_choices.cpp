// Choices bound to the settings store: read at once, written at the end only
// when changed, and a stored value that does not fit reads as the default.
#include "app/remembered_choices.h"
#include "test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {

// QSettings cannot be copied. Returned straight from the expression, it is built in the caller's
// place, which a named local variable would not allow.
QSettings settings_store()
{
    return QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
}

// One control of each kind, bound under fixed keys.
struct Controls
{
    // Declared first so that it is destroyed last: the controls then leave their parent before it
    // goes. In the other order it would try to delete children that are not on the heap. The
    // choices come last, so they go before the controls they are bound to.
    QWidget parent;
    QAction action{&parent};
    QCheckBox box{&parent};
    QComboBox combo{&parent};
    QTabWidget tabs{&parent};
    QLineEdit line{&parent};
    QSpinBox spin{&parent};
    RememberedChoices choices;

    Controls()
    {
        // All set-up comes before the bind calls, since binding applies the stored value at once:
        // an action that is not checkable, a missing item or page, or a narrower range could not
        // take it.
        action.setCheckable(true);
        combo.addItems({"No Line End", "CR", "LF", "CRLF"});
        tabs.addTab(new QWidget, "Connection");
        tabs.addTab(new QWidget, "History");
        tabs.addTab(new QWidget, "Modbus");
        // Also moves the value from 0 to 1, the default that the tests expect.
        spin.setRange(1, 247);
        choices.bind(&action, "switch");
        choices.bind(&box, "box");
        choices.bind(&combo, "combo");
        choices.bind(&tabs, "page");
        choices.bind(&line, "line");
        choices.bind(&spin, "spin");
    }
};

} // namespace

class TestRememberedChoices : public SettingsFolderTest
{
    Q_OBJECT


private slots:
    void a_fresh_store_keeps_the_defaults_and_writes_nothing()
    {
        {
            Controls controls;
            QVERIFY(!controls.action.isChecked());
            QCOMPARE(controls.combo.currentText(), QString("No Line End"));
            QCOMPARE(controls.tabs.currentIndex(), 0);
            QCOMPARE(controls.spin.value(), 1);
            // Nothing was changed, so the defaults must not reach the store.
            controls.choices.write_changed();
        }
        QSettings written = settings_store();
        QVERIFY(written.childGroups().isEmpty());
        QVERIFY(written.allKeys().isEmpty());
    }

    void choices_come_back_after_a_restart()
    {
        {
            Controls controls;
            // Each value set here differs from its control's default, so a choice that does not
            // come back is noticed.
            controls.action.setChecked(true);
            controls.box.setChecked(true);
            controls.combo.setCurrentText("CRLF");
            controls.tabs.setCurrentIndex(2);
            controls.line.setText("0x01");
            controls.spin.setValue(17);
            controls.choices.write_changed();
        }
        // Built after the first set is gone, so its values can come only from the store.
        Controls again;
        QVERIFY(again.action.isChecked());
        QVERIFY(again.box.isChecked());
        QCOMPARE(again.combo.currentText(), QString("CRLF"));
        QCOMPARE(again.tabs.currentIndex(), 2);
        QCOMPARE(again.line.text(), QString("0x01"));
        QCOMPARE(again.spin.value(), 17);
    }

    void garbage_reads_as_the_default_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("switch as a word") << "switch" << QVariant("yes");
        // Each word alone could pass for a switch value; the list must still be refused.
        QTest::newRow("switch as a list") << "switch" << QVariant(QStringList{"true", "true"});
        QTest::newRow("combo item unknown") << "combo" << QVariant("CRCR");
        QTest::newRow("page unknown") << "page" << QVariant("Macros");
        // QSpinBox would clamp 300 to 247. The expected value is the default 1, so the range has
        // to be checked before the value is set.
        QTest::newRow("spin out of range") << "spin" << QVariant("300");
        // The leading 12 must not be taken as the number.
        QTest::newRow("spin not a number") << "spin" << QVariant("12abc");
        QTest::newRow("line as a list") << "line" << QVariant(QStringList{"a", "b"});
    }
    void garbage_reads_as_the_default()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        {
            QSettings garbled = settings_store();
            garbled.setValue("remembered/" + key, stored);
        }
        // One key is garbled per row, and the other controls are checked too, so a bad entry must
        // not disturb its neighbours.
        Controls controls;
        QVERIFY(!controls.action.isChecked());
        QCOMPARE(controls.combo.currentText(), QString("No Line End"));
        QCOMPARE(controls.tabs.currentIndex(), 0);
        QCOMPARE(controls.spin.value(), 1);
        QCOMPARE(controls.line.text(), QString());
    }

    void only_what_this_run_changed_is_written()
    {
        {
            Controls first;
            // Both sets are built before either changes, so both have read the empty store and
            // this one still holds the old combo text.
            Controls second;
            first.combo.setCurrentText("LF");
            second.spin.setValue(5);
            // The second closes last; it must not put back the combo it read.
            first.choices.write_changed();
            second.choices.write_changed();
        }
        Controls again;
        QCOMPARE(again.combo.currentText(), QString("LF"));
        QCOMPARE(again.spin.value(), 5);
    }

    void a_splitter_is_remembered_only_once_moved()
    {
        {
            QSplitter splitter(Qt::Vertical);
            splitter.addWidget(new QWidget);
            splitter.addWidget(new QWidget);
            splitter.resize(200, 400);
            RememberedChoices choices;
            choices.bind(&splitter, "splitter");
            splitter.show();
            QVERIFY(QTest::qWaitForWindowExposed(&splitter));
            choices.write_changed();
            // Showing the splitter lays out its panes and gives them sizes, but that does not
            // count as a choice.
            QVERIFY(!settings_store().contains("remembered/splitter"));
            splitter.setSizes({300, 100});
            // setSizes() does not send splitterMoved, so the signal of a user's drag is sent by
            // hand: handle 1 at position 300.
            emit splitter.splitterMoved(300, 1);
            choices.write_changed();
        }
        QSplitter splitter(Qt::Vertical);
        splitter.addWidget(new QWidget);
        splitter.addWidget(new QWidget);
        splitter.resize(200, 400);
        RememberedChoices choices;
        choices.bind(&splitter, "splitter");
        splitter.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splitter));
        const QList<int> sizes = splitter.sizes();
        // The stored sizes are three to one. Asking for more than two to one leaves room for the
        // handle and rounding, while an even split, about 200 to 200, would fail.
        QVERIFY2(sizes.at(0) > sizes.at(1) * 2, qPrintable(QString("%1 %2").arg(sizes.at(0)).arg(sizes.at(1))));
    }
};

QTEST_MAIN(TestRememberedChoices)
#include "test_remembered_choices.moc"
