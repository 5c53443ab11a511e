/*
 * Edits the line rules as rows of a table and hands the result to the RuleRunner. show_rules and
 * add_row turn each rule into a row of boxes and rule_at reads a row back, so while the dialog is
 * open the table itself holds the edits. Changes that can make a rule valid or invalid end in
 * show_problem, which reads the rows again and names the first that cannot stand. accept repeats
 * that check and then calls RuleRunner::set_rules, which may still refuse; Cancel leaves the
 * runner's rules as they were.
 */
#include "app/rules_dialog.h"

#include "app/rule_runner.h"
#include "logs/model/line_rules.h"

#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The values are the table's column numbers: their order has to match the header labels, and their
// count the 4 columns, set in the constructor.
enum Column { expression_column, colour_column, action_column, argument_column };

struct ActionChoice
{
    RuleAction action;
    const char *text;
};

// The action itself goes into the box as item data, so the entries can be reordered without
// changing what a row means. The first entry is also what add_row falls back to.
constexpr ActionChoice action_choices[] = {
    {RuleAction::none, "None"},
    {RuleAction::show_in_status, "Show in Status Line"},
    {RuleAction::beep, "Beep"},
    {RuleAction::stop_capture, "Stop Capture"},
    {RuleAction::start_capture, "Start Capture"},
    {RuleAction::run_macro, "Run Macro"},
    {RuleAction::stop_sequence, "Stop Sequence"},
};

QIcon swatch(const QColor &colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// The argument an action takes, as its box asks for it; empty for none.
QString argument_placeholder(RuleAction action)
{
    // An empty result doubles as the sign that the action takes no argument: add_row then disables
    // the box and rule_at drops its text. A new action that takes one needs a case here.
    switch (action) {
    case RuleAction::start_capture:
        return QStringLiteral("File to capture to");
    case RuleAction::run_macro:
        return QStringLiteral("Macro name");
    default:
        return QString();
    }
}

} // namespace

const QStringList &RulesDialog::colour_names()
{
    // The colour boxes list the names in this order, and the first is the colour a new rule starts
    // with.
    static const QStringList names{QStringLiteral("yellow"),    QStringLiteral("orange"),    QStringLiteral("red"),
                                   QStringLiteral("pink"),      QStringLiteral("lightGreen"), QStringLiteral("lightBlue"),
                                   QStringLiteral("cyan"),      QStringLiteral("violet"),    QStringLiteral("lightGray")};
    return names;
}

