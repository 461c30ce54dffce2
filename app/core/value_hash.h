// Hashing of the engine value types that compare all their fields: every
// field in declaration order, an optional one as absent or as its value, so
// that equal values hash alike and the values can key a QSet or QHash.
#pragma once

#include <QHashFunctions>

#include <optional>

namespace qf::app {

template <class T>
size_t hashField(size_t seed, const T& value) {
  return qHashMulti(seed, value);
}

template <class T>
size_t hashField(size_t seed, const std::optional<T>& value) {
  return value ? hashField(qHashMulti(seed, true), *value) : qHashMulti(seed, false);
}

template <class... Fields>
size_t hashFields(size_t seed, const Fields&... fields) {
  ((seed = hashField(seed, fields)), ...);
  return seed;
}

}  // namespace qf::app
