// Runner::Peers: how the runs reach their network peers (Google Photos and
// the S3-compatible remotes). The command line fills it from its options and
// environment; tests point it at their fakes.
#pragma once

#include <memory>
#include <string>

#include "engine/offsite/cloud_http.h"
#include "engine/platform/http_client.h"

namespace qf::Runner {

inline constexpr const char* defaultApiBase = "https://photoslibrary.googleapis.com/v1";
inline constexpr const char* defaultTokenURL = "https://oauth2.googleapis.com/token";

struct Peers {
  std::string apiBase = defaultApiBase;    // Google Photos Library API base, no trailing "/"
  std::string tokenURL = defaultTokenURL;  // OAuth token endpoint
  // The transport of every Google request; empty: Google Photos is left out
  // (no upload, no tag album, no album listing of purged photos).
  CloudHttp::Send googleSend;
  // The HTTP session of every remote request; never null.
  std::shared_ptr<const http::Client> s3 = std::make_shared<http::Client>();
};

}  // namespace qf::Runner
