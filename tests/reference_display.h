#pragma once

#include "app/serial_terminal.h"

#include <QByteArray>
#include <QList>

// The receive display one chunk at a time, each shown as a chunk that arrives
// on its own is: what a batch of the same chunks must end up as.
inline void show_one_chunk_at_a_time(SerialTerminal &window, const QList<QByteArray> &chunks)
{
    for (const QByteArray &chunk : chunks)
        window.append_data_to_text_boxes(chunk);
}
