// The modules that are known by name, loaded or not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct mib_import_t {
  std::string label;
  int32_t module_id;  // MIB_NO_MODULE when no module of the name after FROM is registered
  std::string from;   // that name, or the module that replaces it; empty for the root imports
};

struct mib_module_t {
  std::string name;
  std::string file;
  std::vector<mib_import_t> imports;
  int32_t id;
  bool loaded;  // from the moment its file is opened, which is what ends an import cycle
  bool broken;  // its last load ended in a syntax error
};

// Of two files for one name, the one registered last is loaded: a module that was loaded from the
// other one is unloaded, to be loaded again by read_all_mibs. The record stays where it is until
// free_all_mibs.
mib_module_t& register_mib_module(const std::string& name, const std::string& file);

// NULL when there is none.
mib_module_t* mib_find_module(const std::string& name);
mib_module_t* find_module_by_id(int32_t module_id);

// MIB_NO_MODULE when there is none.
int32_t find_module_id(const std::string& name);

// The first import of that label, or NULL.
const mib_import_t* mib_find_import(const mib_module_t& module, const std::string& label);
