/*
 * Holds the OID tree in mib_state and keeps three views of it in step: the map by arc that owns
 * the children, the sibling list used for walking, and the hash table of labels. Insertion enters
 * a node in all three. Removal has to take it out of the label table before the owning map
 * releases it, as the table holds bare pointers. The roots belong to the forest node but have no
 * parent pointer, so code that goes through the parent treats them apart.
 */
#include "modules/extension/trapdec/mib/tree.h"

#include <algorithm>
#include <utility>

#include "common/support/log.h"
#include "modules/extension/trapdec/mib/state.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

struct root_t {
  const char* label;
  uint32_t subid;
};
// Each root is inserted in front of the others, so the list ends up as iso, ccitt,
// joint-iso-ccitt.
constexpr root_t ROOTS[] = {{"joint-iso-ccitt", 2}, {"ccitt", 0}, {"iso", 1}};

// The first of these names that is registered wins, whether or not it is loaded.
int32_t root_module_id() {
  for (const char* name : {"SNMPv2-SMI", "RFC1155-SMI", "RFC1213-MIB"}) {
    if (const int32_t id = find_module_id(name); id != MIB_NO_MODULE) {
      return id;
    }
  }
  return MIB_NO_MODULE;
}

uint32_t mib_label_hash(std::string_view label) {
  return static_cast<uint32_t>(std::hash<std::string_view>()(label));
}

mib_tree_node_t*& bucket_of(uint32_t hash) {
  std::vector<mib_tree_node_t*>& buckets = mib_state.labels.buckets;
  return buckets[hash % buckets.size()];
}

void push_on_bucket(mib_tree_node_t& node) {
  // The former front becomes the next older node, so a search along the chain meets the newest
  // first.
  node.hash_next = std::exchange(bucket_of(node.label_hash), &node);
}

// Each chain is reversed first, so that the newest node of a label ends up in front again.
void grow_label_table() {
  std::vector<mib_tree_node_t*> old(4 * mib_state.labels.buckets.size());
  // The larger table has to be in place before the nodes are pushed, since bucket_of divides by
  // its size.
  old.swap(mib_state.labels.buckets);
  for (mib_tree_node_t* node : old) {
    mib_tree_node_t* oldest_first = nullptr;
    while (node != nullptr) {
      // Moves one node from the old chain to the front of the reversed one. A chain C, B, A turns
      // into A, B, C, and pushing in that order puts C in front again.
      node = std::exchange(node->hash_next, std::exchange(oldest_first, node));
    }
    while (oldest_first != nullptr) {
      push_on_bucket(*std::exchange(oldest_first, oldest_first->hash_next));
    }
  }
}

void hash_tree_node(mib_tree_node_t& node) {
  node.label_hash = mib_label_hash(node.label);
  push_on_bucket(node);
  // The 129th node makes 128 buckets grow to 512. The node is already in its chain by then, so it
  // moves along with the others.
  if (++mib_state.labels.count > mib_state.labels.buckets.size()) {
    grow_label_table();
  }
}

void unhash_tree_node(mib_tree_node_t& node) {
  // Follows the links rather than the nodes, so the front of a bucket needs no case of its own.
  // The stored hash has to be the one the node was filed under.
  for (auto** link = &bucket_of(node.label_hash); *link != nullptr; link = &(*link)->hash_next) {
    if (*link == &node) {
      *link = node.hash_next;
      --mib_state.labels.count;
      return;
    }
  }
  OV_LOG_ERROR("Can't find %s in tbuckets", node.label.c_str());
}

// Takes the node from its parent and releases it with all below it.
void unlink_tree(mib_tree_node_t& node) {
  if (node.parent == nullptr) {
    OV_LOG_DEBUG("unlink_tree; Tree node %s has no parent", node.label.c_str());
  }
  mib_tree_node_t& owner = node.parent != nullptr ? *node.parent : mib_state.forest;
  const auto arc = owner.children.find(node.subid);
  // Stands in when the parent has no such arc, so that this case ends in the same error as a
  // missing node.
  mib_arc_nodes_t none;
  mib_arc_nodes_t& nodes = arc != owner.children.end() ? arc->second : none;
  const auto entry = std::find_if(nodes.begin(), nodes.end(),
                                  [&](const auto& child) { return child.get() == &node; });
  if (entry == nodes.end()) {
    OV_LOG_ERROR("Can't find %s in %s's children", node.label.c_str(), owner.label.c_str());
    return;
  }
  mib_tree_node_t* prev = node.prev_sibling;
  mib_tree_node_t* next = node.next_sibling;
  (prev != nullptr ? prev->next_sibling : owner.first_child) = next;
  (next != nullptr ? next->prev_sibling : owner.last_child) = prev;
  // Kept for comparison only, as the node is gone once its entry is erased.
  const mib_tree_node_t* removed = &node;
  // The oldest node holds this pointer and may be the one that goes, so it is read before the
  // erasure.
  mib_tree_node_t* name = nodes.front()->arc_name;
  nodes.erase(entry);
  if (nodes.empty()) {
    owner.children.erase(arc);
  } else {
    // Whichever node is oldest now has to hold the pointer. Of A, B, C with C naming the arc,
    // removing A makes B point to C, while removing C makes A point to B.
    nodes.front()->arc_name = name != removed ? name : nodes.back().get();
  }
}

