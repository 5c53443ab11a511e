#pragma once

#include "session/macro.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

class QSettings;

// Macros as a JSON document, the one form of both an exported file and the
// settings store's group `macros`:
//   {"macros": [{"name": …, "format": "Text"|"Hex", "line_ending": …,
//     "data": …, "repeat_every_ms": …, "repeat_times": …,
//     "steps": [{"kind": "send"|"wait"|"wait for", "data": …,
//                "milliseconds": …, "on_timeout": "stop"|"go on"|"jump",
//                "jump_to": …}]}]}
QByteArray macros_to_json(const std::vector<Macro> &macros);
// The macros of a document, or none with `failure` saying what is wrong
// with it: one macro that cannot run refuses the whole document.
std::optional<std::vector<Macro>> macros_from_json(const QByteArray &document, QString *failure);

// The store's macros; what cannot be read there counts as none.
std::vector<Macro> read_stored_macros(QSettings &settings);
// Replaces the store's macros and flushes them at once.
void write_stored_macros(QSettings &settings, const std::vector<Macro> &macros);
