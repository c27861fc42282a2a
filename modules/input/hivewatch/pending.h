// The changes of the store that wait until their records belong to the host.
//
// A record handed to the host is the host's only once the event in which it was handed over has
// returned. Until then the store must not get ahead of it: were the process to die, the new state
// would be on disk and the record nowhere. So while an event runs, a changed value keeps its old
// size and digest in the store (with the time that marks it as seen), and a deleted one stays; what
// they become waits here, and the instance's next event applies it before anything else. A stop
// does not: the host may still hold the records, and lose them if the process dies before its
// outputs have passed them on. After a crash or a stop the store is thus a little behind what was
// reported: a change or a deletion may come again, but none is lost, and none is invented.
//
// Nor may a record be contradicted by silence. Were the value to go back to its old state while the
// process is down, the store would find nothing changed, and whoever took the report would go on
// believing it. So the stored record also names the state that was reported (`reported` of
// hivewatch_reg_val_t), and the records of an event go to the host only once the store on disk
// names what they report. A run that finds such a record reports the change again, and then the
// one from the reported state to what it sees. When the store cannot be written, the records wait
// here, and each later event tries again: a kill meanwhile loses records that nobody was told, and
// the next run finds the same changes in the registry.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "common/support/handles.h"
#include "host/module.h"
#include "modules/input/hivewatch/kvs/kvs.h"

// At most this many changes wait in memory: a slice that reaches it is cut, and so is the pass that
// finds the deletions, between two buckets of the store.
constexpr size_t HIVEWATCH_MAX_PENDING_CHANGES = 10000;

struct hivewatch_pending_t {
  std::unordered_map<std::string, std::string> records;  // the new data, by key
  std::vector<std::string> removals;                     // keys
  // In the order in which they were made; none has been handed to the host.
  std::vector<ov_record_ptr> reports;

  bool empty() const { return records.empty() && removals.empty() && reports.empty(); }
};

// Hands the reports to the host once the store on disk names what they report, and forgets them.
// False when the store cannot be written; they wait then.
bool hivewatch_pending_hand_over(ov_module_t* module, ov_kvs_ctx_t& store,
                                 hivewatch_pending_t& pending);

// Puts and removes what waits, and forgets it. No report may wait, since what they report would
// then be on disk before they had left. When that throws, what is not applied yet still waits.
void hivewatch_pending_apply(ov_kvs_ctx_t& store, hivewatch_pending_t& pending);
