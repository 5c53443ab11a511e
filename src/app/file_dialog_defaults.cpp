/*
 * Gives file dialogs their starting folder and, for a file to write, a time-stamped name. The
 * folder goes round through the settings store: a prepare call reads it, and the dialog's
 * fileSelected signal writes back the folder of the chosen file. The offered name stays on the
 * dialog as a property, so offer_content() has an effect only after prepare_to_write() has run on
 * the same dialog.
 */
#include "app/file_dialog_defaults.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>

namespace file_dialog_defaults {

namespace {

const char folder_key[] = "remembered/file_folder";
// The name the dialog offered, kept on it, so a later offer knows whether
// the user has typed another.
const char offered_property[] = "offered_file_name";

// QSettings cannot be copied; returning it by value works because the object is built directly in
// the caller's variable.
QSettings open_store()
{
    return QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
}

void listen_for_choice(QFileDialog *dialog)
{
    // The dialog is also the connection's context, so the connection ends with the dialog.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, &remember_folder_of);
}

// The name typed in Qt's own dialog; empty where the dialog is the system's.
QLineEdit *name_edit(QFileDialog *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}

} // namespace

QString suffix(Content content)
{
    switch (content) {
    case Content::raw_bytes:
        return QStringLiteral(".bin");
    case Content::hex:
        return QStringLiteral(".hex");
    case Content::text:
        break;
    }
    return QStringLiteral(".txt");
}

QString file_name(Content content, const QDateTime &at)
{
    return QStringLiteral("orvandel-") + at.toString(QStringLiteral("yyyyMMdd-HHmmss")) + suffix(content);
}

QString starting_folder()
{
    const QVariant stored = open_store().value(QLatin1String(folder_key));
    // Only a text is ours; anything else under the key is garbage.
    if (stored.userType() == QMetaType::QString) {
        const QString folder = stored.toString();
        // A folder deleted since, or a path that is now a plain file, fails isDir() and falls
        // through to the home folder.
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
}

void remember_folder_of(const QString &chosen_path)
{
    if (chosen_path.isEmpty())
        return;
    const QString folder = QFileInfo(chosen_path).absolutePath();
    QSettings store = open_store();
    store.setValue(QLatin1String(folder_key), folder);
}

void prepare_to_write(QFileDialog *dialog, Content content)
{
    dialog->setDirectory(starting_folder());
    const QString name = file_name(content, QDateTime::currentDateTime());
    dialog->selectFile(name);
    dialog->setProperty(offered_property, name);
    listen_for_choice(dialog);
}

void prepare_to_read(QFileDialog *dialog)
{
    dialog->setDirectory(starting_folder());
    listen_for_choice(dialog);
}

void offer_content(QFileDialog *dialog, Content content)
{
    const QString offered = dialog->property(offered_property).toString();
    if (offered.isEmpty())
        return;
    QLineEdit *edit = name_edit(dialog);
    if (edit && edit->text() != offered)
        return;
    // completeBaseName() cuts at the last dot: "orvandel-20270103-061502.txt" becomes
    // "orvandel-20270103-061502.hex" for hex.
    const QString name = QFileInfo(offered).completeBaseName() + suffix(content);
    dialog->selectFile(name);
    // The property has to follow the new name, or the next change would take this offer for a name
    // the user typed.
    dialog->setProperty(offered_property, name);
}

} // namespace file_dialog_defaults