// problem_label has to be made before show_rules is called, as filling the table ends in
// show_problem, which writes to it.
RulesDialog::RulesDialog(RuleRunner *runner, QWidget *parent) : QDialog(parent), runner(runner)
{
    setObjectName(QStringLiteral("rules_dialog"));
    setWindowTitle(QStringLiteral("Rules"));
    auto *layout = new QVBoxLayout(this);
    auto *explanation = new QLabel(
        QStringLiteral("Each line received from now on is matched once it is complete. The first rule that matches "
                       "and has a colour colours the line; every rule that matches does what it says."),
        this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    rules_table = new QTableWidget(0, 4, this);
    rules_table->setObjectName(QStringLiteral("rules_table"));
    rules_table->setHorizontalHeaderLabels(
        {QStringLiteral("Expression"), QStringLiteral("Colour"), QStringLiteral("Action"), QStringLiteral("Argument")});
    rules_table->horizontalHeader()->setSectionResizeMode(expression_column, QHeaderView::Stretch);
    rules_table->horizontalHeader()->setSectionResizeMode(argument_column, QHeaderView::Stretch);
    rules_table->horizontalHeader()->setSectionResizeMode(colour_column, QHeaderView::ResizeToContents);
    rules_table->horizontalHeader()->setSectionResizeMode(action_column, QHeaderView::ResizeToContents);
    rules_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    rules_table->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(rules_table);
    // Only expressions are table items; the other three columns hold widgets, whose signals
    // add_row connects.
    connect(rules_table, &QTableWidget::itemChanged, this, &RulesDialog::show_problem);

    auto *row_buttons = new QHBoxLayout;
    add_button = new QPushButton(QStringLiteral("Add Rule"), this);
    remove_button = new QPushButton(QStringLiteral("Remove Rule"), this);
    up_button = new QPushButton(QStringLiteral("Move Up"), this);
    down_button = new QPushButton(QStringLiteral("Move Down"), this);
    for (QPushButton *button : {add_button, remove_button, up_button, down_button})
        row_buttons->addWidget(button);
    row_buttons->addStretch();
    layout->addLayout(row_buttons);
    connect(add_button, &QPushButton::clicked, this, [this] {
        // A new rule starts out yellow: rgb() gives 0xFFFFFF00, and the mask drops the alpha byte
        // to leave 0xFFFF00. Its expression is empty, so it counts as no rule until one is typed.
        LineRule rule;
        rule.coloured = true;
        rule.colour = QColor(colour_names().first()).rgb() & 0xFFFFFFu;
        add_row(rule);
        rules_table->setCurrentCell(rules_table->rowCount() - 1, expression_column);
    });
    connect(remove_button, &QPushButton::clicked, this, [this] {
        const int row = rules_table->currentRow();
        // The current row is -1 when no cell is current.
        if (row < 0)
            return;
        rules_table->removeRow(row);
        // Removing a row emits no itemChanged, so without this call the label would go on naming a
        // problem that left with the row.
        show_problem();
    });
    connect(up_button, &QPushButton::clicked, this, [this] { move_current(-1); });
    connect(down_button, &QPushButton::clicked, this, [this] { move_current(1); });

    problem_label = new QLabel(this);
    problem_label->setObjectName(QStringLiteral("problem_label"));
    problem_label->setWordWrap(true);
    // Plain text, so that a < in a message shows as written and is not taken for markup.
    problem_label->setTextFormat(Qt::PlainText);
    layout->addWidget(problem_label);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &RulesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    show_rules(runner->rules(), 0);
    resize(720, 360);
}

void RulesDialog::show_rules(const QVector<LineRule> &rules, int current_row)
{
    rules_table->setRowCount(0);
    for (const LineRule &rule : rules)
        add_row(rule);
    if (current_row >= 0 && current_row < rules_table->rowCount())
        rules_table->setCurrentCell(current_row, expression_column);
    // add_row has checked after each row, but an empty list adds none and the label must be right
    // then too.
    show_problem();
}

void RulesDialog::add_row(const LineRule &rule)
{
    // Setting the item would emit itemChanged and run the check on a row whose boxes are not there
    // yet. follow_action runs it below, once the row is complete.
    const QSignalBlocker quiet(rules_table);
    const int row = rules_table->rowCount();
    rules_table->insertRow(row);
    rules_table->setItem(row, expression_column, new QTableWidgetItem(rule.expression));

    auto *colour = new QComboBox(rules_table);
    // This entry carries no data, which rule_at reads back as an invalid QColor and so as a rule
    // without a colour.
    colour->addItem(QStringLiteral("None"));
    for (const QString &name : colour_names())
        colour->addItem(swatch(QColor(name)), name, QColor(name));
    if (rule.coloured) {
        // A QColor made from a QRgb ignores the alpha bits and is opaque, so a stored 0xFFFF00
        // equals the offered yellow and findData selects that entry.
        const QColor chosen{QRgb(rule.colour)};
        int index = colour->findData(chosen);
        if (index < 0) {
            // A colour of the store's that is not offered stays as it is.
            colour->addItem(swatch(chosen), chosen.name(), chosen);
            index = colour->count() - 1;
        }
        colour->setCurrentIndex(index);
    }
    rules_table->setCellWidget(row, colour_column, colour);

    auto *action = new QComboBox(rules_table);
    for (const ActionChoice &choice : action_choices)
        action->addItem(QString::fromLatin1(choice.text), int(choice.action));
    // findData gives -1 for an action that is not in the table; the row then shows index 0, None.
    action->setCurrentIndex(std::max(0, action->findData(int(rule.action))));
    rules_table->setCellWidget(row, action_column, action);

    auto *argument = new QLineEdit(rule.argument, rules_table);
    rules_table->setCellWidget(row, argument_column, argument);
    const auto follow_action = [action, argument, this] {
        const QString placeholder = argument_placeholder(RuleAction(action->currentData().toInt()));
        argument->setEnabled(!placeholder.isEmpty());
        argument->setPlaceholderText(placeholder);
        show_problem();
    };
    // Called once by hand, as the index was set before the signal is connected: the argument box
    // has to suit the rule from the start.
    follow_action();
    connect(action, QOverload<int>::of(&QComboBox::currentIndexChanged), this, follow_action);
    connect(argument, &QLineEdit::textChanged, this, &RulesDialog::show_problem);
}

LineRule RulesDialog::rule_at(int row) const
{
    // A part whose item or box is missing keeps an empty text or the default of LineRule.
    LineRule rule;
    const QTableWidgetItem *expression = rules_table->item(row, expression_column);
    rule.expression = expression ? expression->text() : QString();
    if (const auto *colour = qobject_cast<QComboBox *>(rules_table->cellWidget(row, colour_column))) {
        const QColor chosen = colour->currentData().value<QColor>();
        rule.coloured = chosen.isValid();
        rule.colour = rule.coloured ? chosen.rgb() & 0xFFFFFFu : 0;
    }
    if (const auto *action = qobject_cast<QComboBox *>(rules_table->cellWidget(row, action_column)))
        rule.action = RuleAction(action->currentData().toInt());
    // Text typed for Start Capture stays in the disabled box when the action becomes Beep, but is
    // no part of the rule.
    if (const auto *argument = qobject_cast<QLineEdit *>(rules_table->cellWidget(row, argument_column)))
        rule.argument = argument_placeholder(rule.action).isEmpty() ? QString() : argument->text();
    return rule;
}

QVector<LineRule> RulesDialog::edited_rules() const
{
    QVector<LineRule> rules;
    for (int row = 0; row < rules_table->rowCount(); ++row) {
        LineRule rule = rule_at(row);
        if (!rule.expression.isEmpty())
            rules.append(rule);
    }
    return rules;
}

QString RulesDialog::problem() const
{
    // Counts only rows with an expression: if the first row is blank, the second is reported as
    // Rule 1.
    int rule_number = 0;
    for (const LineRule &rule : edited_rules()) {
        ++rule_number;
        const QString reason = LineRules::problem_with(rule.expression);
        if (!reason.isEmpty())
            return QStringLiteral("Rule %1 refused: %2").arg(rule_number).arg(reason);
        // set_rules looks at expressions alone, so a missing argument is caught here or not at
        // all. One made of blanks counts as missing.
        if (rule.action == RuleAction::start_capture && rule.argument.trimmed().isEmpty())
            return QStringLiteral("Rule %1 refused: Start Capture needs a file").arg(rule_number);
        if (rule.action == RuleAction::run_macro && rule.argument.trimmed().isEmpty())
            return QStringLiteral("Rule %1 refused: Run Macro needs a macro name").arg(rule_number);
    }
    return QString();
}

void RulesDialog::show_problem()
{
    problem_label->setText(problem());
}

void RulesDialog::move_current(int by)
{
    // Without a current row this is -1. Up from the first row gives target -1 and down from the
    // last gives the row count; in each case nothing moves.
    const int row = rules_table->currentRow();
    const int target = row + by;
    if (row < 0 || target < 0 || target >= rules_table->rowCount())
        return;
    QVector<LineRule> rows;
    // Blank rows are taken along, unlike in edited_rules, so that list positions equal row
    // numbers. With A, B, C and C current, Move Up moves 2 to 1 and leaves A, C, B with row 1
    // current.
    for (int index = 0; index < rules_table->rowCount(); ++index)
        rows.append(rule_at(index));
    rows.move(row, target);
    show_rules(rows, target);
}

void RulesDialog::accept()
{
    // An empty text means no objection, from problem and from set_rules alike. set_rules stores
    // the rules and puts them in force, so it is called only when the dialog's own check has
    // passed.
    QString refusal = problem();
    if (refusal.isEmpty())
        refusal = runner->set_rules(edited_rules());
    if (!refusal.isEmpty()) {
        problem_label->setText(refusal);
        return;
    }
    QDialog::accept();
}
