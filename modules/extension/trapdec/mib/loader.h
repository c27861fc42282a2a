// Loads and unloads single modules. A module that is not there may have an alias: the module that
// has replaced it.
#pragma once

#include "modules/extension/trapdec/mib/registry.h"
#include "modules/extension/trapdec/mib/tree.h"

enum mib_load_status_t : int32_t {
  MIB_LOAD_NOT_FOUND = 0,  // not registered, or its file cannot be opened
  MIB_LOAD_DONE = 1,
  MIB_LOAD_ALREADY_DONE = 2,
  MIB_LOAD_SYNTAX_ERROR = 4,
  MIB_LOAD_TOO_DEEP = 5,  // at the end of too long a chain of imports; it can be loaded later
};

struct mib_module_alias_t {
  std::string old_name;
  std::string new_name;
  std::optional<std::string> tag;  // the row is for this descriptor alone
  int32_t tag_length;              // unless 0, only so many characters of it have to match
};

mib_load_status_t load_module_file(const std::string& name);

// Loads the module or else its alias, or reports it as missing. Gives the first root.
mib_tree_node_t* load_mib_module(const std::string& name);
inline mib_tree_node_t* load_mib(const std::string& name) { return load_mib_module(name); }

// Registers and loads the module in a file. Gives the first root, or NULL when it is no MIB file.
mib_tree_node_t* read_mib_file(const std::string& path);

// Takes the module's definitions out of the tree; it stays registered. False when it is not.
bool unload_mib_module(const std::string& name);
inline bool unload_mib(const std::string& name) { return unload_mib_module(name); }

// Stays quiet about the name that it was given last.
void report_missing_module(const std::string& name);

// Both load what replaces the module, and give false when nothing does. An import is redirected to
// the module that has its descriptor now.
bool load_module_alias(const std::string& name);
bool load_import_alias(const std::string& module_name, mib_import_t& imported);

// An import from a module that was not there when it was read is taken from that module, or the one
// that replaces it, once one has been loaded.
void mib_resolve_late_imports();

// The row goes before all others and lives until free_all_mibs.
const mib_module_alias_t& add_module_alias(std::string old_name, std::string new_name,
                                           std::optional<std::string> tag, int32_t tag_length);
