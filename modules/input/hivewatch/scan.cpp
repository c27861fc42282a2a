// A slice that resumes a scan walks down from the root again, and passes over the keys that are
// done. It so depends on no key still being there, not even the one at which the scan was cut.
//
// A slice ends, once its time is up, before the next key or the next value: one key may hold more
// values than a slice can read. The next slice then goes on after the last value read, in the order
// of the names, which holds whatever was added or removed meanwhile. The key's sub-keys were done
// before its values, so that slice reads only the values.

#include "modules/input/hivewatch/scan.h"

#include <algorithm>

#include "common/support/clock.h"
#include "common/support/error.h"
#include "modules/input/hivewatch/reg_val.h"
#include "modules/input/hivewatch/registry.h"
#include "modules/input/hivewatch/values.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr apr_interval_time_t SLICE_TIME = 5 * APR_USEC_PER_SEC;
constexpr uint32_t MAX_LOGGED_ERRORS = 50;
// The registry has no more levels than this, but its symbolic links can form a loop.
constexpr int MAX_DEPTH = 512;

// The walk of one RegValue entry in one slice.
struct walk_t {
  ov_module_t* module;
  hivewatch_conf_t& conf;
  hivewatch_progress_t& progress;
  hivewatch_masks_t includes;
  hivewatch_masks_t excludes;
  bool cut = false;
};

std::string joined(std::string path, std::string_view name) {
  hivewatch_path_append(path, name);
  return path;
}

void cut(walk_t& walk, const std::string& keypath) {
  walk.conf.break_time = ov_now();
  walk.progress.path = keypath;
  walk.progress.in_values = false;
  walk.progress.last_value.reset();
  walk.progress.value_names.clear();
  walk.cut = true;
}

// The slice has used up its time, or has as many changes waiting as it may.
bool slice_is_over(const walk_t& walk) {
  const hivewatch_conf_t& conf = walk.conf;
  return ov_monotonic_now() - conf.scan.slice_start > SLICE_TIME ||
         conf.pending.records.size() >= HIVEWATCH_MAX_PENDING_CHANGES;
}

enum class entry_t { SKIP, WALK, VALUES_ONLY };

// Cuts the scan at this key if the slice is over.
entry_t may_enter(walk_t& walk, const std::string& keypath) {
  hivewatch_conf_t& conf = walk.conf;
  hivewatch_progress_t& progress = walk.progress;
  if (conf.break_time != 0) {
    // The way back to the cut takes none of the slice's time, so every slice gets further.
    const bool reached = keypath == progress.path;
    if (reached || !hivewatch_path_within(progress.path, keypath)) {
      conf.break_time = 0;
      conf.scan.slice_start = ov_monotonic_now() - 1;
      // Past a key that has gone, its values are no longer where the walk resumes.
      if (std::exchange(progress.in_values, false) && reached) {
        return entry_t::VALUES_ONLY;
      }
      progress.last_value.reset();
      progress.value_names.clear();
    }
    return entry_t::WALK;
  }
  if (slice_is_over(walk)) {
    cut(walk, keypath);
    return entry_t::SKIP;
  }
  return entry_t::WALK;
}

void report_open_failure(hivewatch_conf_t& conf, const std::string& keypath, LONG code) {
  if (std::exchange(conf.blacklist[keypath], code) == code) {
    return;
  }
  if (conf.scan.logged_errors < MAX_LOGGED_ERRORS) {
    REGISTRY_LOG_ERROR(code, "RegOpenKeyEx failed at %s with error code %ld", keypath.c_str());
    ++conf.scan.logged_errors;
  } else {
    ++conf.scan.suppressed_errors;
  }
}

