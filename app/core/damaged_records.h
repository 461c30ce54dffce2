// The engine's record of every copy (its manifest) found damaged: the status
// document then lists "manifest_damaged" as its first attention item, and
// until the records are restored no card is judged and nothing is deleted.
// The window and the tray panel show that item first and whole.
#pragma once

#include <QString>

#include <optional>

#include "app/core/status.h"

namespace qf::app {

// The message of the first attention item when it is "manifest_damaged"
// (it names the file, the damage and the remedy), as the window tells it
// (attentionText); nothing otherwise, and
// nothing without a status document.
std::optional<QString> manifestDamage(const Status* status);

}  // namespace qf::app
