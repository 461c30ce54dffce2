#include <unistd.h>

#include <iostream>

#include "engine/cli/commands.h"
#include "engine/cli/direct_form.h"
#include "engine/cli/frame.h"
#include "engine/cli/report_lines.h"
#include "engine/core/file_io.h"
#include "engine/core/state_open.h"
#include "engine/devices/disk_info.h"
#include "engine/devices/trust_files.h"
#include "engine/devices/trusted_cards.h"

namespace qf::cli {

// trust [<volume> ...] [--name] [--no-import]: remembers volumes as trusted
// cards (all mounted cards when none is named), then imports the cards
// trusted just now unless "--no-import" is given.
int commandTrust(const Args& args) {
  const std::string state = stateDir(args);
  std::vector<std::string> volumes;
  for (const auto& p : positionals(args)) volumes.push_back(absolutePath(p));
  if (volumes.empty()) {
    volumes = Trust::findCards();
    if (volumes.empty()) {
      std::cout << Trust::noCardLine("no card mounted") << "\n";
      return 1;
    }
  }
  // Settings at fault approve nothing, with or without the import that
  // follows: no card stays approved without its import, and an approval is
  // never written beside settings that every later run refuses.
  const bool import = !hasFlag(args, "--no-import");
  if (!StateOpen::settings(state)) return 1;
  Trust::TrustOutcome outcome = Trust::trustVolumes(state, volumes, hasFlag(args, "--name"));
  if (!outcome.saved) return cannotSave(outcome.saved.error());
  for (const auto& line : outcome.messages) std::cout << line << "\n";
  if (!outcome.newly.empty() && import) {
    std::cout << std::flush;
    runTrustedCards(args, outcome.newly);
  }
  return 0;
}

// untrust <key>: forgets every trusted card whose UUID or name is the key.
int commandUntrust(const Args& args) {
  auto pos = positionals(args);
  if (pos.empty()) usage();
  const std::string& key = pos[0];
  auto untrusted = Trust::untrustCard(stateDir(args), key);
  if (!untrusted) return cannotSave(untrusted.error());
  const int removed = untrusted.value();
  if (removed == 0) {
    std::cout << "no trusted card matches '" << key << "' (see: quietframe-native cards)\n";
    return 1;
  }
  std::cout << "removed " << removed << " trusted card(s)\n";
  return 0;
}

// cards: the trusted cards, then the cards mounted now.
int commandCards(const Args& args) {
  const std::string state = stateDir(args);
  if (auto damaged = Trust::damage(state, Trust::cardsFile)) {
    std::cout << std::flush;
    std::cerr << "WARNING: " << *damaged << "; it is left as it is and trusts no card\n"
              << std::flush;
  }
  auto trusted = Trust::cards(state);
  if (trusted.empty()) {
    std::cout << "no trusted cards yet\n";
  } else {
    std::cout << "trusted cards:\n";
    for (const auto& card : trusted) {
      std::cout << "  " << card.name.value_or("?") << "  match=" << card.match.value_or("uuid")
                << "  " << Trust::uuidText(card.uuid) << "\n";
    }
  }
  auto mounted = Trust::findCards();
  if (!mounted.empty()) {
    std::cout << "mounted now:\n";
    for (const auto& volume : mounted) {
      auto uuid = DiskInfo::volumeUUID(volume);
      bool known = Trust::isTrusted(trusted, uuid, fileio::lastComponent(volume));
      std::cout << "  " << volume << "  " << (known ? "TRUSTED" : "UNKNOWN")
                << "  " << Trust::uuidText(uuid) << "\n";
    }
  }
  return 0;
}

}  // namespace qf::cli
