#pragma once

#include <QDialog>
#include <QList>

class QAction;

// "Preferences…": one place for the conveniences that are off until chosen.
// Each box mirrors a checkable action that also sits where a user looks for
// it (a menu, a context menu), so both always agree.
class PreferencesDialog : public QDialog
{
    Q_OBJECT

public:
    PreferencesDialog(const QList<QAction *> &switches, QWidget *parent);
};
