// Puts definitions, which know their parent only by its label, into the tree.
#pragma once

#include "modules/extension/trapdec/mib/parse_node.h"
#include "modules/extension/trapdec/mib/registry.h"

// Links the module's nodes under what it imports and under the roots. The rest become orphans.
void link_module_nodes(const mib_module_t& module, mib_parse_list_t nodes, const std::string& path);

// Links the orphans whose parent any module has defined by now, and reports the others.
void adopt_orphan_nodes();
