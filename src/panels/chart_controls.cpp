/*
 * Builds the row of choices and turns combo box positions into the values the chart works with.
 * The choice widgets all lead to the one signal choices_changed, which carries no value, so a
 * listener reads the state back through window_seconds, x_column or the public widgets.
 * set_column_names rebuilds the X choices when the columns change and signals at most once for it.
 * The save actions are created here but not connected.
 */
#include "panels/chart_controls.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

namespace {
// Seconds offered in the window box, in item order; item 0 is All, so item i stands for
// window_choices[i - 1].
const int window_choices[] = {10, 60, 600};
}

ChartControls::ChartControls(QWidget *parent) : QWidget(parent)
{
    // One row, beside the Clear Chart button: the choices say what they are
    // by their items, and by a tool tip.
    const auto add_combo = [this](const QString &tip, const QStringList &items) {
        auto *combo = new QComboBox(this);
        combo->addItems(items);
        combo->setToolTip(tip);
        // Whole items where the row has room; narrower where it has not.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        combo->setMinimumWidth(60);
        return combo;
    };
    time_axis_combo = add_combo(QStringLiteral("Time axis"),
                                {QStringLiteral("Whole seconds"), QStringLiteral("Seconds"), QStringLiteral("Sample number")});
    axes_combo = add_combo(QStringLiteral("Axes"),
                           {QStringLiteral("One shared"), QStringLiteral("One per column"), QStringLiteral("Normalised")});
    QStringList windows{QStringLiteral("All")};
    for (const int seconds : window_choices)
        windows << QStringLiteral("Last %1 s").arg(seconds);
    window_combo = add_combo(QStringLiteral("Window"), windows);
    x_column_combo = add_combo(QStringLiteral("X from column"), {QStringLiteral("X from time")});
    legend_checkbox = new QCheckBox(QStringLiteral("Show Legend"), this);
    legend_checkbox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pause_button = new QPushButton(QStringLiteral("Pause"), this);
    pause_button->setCheckable(true);
    save_button = new QPushButton(QStringLiteral("Save"), this);
    // setMenu takes no ownership, so the button is made the menu's parent and deletes it.
    auto *save_menu = new QMenu(save_button);
    save_image_action = save_menu->addAction(QStringLiteral("Save Chart Image…"));
    QMenu *data_menu = save_menu->addMenu(QStringLiteral("Save Chart Data…"));
    save_all_rows_action = data_menu->addAction(QStringLiteral("Every Stored Row…"));
    save_shown_rows_action = data_menu->addAction(QStringLiteral("Shown Rows…"));
    save_button->setMenu(save_menu);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *control : std::initializer_list<QWidget *>{time_axis_combo, axes_combo, window_combo, x_column_combo,
                                                             legend_checkbox, pause_button, save_button})
        layout->addWidget(control);
    layout->addStretch(1);

    // Connected after the boxes are filled: the first addItems moves the index from -1 to 0, which
    // would otherwise emit choices_changed during construction.
    for (QComboBox *combo : {time_axis_combo, axes_combo, window_combo, x_column_combo})
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &ChartControls::choices_changed);
    connect(legend_checkbox, &QCheckBox::toggled, this, &ChartControls::choices_changed);
    connect(pause_button, &QPushButton::toggled, this, &ChartControls::choices_changed);
}

int ChartControls::window_seconds() const
{
    const int index = window_combo->currentIndex();
    // Item 2 gives window_choices[1], 60 seconds; All (0) and no selection (-1) both give 0.
    return index >= 1 && index <= int(std::size(window_choices)) ? window_choices[index - 1] : 0;
}

void ChartControls::set_column_names(const QStringList &names)
{
    QStringList items{QStringLiteral("X from time")};
    for (const QString &name : names)
        items << QStringLiteral("X from %1").arg(name);
    QStringList current;
    for (int i = 0; i < x_column_combo->count(); ++i)
        current << x_column_combo->itemText(i);
    // The same names in the same order keep the user's choice, so repeated calls do no harm to it.
    if (current == items)
        return;
    // A new set of columns starts from the time again.
    const bool was_column = x_column_combo->currentIndex() > 0;
    // Clearing and refilling moves the index several times. The box is silenced so that listeners
    // hear only the one signal below, sent when X really goes from a column back to the time.
    const QSignalBlocker quiet(x_column_combo);
    x_column_combo->clear();
    x_column_combo->addItems(items);
    x_column_combo->setCurrentIndex(0);
    if (was_column)
        emit choices_changed();
}

int ChartControls::x_column() const
{
    return x_column_combo->currentIndex() - 1;
}
