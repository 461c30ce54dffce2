/*
 * Writes a JSON value by walking it recursively and appending to one string. The compact and
 * pretty forms share that walk and differ only in the line breaks and the colon. Object keys and
 * leaf values both go through writeScalar, so the escaping rules hold for either.
 */
#include "engine/core/json_text.h"

#include "engine/core/utf8.h"

namespace qf::json {
namespace {

void writeScalar(const Value& v, std::string& out) {
  if (v.is_string()) {
    // File names may be any bytes: they are written as their text.
    const std::string s = Value(utf8::textOf(v.get_ref<const std::string&>())).dump();
    // The library's dump has already added the quotes and its own escapes but leaves "/" as it is,
    // so a/b becomes a\/b here.
    for (char c : s) {
      if (c == '/') out += '\\';
      out += c;
    }
  } else {
    out += v.dump();
  }
}

void write(const Value& v, std::string& out, bool pretty, int depth) {
  auto newline = [&](int level) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  if (v.is_object()) {
    // Returning before any newline keeps an empty container on one line in the pretty form too.
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {  // std::map: sorted keys
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      writeScalar(Value(it.key()), out);
      out += pretty ? " : " : ":";
      write(it.value(), out, pretty, depth + 1);
    }
    newline(depth);
    out += '}';
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      write(item, out, pretty, depth + 1);
    }
    newline(depth);
    out += ']';
  } else {
    writeScalar(v, out);
  }
}

}  // namespace

std::string compact(const Value& v) {
  std::string out;
  write(v, out, false, 0);
  return out;
}

std::string pretty(const Value& v) {
  std::string out;
  write(v, out, true, 0);
  return out;
}

// No callback, and false turns exceptions off: bad text gives a discarded value.
Value parse(const std::string& text) { return Value::parse(text, nullptr, false); }

}  // namespace qf::json
