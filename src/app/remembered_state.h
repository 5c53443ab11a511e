#pragma once

#include "panels/connection_choice.h"

#include <QRect>

#include <optional>

// What the window remembers from one run to the next, in a group of its own
// of the settings store that also keeps the send history. Whatever is
// missing, or stored in a form that does not convert, reads as the default.
struct RememberedState
{
    std::optional<QRect> geometry;
    // The fields of the last link that opened; null texts when none did.
    ConnectionChoice connection;
    bool reconnect_automatically = false;
    bool show_receive_times = false;
    bool show_sent_data = false;
};

RememberedState read_remembered_state();
void write_remembered_state(const RememberedState &state);
