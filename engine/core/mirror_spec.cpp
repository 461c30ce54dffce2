#include "engine/core/mirror_spec.h"

namespace qf {

bool MirrorSpec::accepts(std::string_view name) const {
  if (!extensions) return true;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string ext;
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extensions->count(ext) > 0;
}

}  // namespace qf
