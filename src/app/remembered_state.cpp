/*
 * Reads the window's remembered state into one struct and writes back the fields marked as
 * changed. Both directions must use the same groups and keys: the geometry under "window", the
 * connection under "connection", and the other switches directly under "remembered". The
 * connection's keys are left to a pair of functions that get the store with its group already
 * open. A geometry that is missing or out of range is left unset.
 */
#include "app/remembered_state.h"

#include <QSettings>

namespace {

const QString group = QStringLiteral("remembered");

QSettings open_store()
{
    return QSettings(QStringLiteral("Orvandel"), QStringLiteral("SerialTerminal"));
}

// A whole number written by us reads back as text; anything else is not ours.
std::optional<int> stored_int(const QSettings &store, const QString &key)
{
    const QVariant value = store.value(key);
    // A missing key gives an invalid value, which is neither type and ends here. Text is accepted
    // if it is a whole number: "12" gives 12, "12px" gives nothing.
    if (value.userType() != QMetaType::QString && value.userType() != QMetaType::Int)
        return std::nullopt;
    bool converted = false;
    const int number = value.toInt(&converted);
    return converted ? std::optional<int>(number) : std::nullopt;
}

} // namespace

RememberedState read_remembered_state()
{
    RememberedState state;
    QSettings store = open_store();
    store.beginGroup(group);
    store.beginGroup(QStringLiteral("window"));
    const std::optional<int> x = stored_int(store, QStringLiteral("x"));
    const std::optional<int> y = stored_int(store, QStringLiteral("y"));
    const std::optional<int> width = stored_int(store, QStringLiteral("width"));
    const std::optional<int> height = stored_int(store, QStringLiteral("height"));
    // Larger than any screen is garbage; the fit to the screen does the rest.
    constexpr int largest_side = 1 << 16;
    // The rectangle is taken whole or not at all: three good numbers and one bad one leave it
    // unset. A side of 65536 passes and 65537 does not; x and y may be negative, as on a screen to
    // the left of the main one.
    if (x && y && width && height && *width > 0 && *height > 0 && *width <= largest_side && *height <= largest_side
        && qAbs(*x) <= largest_side && qAbs(*y) <= largest_side)
        state.geometry = QRect(*x, *y, *width, *height);
    state.maximised = store.value(QStringLiteral("maximised")).toString() == QLatin1String("true");
    // Each group must be closed before the next one opens, or the connection would be looked up
    // under "window".
    store.endGroup();
    store.beginGroup(QStringLiteral("connection"));
    state.connection = read_connection_choice(store);
    store.endGroup();
    // Anything but what we write reads as off.
    const auto stored_switch = [&store](const QString &key) { return store.value(key).toString() == QLatin1String("true"); };
    state.reconnect_automatically = stored_switch(QStringLiteral("reconnect_automatically"));
    state.show_receive_times = stored_switch(QStringLiteral("show_receive_times"));
    state.show_sent_data = stored_switch(QStringLiteral("show_sent_data"));
    return state;
}

void write_remembered_state(const RememberedState &state, const RememberedChanges &changed)
{
    QSettings store = open_store();
    store.beginGroup(group);
    // The mark alone is not enough: without a rectangle the stored one stays as it is.
    if (changed.geometry && state.geometry) {
        store.beginGroup(QStringLiteral("window"));
        store.setValue(QStringLiteral("x"), state.geometry->x());
        store.setValue(QStringLiteral("y"), state.geometry->y());
        store.setValue(QStringLiteral("width"), state.geometry->width());
        store.setValue(QStringLiteral("height"), state.geometry->height());
        store.endGroup();
    }
    // Written apart from the geometry, so either can change alone. The slash names the same key
    // that the reader finds inside the "window" group.
    if (changed.maximised)
        store.setValue(QStringLiteral("window/maximised"), state.maximised);
    // A null type stands for no choice, and the stored connection is then kept.
    if (changed.connection && !state.connection.type.isNull()) {
        store.beginGroup(QStringLiteral("connection"));
        write_connection_choice(store, state.connection);
        store.endGroup();
    }
    // The store writes only the keys set here, into the file as it is then
    // (read again under its lock), so the other window's keys stay.
    if (changed.reconnect_automatically)
        store.setValue(QStringLiteral("reconnect_automatically"), state.reconnect_automatically);
    if (changed.show_receive_times)
        store.setValue(QStringLiteral("show_receive_times"), state.show_receive_times);
    if (changed.show_sent_data)
        store.setValue(QStringLiteral("show_sent_data"), state.show_sent_data);
}
