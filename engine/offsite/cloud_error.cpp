/*
 * Gives each failure its printed form: fixed names or plain text for four kinds, and a quoted,
 * escaped text for the other two.
 */
#include "engine/offsite/cloud_error.h"

#include <cstdio>

namespace qf {

std::string CloudError::describe() const {
  switch (kind) {
    case Kind::notAuthorized:
      return text.empty() ? "notAuthorized" : "notAuthorized: " + text;
    case Kind::accessDenied:
      return "accessDenied";
    case Kind::transport:
    case Kind::badAddress:
      return text;
    case Kind::http:
    case Kind::signInRefused:
      break;
  }
  std::string out = kind == Kind::http ? "http(\"" : "signInRefused(\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\")";
}

}  // namespace qf
