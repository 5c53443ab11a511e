#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QPushButton;

// The chart's choices, below the chart: how X counts, how the series share
// the Y axis, which stretch of time is shown, which column gives X, the
// legend, pausing, and saving what is shown or stored. Every choice starts
// at the plain chart's: whole seconds, one shared axis, everything, X from
// the time, no legend, not paused.
class ChartControls : public QWidget
{
    Q_OBJECT

public:
    explicit ChartControls(QWidget *parent = nullptr);

    // The seconds of the chosen "Last %1 s" window; 0 for everything.
    int window_seconds() const;
    // Lists the time and then the columns by name as choices for X.
    void set_column_names(const QStringList &names);
    // The column chosen to give X; -1 for the time.
    int x_column() const;

    QComboBox *time_axis_combo = nullptr;
    QComboBox *axes_combo = nullptr;
    QComboBox *window_combo = nullptr;
    QComboBox *x_column_combo = nullptr;
    QCheckBox *legend_checkbox = nullptr;
    QPushButton *pause_button = nullptr;
    // Its menu holds the saves.
    QPushButton *save_button = nullptr;
    QAction *save_image_action = nullptr;
    // "Save Chart Data…": every stored row, or the shown ones.
    QAction *save_all_rows_action = nullptr;
    QAction *save_shown_rows_action = nullptr;

signals:
    // Any choice changed.
    void choices_changed();
};
