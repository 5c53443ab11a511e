#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

class QAbstractButton;
class QAction;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QSplitter;
class QTabWidget;

// The user's choices that outlive a run: each control bound here takes its
// stored value at once (a value that is missing or does not fit the control
// reads as the control's own default) and writes it back, under the
// `remembered` group, when the window goes, but only if it changed during
// this run. Two windows share the store; a window must not put back what it
// read over what the other one changed meanwhile.
class RememberedChoices : public QObject
{
    Q_OBJECT

public:
    explicit RememberedChoices(QObject *parent = nullptr);

    // A switch: "true" or "false".
    void bind(QAction *checkable, const QString &key);
    void bind(QAbstractButton *checkable, const QString &key);
    // The current item's text; a text that is not among the items is ignored.
    void bind(QComboBox *combo, const QString &key);
    // The current page, by its title.
    void bind(QTabWidget *tabs, const QString &key);
    void bind(QLineEdit *line, const QString &key);
    // A value outside the box's range is ignored.
    void bind(QSpinBox *box, const QString &key);
    // The sizes of the parts, as drawn; written only once the user moved the
    // handle. True if sizes were read and given to the splitter.
    bool bind(QSplitter *splitter, const QString &key);

    // Writes every bound choice that differs from what was read.
    void write_changed();

private:
    struct Choice
    {
        QString key;
        QVariant read;
        std::function<QVariant()> current;
    };
    void keep(const QString &key, const QVariant &read, std::function<QVariant()> current);

    std::vector<Choice> choices;
};
