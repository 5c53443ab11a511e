/*
 * Keeps the macros in macro_list and treats the settings store and the visible rows as copies of
 * it. Each later change goes through store(), which writes the settings, rebuilds the rows and
 * announces macros_changed; the constructor only loads. Dialogs open without blocking, and their
 * result comes back in a signal handler. File work runs through run_file_job on a thread per job:
 * the worker uses only data handed to it, and an import joins the list in the finishing step, back
 * on the GUI thread.
 */
#include "panels/macros_widget.h"

#include "panels/macro_dialog.h"
#include "session/macro_file.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// A macro file is small; anything far larger is not one.
constexpr qint64 largest_macro_file = 16 * 1024 * 1024;

// A sequence named Init with three steps and repeat_times 0 reads "Init: 3 steps, until stopped";
// a repeat_times of 1 ends it in "once", and 5 in "5 times".
QString summary(const Macro &macro)
{
    if (macro.is_sequence()) {
        const QString runs = macro.repeat_times == 0 ? QStringLiteral("until stopped")
                             : macro.repeat_times == 1 ? QStringLiteral("once")
                                                       : QStringLiteral("%1 times").arg(macro.repeat_times);
        return QStringLiteral("%1: %2 steps, %3").arg(macro.name).arg(macro.steps.size()).arg(runs);
    }
    // One arg call fills in all four texts, so a %1 typed into the macro's data is shown as it is
    // and not replaced.
    QString text = QStringLiteral("%1: %2 %3, %4").arg(macro.name, macro.hex ? QStringLiteral("Hex") : QStringLiteral("Text"),
                                                       macro.data, macro.line_ending);
    if (macro.repeat_every_ms > 0)
        text += QStringLiteral(", every %1 ms").arg(macro.repeat_every_ms);
    return text;
}

QSettings settings_store()
{
    return QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
}

} // namespace

MacrosWidget::MacrosWidget(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    macro_list_widget = new QListWidget(this);
    macro_list_widget->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(macro_list_widget, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { edit(macro_list_widget->row(item)); });
    layout->addWidget(macro_list_widget);
    auto *buttons = new QHBoxLayout;
    add_button = new QPushButton(QStringLiteral("Add…"), this);
    connect(add_button, &QPushButton::clicked, this, [this] { edit(-1); });
    edit_button = new QPushButton(QStringLiteral("Edit…"), this);
    connect(edit_button, &QPushButton::clicked, this, [this] { edit(macro_list_widget->currentRow()); });
    remove_button = new QPushButton(QStringLiteral("Remove"), this);
    connect(remove_button, &QPushButton::clicked, this, [this] { remove_macro(macro_list_widget->currentRow()); });
    export_button = new QPushButton(QStringLiteral("Export…"), this);
    connect(export_button, &QPushButton::clicked, this, [this] { ask_file(true); });
    import_button = new QPushButton(QStringLiteral("Import…"), this);
    connect(import_button, &QPushButton::clicked, this, [this] { ask_file(false); });
    for (QPushButton *button : {add_button, edit_button, remove_button})
        buttons->addWidget(button);
    buttons->addStretch();
    file_label = new QLabel(this);
    buttons->addWidget(file_label);
    buttons->addWidget(export_button);
    buttons->addWidget(import_button);
    layout->addLayout(buttons);
    connect(this, &MacrosWidget::file_finished, file_label, &QLabel::setText);

    QSettings settings = settings_store();
    macro_list = read_stored_macros(settings);
    show_list();
}

MacrosWidget::~MacrosWidget()
{
    // Deleting a running QThread would abort the program, hence the wait. The finished handlers
    // are queued to this thread and cannot run meanwhile, so file_jobs stays unchanged during the
    // loop. Their calls are dropped with the page, so an import that ends here adds nothing.
    for (QThread *job : file_jobs) {
        job->wait();
        delete job;
    }
}

void MacrosWidget::show_list()
{
    // Clearing the widget loses the current row, so its number is put back; the number is kept,
    // not the macro. When the last of three rows was current and is removed, 2 is no longer below
    // the count and no row is made current.
    const int current = macro_list_widget->currentRow();
    macro_list_widget->clear();
    for (const Macro &macro : macro_list)
        macro_list_widget->addItem(summary(macro));
    if (current >= 0 && current < macro_list_widget->count())
        macro_list_widget->setCurrentRow(current);
    const bool any = !macro_list.empty();
    edit_button->setEnabled(any);
    remove_button->setEnabled(any);
    export_button->setEnabled(any);
}

void MacrosWidget::store()
{
    QSettings settings = settings_store();
    write_stored_macros(settings, macro_list);
    // The rows are rebuilt before the signal goes out, so a listener finds the page and macros()
    // in agreement.
    show_list();
    emit macros_changed();
}

void MacrosWidget::set_macros(const std::vector<Macro> &macros)
{
    macro_list = macros;
    store();
}

