// A registry in memory, which takes the place of the stand-in's directory tree while it exists.
#pragma once

#include <string>
#include <vector>

#include "standin/windows/registry/source.h"

struct memory_key_t {
  std::string name;
  std::vector<std::shared_ptr<memory_key_t>> subkeys;       // by name
  std::vector<std::pair<std::string, std::string>> values;  // in the order of their creation
  uint64_t last_write = 0;

  // What the calls on the key fail with.
  LONG open_error = ERROR_SUCCESS;
  LONG query_error = ERROR_SUCCESS;
  LONG enum_error = ERROR_SUCCESS;
  // Runs before the sub-key or value with that index is read.
  std::function<void(size_t index)> on_enum;
};

// Paths are such as "HKLM\\Software"; their letter case counts.
class memory_registry_t {
 public:
  memory_registry_t();
  memory_registry_t(const memory_registry_t&) = delete;
  memory_registry_t& operator=(const memory_registry_t&) = delete;
  ~memory_registry_t();

  // These create the key when it is missing.
  memory_key_t& key(std::string_view path);
  void set(std::string_view path, const std::string& name, std::string data);
  void remove(std::string_view path, std::string_view name);
  void remove_key(std::string_view parent, std::string_view name);

  std::function<void(const memory_key_t&)> on_open;  // runs for each key on an opened path
  std::function<void(const memory_key_t&)> on_read;  // runs before the data of a value is read
  REGSAM last_access = 0;

 private:
  std::shared_ptr<memory_key_t> root_ = std::make_shared<memory_key_t>();
};
