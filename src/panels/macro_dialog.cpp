/*
 * Edits a macro through its widgets: the constructor fills them from the macro it is given, and
 * macro() builds a new Macro from them on demand, so the widgets are the only state. Steps are
 * rows of a table made by add_step, and macro() relies on the cell widgets it puts there. Whether
 * the table has rows decides if the single send's fields or the sequence's can be changed, so
 * follow_kind must run after each change of the row count. accept() checks the built macro and
 * keeps the dialog open while it has a fault.
 */
#include "panels/macro_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The positions in these two lists are cast to and from MacroStep::Kind and MacroStep::OnTimeout.
// A text moved or inserted here must be matched in the enum, or steps would be shown and saved as
// another kind.
const QStringList kind_texts{QStringLiteral("Send"), QStringLiteral("Wait"), QStringLiteral("Wait For")};
const QStringList on_timeout_texts{QStringLiteral("Stop"), QStringLiteral("Go On"), QStringLiteral("Jump")};

// The range is set before the value, because a new QSpinBox ends at 99 and would cut a larger
// value down. The box has no parent until setCellWidget hands it to the table.
QSpinBox *milliseconds_box(int minimum, int value)
{
    auto *box = new QSpinBox;
    box->setRange(minimum, Macro::longest_period_ms);
    box->setSuffix(QStringLiteral(" ms"));
    box->setValue(value);
    return box;
}

} // namespace

