#include "modules/input/hivewatch/pending.h"

#include <algorithm>

void hivewatch_pending_apply(ov_kvs_ctx_t& store, hivewatch_pending_t& pending) {
  while (!pending.records.empty()) {
    const auto first = pending.records.begin();
    ov_kvs_put(store, first->first.c_str(), first->second);
    pending.records.erase(first);
  }
  // The greatest key first, since a hash container searches all its keys whenever it loses the
  // smallest.
  std::sort(pending.removals.begin(), pending.removals.end());
  for (; !pending.removals.empty(); pending.removals.pop_back()) {
    ov_kvs_remove(store, pending.removals.back().c_str());
  }
}
