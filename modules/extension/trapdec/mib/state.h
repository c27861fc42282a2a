// All that the MIB code keeps between calls. Only that code includes this file.
#pragma once

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "modules/extension/trapdec/mib/conventions.h"
#include "modules/extension/trapdec/mib/loader.h"
#include "modules/extension/trapdec/mib/parse_node.h"

// What outlives free_all_mibs.
struct mib_counters_t {
  uint32_t errors = 0;
  uint32_t anonymous = 0;  // labels made up so far
};

// Every node of the tree by its label, chained through the nodes themselves: a standard map would
// add two allocations to each.
struct mib_label_table_t {
  std::vector<mib_tree_node_t*> buckets = std::vector<mib_tree_node_t*>(128);
  size_t count = 0;
};

struct mib_state_t {
  std::deque<mib_module_t> modules;  // a module's id is its index
  std::unordered_map<std::string, int32_t> module_ids;
  std::list<mib_module_alias_t> aliases;   // the added ones, newest first
  std::vector<mib_import_t> root_imports;  // what a module without imports is linked against

  mib_tree_node_t forest;  // no node of the tree: it holds the roots as its children
  mib_label_table_t labels;
  mib_parse_list_t orphans;  // definitions whose parent is not in the tree

  std::vector<mib_tc_t> conventions;  // by slot
  // The first slot of each descriptor in each module, and under MIB_NO_MODULE in any.
  std::unordered_map<std::string, std::map<int32_t, int32_t>> convention_slots;

  mib_file_t* current_file = nullptr;
  int nesting = 0;  // imports and aliases that are being followed
  std::optional<std::string> last_missing_module;
  std::string failed_modules;  // each name after a blank
  bool failures_to_report = false;

  bool loaded = false;                   // read_all_mibs has run, which registry_changed dates from
  bool registry_changed = false;         // a module was registered, or moved to another file, since
  bool building_again = false;           // the tree is being built again from all modules
  std::unordered_set<std::string> told;  // the warnings and errors logged so far

  mib_counters_t counters;
};

extern mib_state_t mib_state;