MacroDialog::MacroDialog(const Macro &macro, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(macro.name.isEmpty() ? QStringLiteral("Add Macro") : QStringLiteral("Edit Macro"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    name_edit = new QLineEdit(macro.name, this);
    form->addRow(QStringLiteral("Name:"), name_edit);
    data_edit = new QLineEdit(macro.data, this);
    data_edit->setMaxLength(1 << 20);
    data_edit->setPlaceholderText(QStringLiteral("AT\\r\\n, \\x1B, \\t, \\\\ or hex bytes"));
    form->addRow(QStringLiteral("Data:"), data_edit);
    format_combo = new QComboBox(this);
    format_combo->addItems({QStringLiteral("Text"), QStringLiteral("Hex")});
    format_combo->setCurrentIndex(macro.hex ? 1 : 0);
    form->addRow(QStringLiteral("Format:"), format_combo);
    line_ending_combo = new QComboBox(this);
    line_ending_combo->addItems(macro_line_endings());
    // An ending that is not among the entries leaves the first one chosen, since this combo box is
    // not editable.
    line_ending_combo->setCurrentText(macro.line_ending);
    form->addRow(QStringLiteral("Line ending:"), line_ending_combo);
    repeat_every_box = new QSpinBox(this);
    repeat_every_box->setRange(0, Macro::longest_period_ms);
    // Shown as "Repeat every 100 ms"; 0 reads as what it does.
    repeat_every_box->setPrefix(QStringLiteral("Repeat every "));
    repeat_every_box->setSuffix(QStringLiteral(" ms"));
    repeat_every_box->setSpecialValueText(QStringLiteral("Send once"));
    repeat_every_box->setValue(macro.repeat_every_ms);
    form->addRow(QStringLiteral("Repeat:"), repeat_every_box);
    layout->addLayout(form);

    layout->addWidget(new QLabel(QStringLiteral("Steps (a macro with steps is a sequence):"), this));
    steps_table = new QTableWidget(0, 5, this);
    steps_table->setHorizontalHeaderLabels(
        {QStringLiteral("Step"), QStringLiteral("Data or expression"), QStringLiteral("Time"),
         QStringLiteral("On time-out"), QStringLiteral("Jump to step")});
    steps_table->horizontalHeader()->setSectionResizeMode(data_column, QHeaderView::Stretch);
    steps_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(steps_table);
    auto *step_buttons = new QHBoxLayout;
    add_step_button = new QPushButton(QStringLiteral("Add Step"), this);
    connect(add_step_button, &QPushButton::clicked, this, [this] { add_step(MacroStep()); });
    step_buttons->addWidget(add_step_button);
    remove_step_button = new QPushButton(QStringLiteral("Remove Step"), this);
    connect(remove_step_button, &QPushButton::clicked, this, [this] {
        // With no current row the last one goes; in an empty table that gives -1 and nothing is
        // removed.
        const int row = steps_table->currentRow() >= 0 ? steps_table->currentRow() : steps_table->rowCount() - 1;
        if (row >= 0)
            steps_table->removeRow(row);
        follow_kind();
    });
    step_buttons->addWidget(remove_step_button);
    step_buttons->addStretch();
    repeat_times_box = new QSpinBox(this);
    repeat_times_box->setRange(0, Macro::most_repeats);
    repeat_times_box->setPrefix(QStringLiteral("Repeat the list "));
    repeat_times_box->setSuffix(QStringLiteral(" times"));
    repeat_times_box->setSpecialValueText(QStringLiteral("Repeat the list until stopped"));
    repeat_times_box->setValue(macro.repeat_times);
    step_buttons->addWidget(repeat_times_box);
    layout->addLayout(step_buttons);
    // add_step ends in follow_kind, which touches repeat_times_box, so the steps can be added only
    // once that box exists.
    for (const MacroStep &step : macro.steps)
        add_step(step);

    fault_label = new QLabel(this);
    fault_label->setWordWrap(true);
    fault_label->hide();
    layout->addWidget(fault_label);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &MacroDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &MacroDialog::reject);
    layout->addWidget(buttons);
    // A macro without steps never went through add_step, so its fields are enabled and greyed
    // here.
    follow_kind();
    resize(640, 420);
}

void MacroDialog::add_step(const MacroStep &step)
{
    const int row = steps_table->rowCount();
    steps_table->insertRow(row);
    auto *kind = new QComboBox;
    kind->addItems(kind_texts);
    kind->setCurrentIndex(int(step.kind));
    steps_table->setCellWidget(row, kind_column, kind);
    steps_table->setItem(row, data_column, new QTableWidgetItem(step.data));
    steps_table->setCellWidget(row, milliseconds_column, milliseconds_box(0, step.milliseconds));
    auto *on_timeout = new QComboBox;
    on_timeout->addItems(on_timeout_texts);
    on_timeout->setCurrentIndex(int(step.on_timeout));
    steps_table->setCellWidget(row, on_timeout_column, on_timeout);
    auto *jump_to = new QSpinBox;
    // The number is kept as shown, counting from 1, and is not turned into a row index.
    jump_to->setRange(1, 9999);
    jump_to->setValue(step.jump_to);
    steps_table->setCellWidget(row, jump_to_column, jump_to);
    // Only the fields the step's kind uses can be changed.
    const auto follow_step_kind = [kind, on_timeout, jump_to, time = steps_table->cellWidget(row, milliseconds_column)] {
        // The row's widgets are captured, not its number, because removing a row above shifts the
        // numbers. A send enables none of the three fields, a wait only the time, and a wait-for
        // the time and the time-out choice, with the jump target added while that choice is Jump.
        const auto chosen = MacroStep::Kind(kind->currentIndex());
        time->setEnabled(chosen != MacroStep::Kind::send);
        on_timeout->setEnabled(chosen == MacroStep::Kind::wait_for);
        jump_to->setEnabled(chosen == MacroStep::Kind::wait_for
                            && MacroStep::OnTimeout(on_timeout->currentIndex()) == MacroStep::OnTimeout::jump);
    };
    connect(kind, qOverload<int>(&QComboBox::currentIndexChanged), this, follow_step_kind);
    connect(on_timeout, qOverload<int>(&QComboBox::currentIndexChanged), this, follow_step_kind);
    follow_step_kind();
    follow_kind();
}

// Greyed step fields are read too, so a step keeps a time or jump target that its kind does not
// use. The casts are unchecked: each row must have the cell widgets add_step gives it.
Macro MacroDialog::macro() const
{
    Macro macro;
    macro.name = name_edit->text().trimmed();
    macro.data = data_edit->text();
    macro.hex = format_combo->currentIndex() == 1;
    macro.line_ending = line_ending_combo->currentText();
    macro.repeat_every_ms = repeat_every_box->value();
    macro.repeat_times = repeat_times_box->value();
    for (int row = 0; row < steps_table->rowCount(); ++row) {
        MacroStep step;
        step.kind = MacroStep::Kind(qobject_cast<QComboBox *>(steps_table->cellWidget(row, kind_column))->currentIndex());
        if (const QTableWidgetItem *data = steps_table->item(row, data_column))
            step.data = data->text();
        step.milliseconds = qobject_cast<QSpinBox *>(steps_table->cellWidget(row, milliseconds_column))->value();
        step.on_timeout = MacroStep::OnTimeout(
            qobject_cast<QComboBox *>(steps_table->cellWidget(row, on_timeout_column))->currentIndex());
        step.jump_to = qobject_cast<QSpinBox *>(steps_table->cellWidget(row, jump_to_column))->value();
        macro.steps.push_back(step);
    }
    // A sequence drops the data and period left in the greyed send fields; a single send keeps its
    // repeat_times.
    if (macro.is_sequence()) {
        macro.data.clear();
        macro.repeat_every_ms = 0;
    }
    return macro;
}

// QDialog::accept, which closes the dialog and emits accepted, is reached only without a fault. A
// listener to accepted can therefore call macro() and get one that passed the check.
void MacroDialog::accept()
{
    const QString fault = macro().fault();
    if (!fault.isEmpty()) {
        fault_label->setText(QStringLiteral("Cannot keep this macro: %1").arg(fault));
        fault_label->show();
        return;
    }
    QDialog::accept();
}

void MacroDialog::follow_kind()
{
    const bool sequence = steps_table->rowCount() > 0;
    data_edit->setEnabled(!sequence);
    repeat_every_box->setEnabled(!sequence);
    repeat_times_box->setEnabled(sequence);
}
