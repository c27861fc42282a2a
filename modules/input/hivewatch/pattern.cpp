#include "modules/input/hivewatch/pattern.h"

#include <apr_fnmatch.h>

#include <algorithm>

#include "common/support/ascii.h"

namespace {

// A second backslash in a row escapes something, and so belongs to the mask.
size_t hivewatch_find_globstart(std::string_view pattern) {
  size_t start = 0;
  for (size_t i = 0; i < pattern.size() && pattern[i] != '*' && pattern[i] != '?'; ++i) {
    if (pattern[i] == '\\') {
      start = i + 1;
      if (pattern.substr(start).starts_with('\\')) {
        break;
      }
    }
  }
  return start;
}

bool one_begins_the_other(std::string_view a, std::string_view b) {
  return a.starts_with(b) || b.starts_with(a);
}

std::string_view without_final_backslash(std::string_view path) {
  return path.ends_with('\\') ? path.substr(0, path.size() - 1) : path;
}

template <class Applies>
const hivewatch_reg_entry_t* first_match(const hivewatch_masks_t& masks, const char* name,
                                         int flags, Applies applies) {
  const auto match = std::find_if(masks.begin(), masks.end(), [&](const auto* entry) {
    return applies(entry->path) &&
           apr_fnmatch(entry->glob_candidate.c_str(), name, flags) == APR_SUCCESS;
  });
  return match != masks.end() ? *match : nullptr;
}

}  // namespace

hivewatch_reg_entry_t hivewatch_pathglob_separator(std::string_view pattern) {
  const size_t start = hivewatch_find_globstart(pattern);
  return {.full_regval_name = std::string(pattern),
          .path = std::string(pattern.substr(0, start)),
          .glob_candidate = std::string(pattern.substr(start))};
}

hivewatch_masks_t hivewatch_mask_fillup(std::string_view path, bool recursive,
                                        const hivewatch_entries_t& entries) {
  hivewatch_masks_t masks;
  for (const hivewatch_reg_entry_t& entry : entries) {
    if (entry.path.empty() ||
        (recursive ? one_begins_the_other(entry.path, path) : entry.path == path)) {
      masks.push_back(&entry);
    }
  }
  return masks;
}

// This also lends an entry's mask to the keys above its path. Existing stores hold values that were
// matched that way, and a stricter test would report them all as deleted.
const hivewatch_reg_entry_t* hivewatch_match_include(const hivewatch_masks_t& masks,
                                                     std::string_view keypath, const char* name,
                                                     int flags) {
  return first_match(masks, name, flags, [keypath](std::string_view path) {
    return one_begins_the_other(path, keypath);
  });
}

const hivewatch_reg_entry_t* hivewatch_match_exclude(const hivewatch_masks_t& masks,
                                                     std::string_view keypath, const char* name,
                                                     int flags) {
  return first_match(masks, name, flags, [keypath](std::string_view path) {
    return path.empty() || hivewatch_path_within(keypath, path);
  });
}

bool hivewatch_path_within(std::string_view path, std::string_view root) {
  return ov_take_prefix(path, without_final_backslash(root)) &&
         (path.empty() || path.front() == '\\');
}

bool hivewatch_path_same(std::string_view a, std::string_view b) {
  return without_final_backslash(a) == without_final_backslash(b);
}

void hivewatch_path_append(std::string& path, std::string_view name) {
  if (!path.empty() && !path.ends_with('\\')) {
    path += '\\';
  }
  path += name;
}
