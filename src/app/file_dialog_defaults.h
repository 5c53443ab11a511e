#pragma once

#include <QDateTime>
#include <QString>

class QFileDialog;

// Where a file dialog starts: in the folder a file was last chosen in (the
// home folder when there is none, or it is gone), and, for a file to write,
// with a name of the moment, "orvandel-YYYYMMDD-HHMMSS" and the suffix of
// what goes into it. Every file dialog of the window starts through here.
namespace file_dialog_defaults {

// What a file holds, for its suffix.
enum class Content {
    text,      // ".txt"
    raw_bytes, // ".bin"
    hex,       // ".hex"
};

QString suffix(Content content);
// "orvandel-20270103-061502.txt" for that local time.
QString file_name(Content content, const QDateTime &at);
// The folder last chosen in if it is still a folder, else the home folder.
QString starting_folder();
void remember_folder_of(const QString &chosen_path);

// Opens the dialog in starting_folder(), remembers the folder of the file
// chosen in it, and offers file_name(content, now) for a file to write.
void prepare_to_write(QFileDialog *dialog, Content content);
// For a file to read there is no name to offer: the folder only.
void prepare_to_read(QFileDialog *dialog);
// The suffix of the offered name follows a change of what the file will
// hold, while the user has not typed a name of their own.
void offer_content(QFileDialog *dialog, Content content);

} // namespace file_dialog_defaults
