// CloudError: the failure of every Google sign-in and Google Photos
// operation.
//
// Printed forms (describe()): the case name, and for `http` the case name
// followed by the text in parentheses and double quotes with the usual
// escapes, e.g. http("token exchange failed"). A transport failure (no HTTP
// answer) and an unusable address print their own text.
#pragma once

#include <string>

namespace qf {

struct CloudError {
  enum class Kind {
    http,           // a request or a sign-in step failed; `text` says which
    notAuthorized,  // no usable token file
    accessDenied,   // the user or Google refused the sign-in
    transport,      // no HTTP answer at all; `text` is the transport's reason
    badAddress,     // an endpoint or API address that is not a usable URL
  };
  Kind kind = Kind::http;
  std::string text;

  static CloudError http(std::string t) { return {Kind::http, std::move(t)}; }
  static CloudError transport(std::string t) { return {Kind::transport, std::move(t)}; }
  static CloudError badAddress(const std::string& url) {
    return {Kind::badAddress, "not a usable address: " + url};
  }

  std::string describe() const;
  bool operator==(const CloudError&) const = default;
};

}  // namespace qf
