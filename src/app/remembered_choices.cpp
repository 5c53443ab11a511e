/*
 * Restores controls from texts in the settings store and later writes back those that changed. The
 * bind functions share one order: read the stored text, apply it if it fits, then keep what the
 * control now holds together with a function that reads it again. write_changed() compares the
 * two. As the kept value is taken after the store was applied, a stored text that did not fit
 * stays in the store until the user changes the control.
 */
#include "app/remembered_choices.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>

#include <memory>
#include <optional>

namespace {

QSettings open_store()
{
    // Built straight in the caller's variable; a QSettings cannot be copied.
    return QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
}

QString stored_text(const QString &key)
{
    QSettings store = open_store();
    store.beginGroup(QStringLiteral("remembered"));
    const QVariant value = store.value(key);
    // Only texts are ours: a list or a group under the key is garbage.
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

QString switch_text(bool on)
{
    // Switches are stored as text because stored_text() turns a value of another type into an
    // empty string.
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Reads as a switch only what we write.
std::optional<bool> stored_switch(const QString &key)
{
    const QString text = stored_text(key);
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

// The current value while the object lives; afterwards what it was last.
template <typename Object, typename Read>
std::function<QVariant()> reading(Object *object, Read read)
{
    // Shared by the copies of the returned function. It is refreshed only when the function is
    // called, so once the object is gone the answer is the value from the last call, or the one
    // taken here.
    auto last = std::make_shared<QVariant>(read(object));
    QPointer<Object> guarded(object);
    return [guarded, read, last] {
        if (guarded)
            *last = read(guarded.data());
        return *last;
    };
}

} // namespace

RememberedChoices::RememberedChoices(QObject *parent) : QObject(parent) {}

void RememberedChoices::keep(const QString &key, const QVariant &read, std::function<QVariant()> current)
{
    choices.push_back({key, read, std::move(current)});
}

void RememberedChoices::bind(QAction *checkable, const QString &key)
{
    // Without a usable stored value the control keeps the state it was built with.
    if (const std::optional<bool> on = stored_switch(key))
        checkable->setChecked(*on);
    const auto read = [](QAction *action) { return QVariant(switch_text(action->isChecked())); };
    // Read after setChecked(), so that restoring does not itself count as a change.
    keep(key, read(checkable), reading(checkable, read));
}

void RememberedChoices::bind(QAbstractButton *checkable, const QString &key)
{
    if (const std::optional<bool> on = stored_switch(key))
        checkable->setChecked(*on);
    const auto read = [](QAbstractButton *button) { return QVariant(switch_text(button->isChecked())); };
    keep(key, read(checkable), reading(checkable, read));
}

void RememberedChoices::bind(QComboBox *combo, const QString &key)
{
    // The text is stored rather than the index, so a choice survives a new order of the items.
    // findText() gives -1 for a text that is not there.
    const int index = combo->findText(stored_text(key), Qt::MatchExactly);
    if (index >= 0)
        combo->setCurrentIndex(index);
    const auto read = [](QComboBox *box) { return QVariant(box->currentText()); };
    keep(key, read(combo), reading(combo, read));
}

void RememberedChoices::bind(QTabWidget *tabs, const QString &key)
{
    const QString title = stored_text(key);
    // An empty title ends the loop before its first turn, so a missing value cannot pick a page
    // without a title. Of two equal titles the first wins.
    for (int index = 0; index < tabs->count() && !title.isEmpty(); ++index) {
        if (tabs->tabText(index) == title) {
            tabs->setCurrentIndex(index);
            break;
        }
    }
    const auto read = [](QTabWidget *widget) { return QVariant(widget->tabText(widget->currentIndex())); };
    keep(key, read(tabs), reading(tabs, read));
}

void RememberedChoices::bind(QLineEdit *line, const QString &key)
{
    QSettings store = open_store();
    store.beginGroup(QStringLiteral("remembered"));
    // Tells a line stored as empty from one never stored: the first clears the line's default
    // text, the second leaves it.
    if (store.contains(key))
        line->setText(stored_text(key));
    const auto read = [](QLineEdit *edit) { return QVariant(edit->text()); };
    keep(key, read(line), reading(line, read));
}

void RememberedChoices::bind(QSpinBox *box, const QString &key)
{
    bool converted = false;
    const int value = stored_text(key).toInt(&converted);
    // setValue() would clamp instead of refuse: in a box from 1 to 100, a stored 500 would turn
    // into 100.
    if (converted && value >= box->minimum() && value <= box->maximum())
        box->setValue(value);
    const auto read = [](QSpinBox *spin) { return QVariant(QString::number(spin->value())); };
    keep(key, read(box), reading(box, read));
}

bool RememberedChoices::bind(QSplitter *splitter, const QString &key)
{
    const QStringList parts = stored_text(key).split(QLatin1Char(','), Qt::SkipEmptyParts);
    QList<int> sizes;
    for (const QString &part : parts) {
        bool converted = false;
        const int size = part.toInt(&converted);
        if (!converted || size < 0 || size > (1 << 16))
            break;
        sizes.append(size);
    }
    // With two parts, "300,120" is taken, while "300" and "300,x" give one size and are dropped.
    // The second test keeps an empty text from counting as restored when the splitter has no
    // parts.
    const bool restored = sizes.size() == splitter->count() && !parts.isEmpty();
    if (restored)
        splitter->setSizes(sizes);
    // Only a move of the handle is a choice: sizes that follow the window are not.
    auto moved = std::make_shared<QString>();
    const auto sizes_text = [](QSplitter *widget) {
        QStringList texts;
        for (int size : widget->sizes())
            texts.append(QString::number(size));
        return texts.join(QLatin1Char(','));
    };
    connect(splitter, &QSplitter::splitterMoved, this,
            [splitter, moved, sizes_text] { *moved = sizes_text(splitter); });
    // Both sides start as empty text, so a splitter nobody moved is not written. The sizes are
    // held apart from the splitter and can be written after it is gone.
    keep(key, QVariant(QString()), [moved] { return QVariant(*moved); });
    return restored;
}

void RememberedChoices::write_changed()
{
    QSettings store = open_store();
    store.beginGroup(QStringLiteral("remembered"));
    // The store writes only the keys set here, into the file as it is then.
    for (const Choice &choice : choices) {
        const QVariant now = choice.current();
        // A null and an empty text count as the same here. A line cleared from "abc" to nothing is
        // still written, as only one side is empty.
        if (now != choice.read && !(now.toString().isEmpty() && choice.read.toString().isEmpty()))
            store.setValue(choice.key, now);
    }
}
