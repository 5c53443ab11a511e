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
    bool maximised = false;
    // The fields of the last link that opened; null texts when none did.
    ConnectionChoice connection;
    bool reconnect_automatically = false;
    bool show_receive_times = false;
    bool show_sent_data = false;
};

// Which parts of the state a window changed during its run. Only those are
// written: two windows share the store, and one must not put back what it
// read over what the other changed meanwhile; of two windows that changed
// the same part, the one that closes last wins. The window's place and the
// last link each count as one part, as their fields belong together.
struct RememberedChanges
{
    bool geometry = false;
    bool maximised = false;
    bool connection = false;
    bool reconnect_automatically = false;
    bool show_receive_times = false;
    bool show_sent_data = false;
};

RememberedState read_remembered_state();
// Writes the parts of `state` that `changed` names, and nothing else.
void write_remembered_state(const RememberedState &state, const RememberedChanges &changed);
