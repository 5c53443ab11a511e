/*
 * Keeps a short list of port names in the user's settings and tells whether a name still leads to
 * something present. Writing only cuts the list to length; reading drops what is not text, blanks
 * and repeats.
 */
#include "panels/named_ports.h"

#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const QString named_ports_key = QStringLiteral("remembered/named_ports");

QSettings open_store()
{
    return QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
}

} // namespace

QStringList read_named_ports()
{
    const QVariant value = open_store().value(named_ports_key);
    QStringList names;
    // One name reads back from the store as text, several as a list.
    if (value.userType() == QMetaType::QString) {
        names.append(value.toString());
    } else if (value.userType() == QMetaType::QStringList || value.userType() == QMetaType::QVariantList) {
        for (const QVariant &item : value.toList()) {
            if (item.userType() == QMetaType::QString)
                names.append(item.toString());
        }
    }
    // Cleaned before the cut, so blanks and repeats use up no places: one blank followed by 16
    // different names still gives all 16. Of equal names the first stays, which keeps the order.
    names.removeAll(QString());
    names.removeDuplicates();
    return names.mid(0, most_named_ports);
}

void write_named_ports(const QStringList &names)
{
    QSettings store = open_store();
    if (names.isEmpty())
        store.remove(named_ports_key);
    else
        store.setValue(named_ports_key, QVariant(names.mid(0, most_named_ports)));
}

bool port_name_exists(const QString &name)
{
    // The Windows lookup below reads the name only up to its first null, so a name holding one
    // would be judged by its beginning.
    if (name.isEmpty() || name.contains(QChar::Null))
        return false;
#ifdef Q_OS_WIN
    // COM5 and the like are names of the system's device space, not files.
    if (!name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char('/'))) {
        wchar_t target[512];
        return ::QueryDosDeviceW(reinterpret_cast<const wchar_t *>(name.utf16()), target, 512) != 0;
    }
#endif
    return QFileInfo::exists(name);
}
