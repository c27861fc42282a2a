// Finds nodes of the tree by their label. Each search gives NULL when it finds none.
#pragma once

#include "modules/extension/trapdec/mib/tree.h"

constexpr uint32_t MIB_NO_MATCH = 0xffffff;

mib_tree_node_t* find_node_by_label(const std::string& label);

// A NULL `module_name` finds nothing.
mib_tree_node_t* find_node_in_module(const std::string& label, const char* module_name);

// The pattern's pieces between its asterisks must occur in the label in their order, in any letter
// case. Gives the offset of the first, or MIB_NO_MATCH.
uint32_t wildcard_score(const std::string& label, std::string_view pattern);

// The first node with the lowest score in the sibling list from `first` on and below it. A NULL
// `first` means the whole tree. `score` may be NULL.
const mib_tree_node_t* search_best_node(std::string_view pattern, const mib_tree_node_t* first,
                                        uint32_t* score);
