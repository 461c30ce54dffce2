/*
 * Passes the first attention item through attentionText if it reports a damaged manifest; one
 * listed later gives nothing.
 */
#include "app/core/damaged_records.h"

#include "app/core/attention_text.h"

namespace qf::app {

std::optional<QString> manifestDamage(const Status* status) {
  if (!status || !status->attention || status->attention->isEmpty()) return std::nullopt;
  const AttentionItem& first = status->attention->first();
  if (first.code != "manifest_damaged") return std::nullopt;
  return attentionText(first);
}

}  // namespace qf::app
