// Where the stand-in registry gets its content.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "standin/windows/registry/winreg.h"

using standin_registry_key_ptr = std::unique_ptr<standin_registry_key_t>;

struct standin_registry_info_t {
  size_t subkeys;
  size_t values;
  uint64_t last_write;  // differs after every change of the key
};

// An open key. The functions give Windows error codes; those with an index take constant time.
// Names are bytes, which are UTF-8 but where a source has others.
struct standin_registry_key_t {
  virtual ~standin_registry_key_t() = default;

  // The empty name opens the key itself again.
  virtual LONG open(std::string_view name, standin_registry_key_ptr& subkey) = 0;
  virtual LONG query(standin_registry_info_t& info) = 0;
  // The views last until the next call.
  virtual LONG subkey_name(size_t index, std::string_view& name) = 0;
  virtual LONG value(size_t index, std::string_view& name, std::string_view& data) = 0;
  // The name alone, for a source that can give it without reading the data.
  virtual LONG value_name(size_t index, std::string_view& name) {
    std::string_view data;
    return value(index, name, data);
  }
};

// Opens the key whose sub-keys are the hives, under their abbreviations such as "HKLM".
using standin_registry_source_t = std::function<standin_registry_key_ptr(REGSAM access)>;

// The directory tree under OV_REGISTRY_DIR, in which the file "@" is a key's default value.
// Both views are the same. NULL when the variable is not set. A key that is missing, or the whole
// tree, is logged once with the directory that was looked for.
standin_registry_key_ptr standin_registry_open_directory(REGSAM access);

// For tests: another source than that. NULL brings it back.
void standin_registry_set_source(standin_registry_source_t source);
