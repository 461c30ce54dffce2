/*
 * Gives a command its checked settings, or prints one refusal line and gives nothing, on which the
 * caller has to stop.
 */
#include "engine/runs/run_settings.h"

#include <iostream>

namespace qf::Runner {

std::string refusalText(const SettingsFault& fault) {
  // Removing the file is advised just when no single member is at fault, since that gives up the
  // other settings too.
  const std::string remedy = fault.member.empty()
                                 ? "correct the file (or remove it to start from the default "
                                   "settings) and try again"
                                 : "correct that member (or remove it to use its default) and try again";
  return "cannot use the settings: " + fault.describe() + " \xE2\x80\x94 nothing was done; " + remedy;
}

std::optional<Config> checkedSettings(const std::string& stateDir) {
  auto loaded = Config::loadChecked(stateDir);
  if (loaded.ok()) return std::move(loaded).value();
  // Pushes earlier output out first, so the refusal follows it when both streams share a terminal.
  std::cout << std::flush;
  std::cerr << "ERROR: " << refusalText(loaded.error()) << '\n' << std::flush;
  return std::nullopt;
}

}  // namespace qf::Runner
