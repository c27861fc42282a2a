// The input module `hivewatch`, which reports registry values that change or disappear.
#pragma once

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/module.h"
#include "modules/input/hivewatch/kvs/kvs.h"
#include "modules/input/hivewatch/pattern.h"
#include "modules/input/hivewatch/pending.h"
#include "modules/input/hivewatch/value_names.h"

extern "C" OV_EXPORT const ov_module_descriptor_t ov_hivewatch_module;

// The key under which the host's configuration cache keeps the fingerprint.
constexpr char HIVEWATCH_FINGERPRINT_KEY[] = "hivewatch_cfg";

// Where a scan stands between its slices.
struct hivewatch_progress_t {
  size_t entry_index = 0;  // the entry of `includes` being walked
  std::string path;        // the key at which the scan was cut last
  // The cut came among the values of that key, whose sub-keys were done. They go on after
  // `last_value` in the order of their names, or from the first.
  bool in_values = false;
  std::optional<std::string> last_value;
  registry_names_t value_names;  // of that key, as the cut slice read them
  // Keys walked to their end, as far as the scan can come to them again.
  std::unordered_set<std::string> visited_paths;
};

// The times and figures of the scan under way, or of the last one.
struct hivewatch_scan_t {
  apr_time_t scan_start = 0;  // on the wall clock, as the records' times
  // These three are on the monotonic clock, so that setting the clock cuts no slice short and
  // draws none out.
  apr_time_t scan_began = 0;
  apr_time_t slice_start = 0;
  apr_time_t scan_end = 0;  // of the last slice
  uint64_t scanned_keys = 0;
  uint64_t scanned_values = 0;
  uint64_t value_bytes = 0;
  uint32_t logged_errors = 0;  // new failures to open a key
  uint32_t suppressed_errors = 0;
  // Keys that never held still, so that the scan may have passed over something in them.
  std::vector<std::string> unsettled_paths;
  bool walked = false;  // the walk is complete, and the pass that finds the deletions under way
  // That pass has been cut, and has seen every key of the store up to this one.
  std::optional<std::string> deletions_seen_until;
};

// An instance's configuration and working state.
struct hivewatch_conf_t {
  float scan_interval = 86400.0F;  // seconds; finite, and 0 or less for no periodic scans
  hivewatch_entries_t includes;    // never empty
  hivewatch_entries_t excludes;
  bool recursive = false;
  bool noescape = false;
  bool bitview64 = true;
  uint32_t regsam = 0;  // the access mask for opening keys
  int fnmatch_flags = 0;
  std::string md_type;
  const EVP_MD* md = nullptr;

  bool changed = false;     // the fingerprint differs from the kept one, until the module starts
  std::string fingerprint;  // of this configuration
  ov_kvs_ptr reg_kvs;       // a record for each value, by its full path; NULL but while it runs
  // The times put into records never run backwards, whatever the clock does. Those from `seen_from`
  // to `seen_until` mark the values that the current scan has seen, and no others.
  apr_time_t seen_from = 0;
  apr_time_t seen_until = 0;
  hivewatch_pending_t pending;  // what the records of the running event will bring to the store

  ov_event_t* scan_event = nullptr;  // the one pending event, which belongs to the host
  // On the monotonic clock, once a scan has ended, until the next begins; else 0.
  apr_time_t next_scan_due = 0;
  hivewatch_scan_t scan;
  std::optional<hivewatch_progress_t> multi_evt_dat;  // there while a scan is under way
  apr_time_t break_time = 0;  // of a cut, until the walk is back where it was; else 0
  // The keys that couldn't be opened, each with its last error code, so that it is logged once.
  std::unordered_map<std::string, int32_t> blacklist;
  std::vector<uint8_t> reg_value_buffer;  // grows to the largest value
};

inline hivewatch_conf_t& hivewatch_conf(const ov_module_t* module) {
  return *static_cast<hivewatch_conf_t*>(module->config);
}

// Reads the directives, and finds out whether they decide differently from last time what is
// stored.
void hivewatch_config(ov_module_t* module);

// Brings a scan event at once, in the place of the pending one.
void hivewatch_scan_now(ov_module_t* module);

// start_scan(): asks for a scan slice at once. Throws when another instance calls it.
void ov_expr_proc__hivewatch_start_scan(ov_expr_eval_ctx_t* eval_ctx, ov_module_t* module,
                                        ov_expr_args_t* args);
