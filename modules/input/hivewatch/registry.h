// Reading one registry key, which others may be changing at the same time.
//
// Sub-keys and values are read by their index, so one that is added or removed meanwhile shifts the
// rest, and another can be passed over. Names are therefore read again until the key has held
// still, and a value whose index no longer gives its name has the names read again.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/support/handles.h"
#include "common/support/log.h"
#include "modules/input/hivewatch/value_names.h"
#include "modules/input/hivewatch/windows_registry.h"

// Logs a failed call. The format ends with a "%ld" for the code.
#define REGISTRY_LOG_ERROR(code, ...)                                                   \
  ov_log_aprerror(ov_system_status(code), OV_LOGLEVEL_ERROR, LOG_CATEGORY, __VA_ARGS__, \
                  static_cast<long>(code))

inline void registry_close(HKEY handle) { RegCloseKey(handle); }
using registry_handle_t = ov_handle_t<std::remove_pointer_t<HKEY>, registry_close>;

struct registry_info_t {
  DWORD subkeys = 0;
  DWORD values = 0;
  uint64_t last_write = 0;

  bool operator==(const registry_info_t&) const = default;
};

struct registry_key_t {
  registry_handle_t handle;
  registry_info_t info;    // as it was last asked for
  bool unsettled = false;  // it never held still: something in it may have been passed over
};

// The predefined key of the hive with whose abbreviation and a backslash `path` begins, or NULL.
HKEY registry_hive(std::string_view path);

// Gives a Windows error code. Nothing is logged.
LONG registry_open(registry_key_t& key, HKEY parent, const char* name, REGSAM regsam);

// The functions below log their failures, and go on as far as they can. A NUL within a name is
// given as "%00".

// Fills `info`, which the next two need.
bool registry_query(registry_key_t& key);

// In the order of their bytes, which is that of the store.
std::vector<std::string> registry_subkey_names(registry_key_t& key);

// A value's data as it is compared with the stored record.
struct registry_data_t {
  // Text as the system's code page has it when that loses nothing, which keeps the digests of
  // earlier versions; anything else, text included, as read.
  std::span<const uint8_t> digested;
  uint64_t size = 0;  // of the data as read
  // Whether the key has a value of that name, as the reading found them.
  const std::function<bool(std::string_view name)>* has_value = nullptr;
};

// The arguments last for the call.
using registry_visitor_t = std::function<void(const std::string& name, const registry_data_t&)>;

// Where a reading of a key's values stands: after the value of this name, in the order of the
// names; nothing before the first.
using registry_cursor_t = std::optional<std::string>;

// Hands the values after `cursor` to `visit` in the order of their names, and moves `cursor` on.
// `names` are those that a reading which stopped took; they are read anew unless it is going on
// after a cut, and emptied at the end.
// `stop` is asked before each value but the first: true stops the reading, which then gives false.
// So a key once open never costs a slice without progress. `buffer` must
// not be empty, and grows to the size of the data. `keypath` is for messages.
bool registry_read_values(registry_key_t& key, const std::string& keypath,
                          std::vector<uint8_t>& buffer, registry_cursor_t& cursor,
                          registry_names_t& names, const registry_visitor_t& visit,
                          const std::function<bool()>& stop);