void MacrosWidget::add_macro(const Macro &macro)
{
    macro_list.push_back(macro);
    store();
}

void MacrosWidget::replace_macro(int index, const Macro &macro)
{
    if (index < 0 || size_t(index) >= macro_list.size())
        return;
    macro_list[size_t(index)] = macro;
    store();
}

void MacrosWidget::remove_macro(int index)
{
    // With no current row the Remove button passes -1, which ends here without a write or a
    // signal.
    if (index < 0 || size_t(index) >= macro_list.size())
        return;
    macro_list.erase(macro_list.begin() + index);
    store();
}

void MacrosWidget::edit(int index)
{
    // An index outside the list, such as the Add button's -1, means a new macro; with two in the
    // list it is offered as "Macro 3".
    const bool adding = index < 0 || size_t(index) >= macro_list.size();
    Macro start;
    if (adding)
        start.name = QStringLiteral("Macro %1").arg(macro_list.size() + 1);
    auto *dialog = new MacroDialog(adding ? start : macro_list[size_t(index)], this);
    dialog->setObjectName(QStringLiteral("macro_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the fields are read when accepted arrives; WA_DeleteOnClose
    // deletes the dialog only later, from the event loop. replace_macro checks the index again at
    // that time.
    connect(dialog, &QDialog::accepted, this, [this, dialog, adding, index] {
        if (adding)
            add_macro(dialog->macro());
        else
            replace_macro(index, dialog->macro());
    });
    dialog->open();
}

void MacrosWidget::ask_file(bool exporting)
{
    auto *dialog = new QFileDialog(this, exporting ? QStringLiteral("Export Macros") : QStringLiteral("Import Macros"));
    dialog->setObjectName(QStringLiteral("macro_file_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(exporting ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(exporting ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setNameFilters({QStringLiteral("Macro files (*.json)"), QStringLiteral("All files (*)")});
    dialog->setDefaultSuffix(QStringLiteral("json"));
    connect(dialog, &QFileDialog::fileSelected, this, [this, exporting](const QString &path) {
        if (exporting)
            export_to(path);
        else
            import_from(path);
    });
    dialog->open();
}

void MacrosWidget::run_file_job(std::function<QString()> job, std::function<void(const QString &)> done)
{
    // Shared by the worker, which writes it, and the handler below, which reads it only after the
    // thread has finished, so it needs no lock.
    auto outcome = std::make_shared<QString>();
    QThread *thread = QThread::create([job, outcome] { *outcome = job(); });
    file_jobs.push_back(thread);
    // Connected before start so that even a very short job is caught, and with this as context so
    // that the handler runs on the GUI thread. The thread leaves file_jobs before it is deleted,
    // or the destructor could wait on a dead object.
    connect(thread, &QThread::finished, this, [this, thread, outcome, done] {
        file_jobs.erase(std::remove(file_jobs.begin(), file_jobs.end(), thread), file_jobs.end());
        thread->deleteLater();
        done(*outcome);
    });
    thread->start();
}

void MacrosWidget::export_to(const QString &path)
{
    // The document and the count are taken here, on the GUI thread, so changes made to the list
    // during the write affect neither.
    const QByteArray document = macros_to_json(macro_list);
    const int count = int(macro_list.size());
    const QString name = QFileInfo(path).fileName();
    run_file_job(
        [path, document] {
            QSaveFile file(path);
            // QSaveFile writes to a temporary file and commit puts it in the target's place, so a
            // failed or short write leaves an earlier export as it was.
            if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() || !file.commit())
                return file.errorString();
            return QString();
        },
        [this, count, name](const QString &failure) {
            emit file_finished(failure.isEmpty() ? QStringLiteral("Exported %1 macros to %2").arg(count).arg(name)
                                                 : QStringLiteral("Cannot export to %1: %2").arg(name, failure));
        });
}

void MacrosWidget::import_from(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    auto read = std::make_shared<std::vector<Macro>>();
    run_file_job(
        [path, read] {
            QFile file(path);
            if (!QFileInfo(path).isFile())
                return QStringLiteral("not a file");
            if (!file.open(QIODevice::ReadOnly))
                return file.errorString();
            // Checked before readAll so that a huge file is not pulled into memory; one of exactly
            // 16 MiB still passes.
            if (file.size() > largest_macro_file)
                return QStringLiteral("too large for a macro file");
            QString failure;
            std::optional<std::vector<Macro>> macros = macros_from_json(file.readAll(), &failure);
            if (!macros)
                return failure;
            *read = std::move(*macros);
            return QString();
        },
        [this, read, name](const QString &failure) {
            if (!failure.isEmpty()) {
                emit file_finished(QStringLiteral("Cannot import %1: %2").arg(name, failure));
                return;
            }
            // Appends to the list as it stands now, including changes made while the file was
            // being read.
            macro_list.insert(macro_list.end(), read->begin(), read->end());
            store();
            emit file_finished(QStringLiteral("Imported %1 macros from %2").arg(read->size()).arg(name));
        });
}
