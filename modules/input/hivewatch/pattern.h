// The patterns of RegValue and Exclude: a key path, and a mask for the names of values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct hivewatch_reg_entry_t {
  std::string full_regval_name;  // the whole pattern
  std::string path;              // empty, or ending with a backslash
  std::string glob_candidate;    // the mask
};

// In the order of their directives, and none twice.
using hivewatch_entries_t = std::vector<hivewatch_reg_entry_t>;
using hivewatch_masks_t = std::vector<const hivewatch_reg_entry_t*>;

// Splits a pattern after the last backslash before its first glob character.
hivewatch_reg_entry_t hivewatch_pathglob_separator(std::string_view pattern);

// The entries that may apply in a walk that begins at `path`.
hivewatch_masks_t hivewatch_mask_fillup(std::string_view path, bool recursive,
                                        const hivewatch_entries_t& entries);

// The first entry that covers the value `name` of the key, or NULL. `flags` is for apr_fnmatch.
const hivewatch_reg_entry_t* hivewatch_match_include(const hivewatch_masks_t& masks,
                                                     std::string_view keypath, const char* name,
                                                     int flags);
const hivewatch_reg_entry_t* hivewatch_match_exclude(const hivewatch_masks_t& masks,
                                                     std::string_view keypath, const char* name,
                                                     int flags);

// True when `path` is the key `root` or lies below it. Either may end with a backslash.
bool hivewatch_path_within(std::string_view path, std::string_view root);
// True when they are one key, but for such a backslash.
bool hivewatch_path_same(std::string_view a, std::string_view b);
// Adds the name of a sub-key or value to a path.
void hivewatch_path_append(std::string& path, std::string_view name);