bool is_watched(const walk_t& walk, const std::string& keypath, const char* path,
                const char* name) {
  OV_LOG_DEBUG("Registry scan: start checking [%s]", path);
  const int flags = walk.conf.fnmatch_flags;
  const auto* include = hivewatch_match_include(walk.includes, keypath, name, flags);
  if (include == nullptr) {
    OV_LOG_DEBUG("Registry scan: '%s' does not match any of the wildcards", name);
    return false;
  }
  OV_LOG_DEBUG("Registry scan: Include match found [%s] vs [%s]", path, include->path.c_str());
  if (const auto* exclude = hivewatch_match_exclude(walk.excludes, keypath, name, flags)) {
    OV_LOG_DEBUG("Registry scan: Exclude match found [%s] vs [%s]", path, exclude->path.c_str());
    OV_LOG_DEBUG("Registry scan: '%s' is exluded by wildcard : '%s'", name,
                 exclude->glob_candidate.c_str());
    return false;
  }
  OV_LOG_DEBUG("Registry scan: '%s' matches '%s'", name, include->glob_candidate.c_str());
  return true;
}

// An older build may have kept the value under another name, which no scan gives any more; were the
// record left there, the value would count as new and that name as deleted. The record moves to the
// name that the value has now, unless it is that of another value, which has that name still, or
// was seen under it in this scan.
void take_over_former_record(const hivewatch_conf_t& conf, const std::string& path,
                             const std::string& name, const registry_data_t& data) {
  const std::optional<std::string> former = registry_former_name(path);
  ov_kvs_ctx_t& store = *conf.reg_kvs;
  if (!former || former->size() >= OV_KVS_MAX_KEYSIZE ||
      ov_kvs_get(store, path.c_str()) != nullptr) {
    return;
  }
  if (const auto former_name = registry_former_name(name);
      former_name && data.has_value != nullptr && (*data.has_value)(*former_name)) {
    return;
  }
  const ov_kvs_item_t* item = ov_kvs_get(store, former->c_str());
  const auto record = kvs2reg(item);
  if (!record || (record->time >= conf.seen_from && record->time <= conf.seen_until)) {
    return;
  }
  const std::string moved(kvs_item_data(*item));
  ov_kvs_put(store, path.c_str(), moved);
  ov_kvs_remove(store, former->c_str());
}

// Reads the values from the first, or `from_cut` after the last that the cut slice read, and cuts
// the scan before a value when the slice is over.
void scan_values(walk_t& walk, registry_key_t& key, const std::string& keypath, bool from_cut) {
  std::string path;
  const auto visit = [&](const std::string& name, const registry_data_t& data) {
    path = keypath;
    hivewatch_path_append(path, name);
    if (is_watched(walk, keypath, path.c_str(), name.c_str())) {
      take_over_former_record(walk.conf, path, name, data);
      hivewatch_valueprocess(walk.module, path, data.digested, data.size);
      ++walk.conf.scan.scanned_values;
      walk.conf.scan.value_bytes += data.size;
    }
  };
  registry_cursor_t cursor;
  registry_names_t names;
  if (from_cut) {
    cursor = std::move(walk.progress.last_value);
    names = std::move(walk.progress.value_names);
  }
  if (!registry_read_values(key, keypath, walk.conf.reg_value_buffer, cursor, names, visit,
                            [&] { return slice_is_over(walk); })) {
    cut(walk, keypath);
    walk.progress.in_values = true;
    walk.progress.last_value = std::move(cursor);
    walk.progress.value_names = std::move(names);
  }
}

// Only another entry's walk can come to the sub-keys of a key that is done. Forgetting the others
// keeps the memory of a scan from growing with the registry.
void forget_subkeys(walk_t& walk, const std::string& keypath, std::span<const std::string> names) {
  const hivewatch_entries_t& entries = walk.conf.includes;
  if (std::none_of(entries.begin(), entries.end(),
                   [&](const auto& entry) { return hivewatch_path_same(entry.path, keypath); })) {
    for (const std::string& name : names) {
      walk.progress.visited_paths.erase(joined(keypath, name));
    }
  }
}

