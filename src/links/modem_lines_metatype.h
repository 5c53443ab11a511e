#pragma once

#include "links/modem_lines.h"

#include <QMetaType>

// The lines travel from a link's side to the GUI thread in queued signals.
Q_DECLARE_METATYPE(ModemLines)
