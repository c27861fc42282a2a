#include "modules/input/hivewatch/pending.h"

#include <algorithm>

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
