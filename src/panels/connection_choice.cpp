/*
 * Moves a ConnectionChoice to and from a settings store by walking one table that pairs each key
 * with a member pointer, so an entry added there is both read and written.
 */
#include "panels/connection_choice.h"

#include <QSettings>

#include <array>
#include <utility>

namespace {

// One table of keys for both directions.
std::array<std::pair<const char *, QString ConnectionChoice::*>, 11> fields()
{
    return {{{"type", &ConnectionChoice::type},
             {"port", &ConnectionChoice::port},
             {"baud_rate", &ConnectionChoice::baud_rate},
             {"data_bits", &ConnectionChoice::data_bits},
             {"stop_bits", &ConnectionChoice::stop_bits},
             {"parity", &ConnectionChoice::parity},
             {"timeout", &ConnectionChoice::timeout},
             {"flow_control", &ConnectionChoice::flow_control},
             {"host", &ConnectionChoice::host},
             {"tcp_port", &ConnectionChoice::tcp_port},
             {"tcp_timeout", &ConnectionChoice::tcp_timeout}}};
}

} // namespace

ConnectionChoice read_connection_choice(const QSettings &store)
{
    ConnectionChoice choice;
    for (const auto &[key, field] : fields()) {
        const QVariant value = store.value(QLatin1String(key));
        // A value of another type is skipped, not converted: an integer 9600 under "baud_rate"
        // leaves the field null, although toString() would have made "9600" of it.
        if (value.userType() == QMetaType::QString)
            choice.*field = value.toString();
    }
    return choice;
}

void write_connection_choice(QSettings &store, const ConnectionChoice &choice)
{
    for (const auto &[key, field] : fields())
        store.setValue(QLatin1String(key), choice.*field);
}
