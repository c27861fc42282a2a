#include "modules/input/hivewatch/pending.h"

#include <algorithm>
#include <vector>

#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

}  // namespace

bool hivewatch_pending_hand_over(ov_module_t* module, ov_kvs_ctx_t& store,
                                 hivewatch_pending_t& pending) {
  if (!pending.reports.empty() && !ov_kvs_sync(store)) {
    return false;
  }
  for (ov_record_ptr& report : pending.reports) {
    ov_module_add_record_input(module, nullptr, report.release());
  }
  pending.reports.clear();
  return true;
}

void hivewatch_pending_apply(ov_kvs_ctx_t& store, hivewatch_pending_t& pending) {
  OV_ASSERT(pending.reports.empty());
  // In the order of the keys, which is that of the buckets: in the map's own order, nearly every
  // put would load a bucket, and save another to make room for it.
  using entry_t = decltype(pending.records)::iterator;
  std::vector<entry_t> entries;
  entries.reserve(pending.records.size());
  for (auto entry = pending.records.begin(); entry != pending.records.end(); ++entry) {
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(),
            [](const entry_t& a, const entry_t& b) { return a->first < b->first; });
  // Erasing one leaves the others valid.
  for (const entry_t& entry : entries) {
    ov_kvs_put(store, entry->first.c_str(), entry->second);
    pending.records.erase(entry);
  }
  // The greatest key first, since a hash container searches all its keys whenever it loses the
  // smallest.
  std::sort(pending.removals.begin(), pending.removals.end());
  for (; !pending.removals.empty(); pending.removals.pop_back()) {
    ov_kvs_remove(store, pending.removals.back().c_str());
  }
}
