// The tree as text.
#pragma once

#include <cstdio>

#include "modules/extension/trapdec/mib/tree.h"

// Lists the children of `node`, and of each node below it, with their module and type. `depth` is
// the level of indentation to begin with.
void dump_subtree(std::FILE* out, const mib_tree_node_t& node, int depth);

// Every node below `node` as an OBJECT IDENTIFIER assignment.
void dump_oid_assignments(std::FILE* out, const mib_tree_node_t& node);

// Prints nothing for a type that is neither a string nor an integer or gauge.
void print_range(std::FILE* out, mib_node_type_t type, const mib_range_t& range);

// Draws `node` and all below it in the order of their arcs. Lists are wrapped at `width` columns.
void print_tree_text(std::FILE* out, const mib_tree_node_t& node, int width);
