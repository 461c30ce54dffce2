// Placeholder transport until the platform's HTTP client is merged.
#include "engine/cli/google_access.h"

namespace qf::cli {

CloudHttp::Send googleSend() {
  return [](const CloudHttp::Request&) -> qf::Result<CloudHttp::Response, std::string> {
    return std::string("no HTTP transport in this build");
  };
}

}  // namespace qf::cli
