// What one step of the application's own set-up for the user found (the
// mount agent, the login item): whether it is in place and working, and
// when it could not be set up, why, in the system's words.
#pragma once

#include <QString>

#include <optional>

namespace qf::app {

struct SetupCheck {
  bool working = false;
  std::optional<QString> failure;  // nothing when it was not tried (or worked)
  bool operator==(const SetupCheck&) const = default;
};

}  // namespace qf::app
