// The process-wide tree of OID names: a forest with the roots iso, ccitt and joint-iso-ccitt.
#pragma once

#include <map>
#include <memory>

#include "modules/extension/trapdec/mib/attributes.h"

// An OID has at most 128 sub-identifiers (RFC 2578), and no node is linked below that depth. This
// is what lets every walk of the tree recurse.
constexpr int MIB_MAX_TREE_DEPTH = 128;

enum mib_node_type_t : int32_t {
  MIB_TYPE_OTHER = 0,
  MIB_TYPE_OBJECT_IDENTIFIER = 1,
  MIB_TYPE_OCTET_STRING = 2,
  MIB_TYPE_INTEGER = 3,
  MIB_TYPE_NETWORK_ADDRESS = 4,
  MIB_TYPE_IP_ADDRESS = 5,
  MIB_TYPE_COUNTER = 6,
  MIB_TYPE_GAUGE = 7,
  MIB_TYPE_TIME_TICKS = 8,
  MIB_TYPE_OPAQUE = 9,
  MIB_TYPE_NULL = 10,
  MIB_TYPE_COUNTER64 = 11,
  MIB_TYPE_BIT_STRING = 12,
  MIB_TYPE_NSAP_ADDRESS = 13,
  MIB_TYPE_UINTEGER = 14,
  MIB_TYPE_UNSIGNED32 = 15,
  MIB_TYPE_INTEGER32 = 16,
  MIB_TYPE_TRAP = 20,
  MIB_TYPE_NOTIFICATION = 21,
  MIB_TYPE_OBJECT_GROUP = 22,
  MIB_TYPE_NOTIFICATION_GROUP = 23,
  MIB_TYPE_MODULE_IDENTITY = 24,
  MIB_TYPE_AGENT_CAPABILITIES = 25,
  MIB_TYPE_MODULE_COMPLIANCE = 26,
  MIB_TYPE_OBJECT_IDENTITY = 27,
};

struct mib_tree_node_t;

// The nodes of one arc below their parent, oldest first: siblings share an arc when modules give
// one OID several names. The one whose label was defined last names the arc, and the oldest
// carries the children of all of them and knows which one that is, so that naming looks at two
// nodes of an arc however many names it has.
using mib_arc_nodes_t = std::vector<std::unique_ptr<mib_tree_node_t>>;

struct mib_tree_node_t {
  std::map<uint32_t, mib_arc_nodes_t> children;  // owns them, by arc; no entry is empty
  std::string label;
  std::vector<int32_t> module_ids;  // of its definitions, oldest first; empty once all are unloaded
  uint32_t subid = 0;
  mib_node_type_t type = MIB_TYPE_OTHER;

  mib_tree_node_t* parent = nullptr;  // NULL for a root
  mib_tree_node_t* first_child = nullptr;
  mib_tree_node_t* last_child = nullptr;
  mib_tree_node_t* next_sibling = nullptr;
  mib_tree_node_t* prev_sibling = nullptr;
  mib_tree_node_t* hash_next = nullptr;  // the next older node in its bucket of labels
  mib_tree_node_t* arc_name = nullptr;   // on the oldest node of an arc: the node that names it
  uint32_t label_hash = 0;

  mib_attributes_t attributes;

  // The module after which the node is named.
  int32_t module_id() const { return module_ids.empty() ? MIB_NO_MODULE : module_ids.front(); }
};

// The first root, or NULL while there is no tree.
mib_tree_node_t* mib_tree_head();

// Also fills the root imports.
void create_root_nodes();

// The newest node of that label that the module defines, or NULL.
mib_tree_node_t* lookup_tree_node(const std::string& label, int32_t module_id);

// The first node with that arc in the sibling list from `first` on, or NULL.
const mib_tree_node_t* find_tree_child(const mib_tree_node_t* first, uint32_t subid);

struct mib_arc_t {
  mib_tree_node_t* name;     // the node that names it, or NULL when the parent has no such child
  mib_tree_node_t* carrier;  // its oldest node, which holds all the children of the arc
  mib_tree_node_t* newest;   // the first of the arc in the list of children
};
mib_arc_t mib_find_arc(const mib_tree_node_t& parent, uint32_t subid);

// The node of that arc and label below `parent`, or NULL.
mib_tree_node_t* mib_find_labelled_child(const mib_tree_node_t& parent, uint32_t subid,
                                         const std::string& label);

// The node's label names its arc from now on.
void mib_name_arc(mib_tree_node_t& node);

// The node of the same arc that holds the children of the arc.
mib_tree_node_t& mib_carrier_of(mib_tree_node_t& node);

// Makes the newest node of the arc below `parent`, which names the arc. In the list of children it
// stands in front of `before`, or at the end when that is NULL; no child of the same arc may stand
// in front of that place.
mib_tree_node_t& mib_insert_tree_node(mib_tree_node_t& parent, mib_tree_node_t* before,
                                      uint32_t subid, std::string label);

void mib_rename_tree_node(mib_tree_node_t& node, std::string label);

// Takes the module's definitions out of the sibling list from `first` on and out of all below it.
// A node that is left without a definition goes, unless it still has children.
void unload_module_nodes(int32_t module_id, mib_tree_node_t* first);

// Releases every node but the roots, which stay where they are.
void mib_prune_to_roots();

// Releases every node.
void mib_free_tree();
