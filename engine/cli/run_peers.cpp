/*
 * Gathers the API addresses, the Google transport and the HTTP client that a run needs.
 */
#include "engine/cli/run_peers.h"

#include <memory>

#include "engine/cli/google_access.h"
#include "engine/cli/remote_keys.h"

namespace qf::cli {

Runner::Peers runPeers(const Args& args) {
  Runner::Peers peers;
  peers.apiBase = googleAPIBase(args);
  peers.tokenURL = googleTokenURL(args);
  peers.googleSend = googleSend();
  // Shares the pointer without owning it: the empty owner means the static client is never deleted
  // through it.
  peers.s3 = std::shared_ptr<const http::Client>(std::shared_ptr<void>{}, &sharedHttp());
  return peers;
}

}  // namespace qf::cli
