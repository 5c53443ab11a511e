#pragma once

#include "session/macro.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QThread;

// The "Macros" page: the list of macros with add, edit and remove, and
// their export to and import from a JSON file. The list lives in the
// settings store (group `macros`) and is written there at every change.
class MacrosWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MacrosWidget(QWidget *parent = nullptr);
    // Waits for a file being read or written: no thread outlives the page.
    ~MacrosWidget() override;

    const std::vector<Macro> &macros() const { return macro_list; }
    void set_macros(const std::vector<Macro> &macros);
    void add_macro(const Macro &macro);
    void replace_macro(int index, const Macro &macro);
    void remove_macro(int index);

    // Reads or writes the file on a thread of its own; file_finished tells
    // how it went. An import adds the file's macros after the others, or,
    // if anything in the file is wrong, adds none.
    void export_to(const QString &path);
    void import_from(const QString &path);

    QListWidget *macro_list_widget = nullptr;
    QPushButton *add_button = nullptr;
    QPushButton *edit_button = nullptr;
    QPushButton *remove_button = nullptr;
    QPushButton *export_button = nullptr;
    QPushButton *import_button = nullptr;
    QLabel *file_label = nullptr;

signals:
    void macros_changed();
    // "Exported 3 macros to …", "Cannot import …: …" and the like.
    void file_finished(const QString &outcome);

private:
    void show_list();
    void store();
    void edit(int index);
    void ask_file(bool exporting);
    // Runs `job` off the GUI thread, then `done` with its outcome on it.
    void run_file_job(std::function<QString()> job, std::function<void(const QString &)> done);

    std::vector<Macro> macro_list;
    std::vector<QThread *> file_jobs;
};
