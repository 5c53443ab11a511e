/*
 * Watches the events of one line edit and puts a size limit on the ways text gets in from outside.
 * The paste key and the menu's Paste both end in paste(), which refuses the text, leaves it to the
 * line edit, or inserts it with its breaks marked. A drop is only measured here; one within the
 * limit goes on to the line edit.
 */
#include "app/paste_guard.h"

#include "text/outgoing_bytes.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>

PasteGuard::PasteGuard(QLineEdit *line, std::function<void(qint64)> refused)
    : QObject(line), line(line), refused(std::move(refused))
{
    line->installEventFilter(this);
}

void PasteGuard::paste()
{
    const QString text = QGuiApplication::clipboard()->text();
    // Measured before the last break is cut off: 65536 characters still pass, 65537 are refused.
    if (text.size() > largest_paste) {
        refused(text.size());
        return;
    }
    QString pasted = text;
    // Copied lines usually end in a break; the line ending chosen for the
    // send ends the last one.
    if (pasted.endsWith(QLatin1String("\r\n")))
        pasted.chop(2);
    else if (pasted.endsWith(QLatin1Char('\n')) || pasted.endsWith(QLatin1Char('\r')))
        pasted.chop(1);
    // The sizes differ if a last break was cut. "abc\r\n" has become "abc" and must be inserted
    // from here, as the line edit's own paste would take the clipboard's text with the break.
    if (pasted.size() == text.size() && !pasted.contains(QLatin1Char('\n')) && !pasted.contains(QLatin1Char('\r'))) {
        line->paste();
        return;
    }
    line->insert(mark_line_breaks(pasted));
}

bool PasteGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != line)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste) && !line->isReadOnly()) {
            paste();
            // Consumes the key, or the line edit would paste a second time.
            return true;
        }
        return false;
    case QEvent::ContextMenu: {
        // The line edit's own menu, with its Paste going through the check.
        QMenu *menu = line->createStandardContextMenu();
        if (QAction *paste_action = menu->findChild<QAction *>(QStringLiteral("edit-paste"))) {
            // Drops the built-in paste, which would otherwise run beside the guarded one.
            paste_action->disconnect();
            connect(paste_action, &QAction::triggered, this, &PasteGuard::paste);
        }
        if (!menu_actions.isEmpty()) {
            menu->addSeparator();
            menu->addActions(menu_actions);
        }
        // popup() returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    case QEvent::Drop: {
        const QMimeData *data = static_cast<QDropEvent *>(event)->mimeData();
        if (data && data->hasText() && data->text().size() > largest_paste) {
            refused(data->text().size());
            event->ignore();
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}
