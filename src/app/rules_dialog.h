#pragma once

#include "logs/model/line_rule.h"

#include <QDialog>
#include <QVector>

class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTableWidget;
class RuleRunner;

// "Rules…": the text log's rules, one row each, in the order they are
// tried: the expression, the colour of the lines it matches and what it
// does. OK puts them in force from the next record on; a rule whose
// expression does not compile is refused, with Qt's reason, and the dialog
// stays open.
class RulesDialog : public QDialog
{
    Q_OBJECT

public:
    RulesDialog(RuleRunner *runner, QWidget *parent);

    // The rules as the rows hold them now; rows without an expression are none.
    QVector<LineRule> edited_rules() const;
    // The first row that cannot be a rule, and why; empty if none.
    QString problem() const;

    // The colours offered, by the names Qt knows them by.
    static const QStringList &colour_names();

    QTableWidget *rules_table = nullptr;
    QPushButton *add_button = nullptr;
    QPushButton *remove_button = nullptr;
    QPushButton *up_button = nullptr;
    QPushButton *down_button = nullptr;
    QLabel *problem_label = nullptr;
    QDialogButtonBox *buttons = nullptr;

    void accept() override;

private:
    // What row `row` holds, its expression empty or not.
    LineRule rule_at(int row) const;
    void show_rules(const QVector<LineRule> &rules, int current_row);
    void add_row(const LineRule &rule);
    void move_current(int by);
    void show_problem();

    RuleRunner *runner;
};
