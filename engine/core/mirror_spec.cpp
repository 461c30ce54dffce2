/*
 * Decides by a file name's extension whether a backup drive takes the file.
 */
#include "engine/core/mirror_spec.h"

#include "engine/core/file_io.h"

namespace qf {

bool MirrorSpec::accepts(std::string_view name) const {
  if (!extensions) return true;
  return extensions->count(fileio::lowerExtension(fileio::lastComponent(std::string(name)))) > 0;
}

}  // namespace qf
