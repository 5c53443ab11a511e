/*
 * Shows one check box for each given action and links the two in both directions. There is no
 * apply step: a tick reaches its action at once, and Close only shuts the dialog.
 */
#include "app/preferences_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

PreferencesDialog::PreferencesDialog(const QList<QAction *> &switches, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("preferences_dialog"));
    setWindowTitle(QStringLiteral("Preferences"));
    auto *layout = new QVBoxLayout(this);
    for (QAction *action : switches) {
        auto *box = new QCheckBox(action->text().remove(QLatin1Char('&')), this);
        box->setObjectName(action->objectName() + QStringLiteral("_box"));
        box->setChecked(action->isChecked());
        // An action without a tool tip of its own answers with its text, which would only repeat
        // the label.
        box->setToolTip(action->toolTip() == action->text().remove(QLatin1Char('&')) ? QString() : action->toolTip());
        connect(box, &QCheckBox::toggled, action, &QAction::setChecked);
        // The box is the connection's context, so the link ends with the box even if the action
        // lives on.
        connect(action, &QAction::toggled, box, [box](bool on) {
            // Keeps the box from sending the change back to the action it came from.
            const QSignalBlocker quiet(box);
            box->setChecked(on);
        });
        layout->addWidget(box);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
