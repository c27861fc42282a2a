// Names OIDs through the MIB tree.
#pragma once

#include "host/string.h"
#include "modules/extension/trapdec/mib/tree.h"

// Replaces the dotted numbers in `oid` by MODULE::label of the deepest node that is known, followed
// by the sub-identifiers below it: "SNMPv2-MIB::sysUpTime.0", "iso.3.6.1". An arc that no module
// names counts as unknown, even where a module passes it on the way to another.
//
// Gives false and leaves the text as it is when `mibtree` is NULL, when the OID starts at no root,
// and when it has more than 32 sub-identifiers. Throws when a part of the text is not a number.
// It only reads the tree, and allocates nothing unless `oid` has to grow.
bool trapdec_oid_resolve(const mib_tree_node_t* mibtree, ov_string_t* oid);

// The same for a tree that exists.
bool trapdec_oid_lookup(const mib_tree_node_t* mibtree, ov_string_t* oid);