void hivewatch_registry_scan(walk_t& walk, HKEY parent, const char* name,
                             const std::string& keypath, int depth);

void scan_subkeys(walk_t& walk, registry_key_t& key, const std::string& keypath, int depth) {
  std::vector<std::string> names;
  if (walk.conf.recursive && depth < MAX_DEPTH) {
    names = registry_subkey_names(key);
  }
  for (const std::string& name : names) {
    hivewatch_registry_scan(walk, key.handle.get(), name.c_str(), joined(keypath, name), depth + 1);
    if (walk.cut) {
      return;
    }
  }
  forget_subkeys(walk, keypath, names);
}

// A key whose values were cut short has its sub-keys done, and forgotten.
void scan_open_key(walk_t& walk, registry_key_t& key, const std::string& keypath, int depth,
                   entry_t entry) {
  if (entry != entry_t::VALUES_ONLY) {
    scan_subkeys(walk, key, keypath, depth);
    if (walk.cut) {
      return;
    }
  }
  scan_values(walk, key, keypath, entry == entry_t::VALUES_ONLY);
  if (key.unsettled) {
    OV_LOG_WARNING("Module '%s': %s keeps changing, deletions in it are left to the next scan",
                   walk.module->name, keypath.c_str());
    walk.conf.scan.unsettled_paths.push_back(keypath);
  }
}

// Walks the key `name` of `parent`, sub-keys before values.
void hivewatch_registry_scan(walk_t& walk, HKEY parent, const char* name,
                             const std::string& keypath, int depth) {
  OV_LOG_DEBUG("Registry scan: using keypath [%s]", keypath.c_str());
  if (walk.progress.visited_paths.contains(keypath)) {
    return;
  }
  const entry_t entry = may_enter(walk, keypath);
  if (entry == entry_t::SKIP) {
    return;
  }
  registry_key_t key;
  if (const LONG code = registry_open(key, parent, name, walk.conf.regsam); code != ERROR_SUCCESS) {
    report_open_failure(walk.conf, keypath, code);
  } else {
    OV_LOG_DEBUG("Registry scan: RegOpenKeyEx success using keypath [%s]", keypath.c_str());
    if (registry_query(key)) {
      scan_open_key(walk, key, keypath, depth, entry);
    }
  }
  if (!walk.cut) {
    walk.progress.visited_paths.insert(keypath);
    ++walk.conf.scan.scanned_keys;
  }
}

// False when the scan was cut.
bool scan_entry(ov_module_t* module, const std::string& path) {
  OV_LOG_DEBUG("Trying to use predefined registry key [%s]", path.c_str());
  HKEY hive = registry_hive(path);
  if (hive == nullptr) {
    OV_THROW(
        "Registry key [%s] is not one of the predefined registry hive names (HKLM, HKCR, HKCC, "
        "HKCU, HKU)",
        path.c_str());
  }
  OV_LOG_DEBUG("Predefined registry key [%s] is OK", path.c_str());
  hivewatch_conf_t& conf = hivewatch_conf(module);
  walk_t walk = {.module = module,
                 .conf = conf,
                 .progress = *conf.multi_evt_dat,
                 .includes = hivewatch_mask_fillup(path, conf.recursive, conf.includes),
                 .excludes = hivewatch_mask_fillup(path, conf.recursive, conf.excludes)};
  hivewatch_registry_scan(walk, hive, path.c_str() + path.find('\\') + 1, path, 0);
  return !walk.cut;
}

}  // namespace

bool hivewatch_scan_starter(ov_module_t* module) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  conf.scan.slice_start = ov_monotonic_now() - 1;
  size_t& index = conf.multi_evt_dat->entry_index;
  while (index < conf.includes.size() && scan_entry(module, conf.includes[index].path)) {
    ++index;
  }
  conf.scan.scan_end = ov_monotonic_now();
  return index == conf.includes.size();
}
