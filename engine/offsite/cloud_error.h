// CloudError: the failure of every Google sign-in and Google Photos
// operation.
//
// Printed forms (describe()): the case name, and for `http` and
// `signInRefused` the case name followed by the text in parentheses and
// double quotes with the usual escapes, e.g. http("token exchange failed").
// A transport failure (no HTTP answer) and an unusable address print their
// own text. A `notAuthorized` with a text (why the token file cannot be
// used) prints "notAuthorized: " and that text.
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
    signInRefused,  // the token endpoint refused the stored sign-in; `text`
                    // is its error code ("invalid_grant"): only a new
                    // sign-in helps
  };
  Kind kind = Kind::http;
  std::string text;
  long status = 0;  // http: the answer's HTTP status when one came, else 0

  static CloudError http(std::string t, long status = 0) {
    return {Kind::http, std::move(t), status};
  }
  static CloudError signInRefused(std::string code) { return {Kind::signInRefused, std::move(code)}; }
  static CloudError transport(std::string t) { return {Kind::transport, std::move(t), 0}; }
  static CloudError badAddress(const std::string& url) {
    return {Kind::badAddress, "not a usable address: " + url, 0};
  }

  std::string describe() const;
  bool operator==(const CloudError&) const = default;
};

}  // namespace qf
