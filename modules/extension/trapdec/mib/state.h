// All that the MIB code keeps between calls. Only that code includes this file.
#pragma once

#include <deque>
#include <unordered_map>

#include "modules/extension/trapdec/mib/registry.h"
#include "modules/extension/trapdec/mib/tree.h"

struct mib_state_t {
  std::deque<mib_module_t> modules;  // a module's id is its index
  std::unordered_map<std::string, int32_t> module_ids;
  std::vector<mib_import_t> root_imports;  // what a module without imports is linked against

  mib_tree_node_t forest;  // no node of the tree: it holds the roots as its children
  std::unordered_map<std::string, mib_tree_node_t*> labels;  // the newest node of each, or NULL
};

extern mib_state_t mib_state;
