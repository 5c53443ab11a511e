#pragma once

#include "session/macro.h"

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// Adds or edits one macro: a send (text with escapes or hex, line ending,
// "Repeat every %1 ms") or, once it has steps, a sequence. A macro that
// cannot run is not accepted; the dialog says why.
class MacroDialog : public QDialog
{
    Q_OBJECT

public:
    enum Column { kind_column, data_column, milliseconds_column, on_timeout_column, jump_to_column };

    explicit MacroDialog(const Macro &macro, QWidget *parent = nullptr);

    // The macro as the fields stand.
    Macro macro() const;
    void add_step(const MacroStep &step);
    void accept() override;

    QLineEdit *name_edit = nullptr;
    QLineEdit *data_edit = nullptr;
    QComboBox *format_combo = nullptr;
    QComboBox *line_ending_combo = nullptr;
    QSpinBox *repeat_every_box = nullptr;
    QTableWidget *steps_table = nullptr;
    QPushButton *add_step_button = nullptr;
    QPushButton *remove_step_button = nullptr;
    QSpinBox *repeat_times_box = nullptr;
    QLabel *fault_label = nullptr;
    QDialogButtonBox *buttons = nullptr;

private:
    // A send's fields, or the sequence's, count: the other ones are greyed.
    void follow_kind();
};