// Only for a node without children: unlinking would release them while the label table still
// pointed to them.
void delete_tree_node(mib_tree_node_t& leaf) {
  unhash_tree_node(leaf);
  unlink_tree(leaf);
}

}  // namespace

mib_tree_node_t* mib_tree_head() { return mib_state.forest.first_child; }

void create_root_nodes() {
  const int32_t module_id = root_module_id();
  mib_state.root_imports.clear();
  for (const auto& [label, subid] : ROOTS) {
    mib_tree_node_t& root = mib_insert_tree_node(mib_state.forest, mib_tree_head(), subid, label);
    // The insertion set the forest node as parent; a root is recognised by having none.
    root.parent = nullptr;
    root.module_ids = {module_id};
    mib_state.root_imports.push_back({label, module_id, ""});
  }
}

mib_tree_node_t* lookup_tree_node(const std::string& label, int32_t module_id) {
  if (label.empty()) {
    return nullptr;
  }
  for (auto* node = bucket_of(mib_label_hash(label)); node != nullptr; node = node->hash_next) {
    const std::vector<int32_t>& ids = node->module_ids;
    // With MIB_NO_MODULE the newest node of the label is taken, whoever defined it. Otherwise
    // newer nodes are passed over until one lists the module.
    if (node->label == label &&
        (module_id == MIB_NO_MODULE || std::find(ids.begin(), ids.end(), module_id) != ids.end())) {
      return node;
    }
  }
  return nullptr;
}

const mib_tree_node_t* find_tree_child(const mib_tree_node_t* first, uint32_t subid) {
  while (first != nullptr && first->subid != subid) {
    first = first->next_sibling;
  }
  return first;
}

mib_arc_t mib_find_arc(const mib_tree_node_t& parent, uint32_t subid) {
  const auto arc = parent.children.find(subid);
  if (arc == parent.children.end()) {
    return {nullptr, nullptr, nullptr};
  }
  const mib_arc_nodes_t& nodes = arc->second;
  return {nodes.front()->arc_name, nodes.front().get(), nodes.back().get()};
}

mib_tree_node_t* mib_find_labelled_child(const mib_tree_node_t& parent, uint32_t subid,
                                         const std::string& label) {
  // Goes through the label table, so the number of children does not matter. A root is never found
  // here, because its parent is NULL.
  for (auto* node = bucket_of(mib_label_hash(label)); node != nullptr; node = node->hash_next) {
    if (node->parent == &parent && node->subid == subid && node->label == label) {
      return node;
    }
  }
  return nullptr;
}

void mib_name_arc(mib_tree_node_t& node) {
  if (node.parent != nullptr) {
    node.parent->children.at(node.subid).front()->arc_name = &node;
  }
}

mib_tree_node_t& mib_carrier_of(mib_tree_node_t& node) {
  if (node.parent == nullptr) {
    return node;
  }
  return *node.parent->children.at(node.subid).front();
}

mib_tree_node_t& mib_insert_tree_node(mib_tree_node_t& parent, mib_tree_node_t* before,
                                      uint32_t subid, std::string label) {
  mib_arc_nodes_t& nodes = parent.children[subid];
  // The nodes are allocated one by one, so the pointers to them survive when the vector grows.
  mib_tree_node_t& node = *nodes.emplace_back(std::make_unique<mib_tree_node_t>());
  // When the arc is new, the front is the node itself.
  nodes.front()->arc_name = &node;
  node.label = std::move(label);
  node.subid = subid;
  node.parent = &parent;
  node.next_sibling = before;
  node.prev_sibling =
      std::exchange(before != nullptr ? before->prev_sibling : parent.last_child, &node);
  (node.prev_sibling != nullptr ? node.prev_sibling->next_sibling : parent.first_child) = &node;
  hash_tree_node(node);
  return node;
}

void mib_rename_tree_node(mib_tree_node_t& node, std::string label) {
  // Comes first because hash_tree_node overwrites both the stored hash and the chain link.
  // Afterwards the node counts as the newest of its new label.
  unhash_tree_node(node);
  node.label = std::move(label);
  hash_tree_node(node);
}

void unload_module_nodes(int32_t module_id, mib_tree_node_t* first) {
  while (first != nullptr) {
    // Steps on before the node can be deleted.
    mib_tree_node_t& node = *std::exchange(first, first->next_sibling);
    std::erase(node.module_ids, module_id);
    // The children go first, so that a parent emptied by this can be deleted in the same pass.
    unload_module_nodes(module_id, node.first_child);
    if (!node.module_ids.empty()) {
      continue;
    }
    if (node.first_child == nullptr) {
      delete_tree_node(node);
    } else {
      // The node stays as a step on the path to its children, but without a module or attributes.
      node.attributes = {};
    }
  }
}

void mib_prune_to_roots() {
  // Emptied before the nodes are released, so that no bucket points to a released one. The roots
  // are entered again below.
  mib_state.labels = {};
  for (mib_tree_node_t* root = mib_tree_head(); root != nullptr; root = root->next_sibling) {
    root->children.clear();
    root->first_child = nullptr;
    root->last_child = nullptr;
    hash_tree_node(*root);
  }
}

void mib_free_tree() {
  mib_state.labels = {};
  // Each unlinked root makes the next one the head. The table is already empty, so nothing has to
  // be unhashed.
  while (mib_tree_node_t* root = mib_tree_head()) {
    unlink_tree(*root);
  }
}
