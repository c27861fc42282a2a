#include "modules/extension/trapdec/mib/link.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "common/support/log.h"
#include "modules/extension/trapdec/mib/loader.h"
#include "modules/extension/trapdec/mib/mib.h"
#include "modules/extension/trapdec/mib/oid_value.h"
#include "modules/extension/trapdec/mib/state.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr std::pair<mib_token_t, mib_node_type_t> NODE_TYPES[] = {
    {MIB_TOKEN_OBJECT_IDENTIFIER, MIB_TYPE_OBJECT_IDENTIFIER},
    {MIB_TOKEN_OCTET_STRING, MIB_TYPE_OCTET_STRING},
    {MIB_TOKEN_INTEGER, MIB_TYPE_INTEGER},
    {MIB_TOKEN_NETWORK_ADDRESS, MIB_TYPE_NETWORK_ADDRESS},
    {MIB_TOKEN_IP_ADDRESS, MIB_TYPE_IP_ADDRESS},
    {MIB_TOKEN_COUNTER, MIB_TYPE_COUNTER},
    {MIB_TOKEN_GAUGE, MIB_TYPE_GAUGE},
    {MIB_TOKEN_TIME_TICKS, MIB_TYPE_TIME_TICKS},
    {MIB_TOKEN_OPAQUE, MIB_TYPE_OPAQUE},
    {MIB_TOKEN_NULL, MIB_TYPE_NULL},
    {MIB_TOKEN_COUNTER64, MIB_TYPE_COUNTER64},
    {MIB_TOKEN_BIT_STRING, MIB_TYPE_BIT_STRING},
    {MIB_TOKEN_NSAP_ADDRESS, MIB_TYPE_NSAP_ADDRESS},
    {MIB_TOKEN_UINTEGER32, MIB_TYPE_UINTEGER},
    {MIB_TOKEN_UNSIGNED32, MIB_TYPE_UNSIGNED32},
    {MIB_TOKEN_INTEGER32, MIB_TYPE_INTEGER32},
    {MIB_TOKEN_TRAP_TYPE, MIB_TYPE_TRAP},
    {MIB_TOKEN_NOTIFICATION_TYPE, MIB_TYPE_NOTIFICATION},
    {MIB_TOKEN_OBJECT_GROUP, MIB_TYPE_OBJECT_GROUP},
    {MIB_TOKEN_NOTIFICATION_GROUP, MIB_TYPE_NOTIFICATION_GROUP},
    {MIB_TOKEN_MODULE_IDENTITY, MIB_TYPE_MODULE_IDENTITY},
    {MIB_TOKEN_AGENT_CAPABILITIES, MIB_TYPE_AGENT_CAPABILITIES},
    {MIB_TOKEN_MODULE_COMPLIANCE, MIB_TYPE_MODULE_COMPLIANCE},
    {MIB_TOKEN_OBJECT_IDENTITY, MIB_TYPE_OBJECT_IDENTITY},
};

mib_node_type_t node_type(mib_token_t token) {
  for (const auto& [from, type] : NODE_TYPES) {
    if (from == token) {
      return type;
    }
  }
  return MIB_TYPE_OTHER;
}

// The definitions that are not linked yet, by the label of their parent. A definition leaves before
// it is linked, so a cycle among them ends by itself.
using waiting_t = std::map<std::string, mib_parse_list_t>;

// Each list is in the reverse order. A later sibling goes in front of an earlier one of the same
// arc, so the first name that a module gives an OID is the one that is used.
waiting_t mib_hash_parse_nodes(mib_parse_list_t nodes) {
  waiting_t waiting;
  while (!nodes.empty()) {
    mib_parse_list_t& siblings = waiting[nodes.front().parent_label];
    siblings.splice(siblings.begin(), nodes, nodes.begin());
  }
  return waiting;
}

const char* text_or(const std::string& text, const char* otherwise) {
  return text.empty() ? otherwise : text.c_str();
}

// "MODULE: label ::= { parent arc }"
std::string describe(const mib_parse_node_t& node) {
  mib_module_name_t buffer;
  const std::string module = get_module_name(node.module_id, buffer);
  return std::string(text_or(module, "<no module>")) + ": " + text_or(node.label, "<no label>") +
         " ::= { " + text_or(node.parent_label, "<no parent>") + ' ' +
         (node.subid ? std::to_string(*node.subid) : "-1") + " }";
}

void drop(const mib_parse_node_t& node, const char* reason) {
  mib_log(OV_LOGLEVEL_WARNING, "Dropped OID in %s %s near line %d of %s", describe(node).c_str(),
          reason, node.line, node.file_name.c_str());
}

// The later definition wins.
void copy_node_attributes(mib_tree_node_t& node, mib_parse_node_t& definition) {
  node.module_ids.push_back(definition.module_id);
  node.type = node_type(definition.type);
  node.attributes = std::move(definition.attributes);
}

// Gives the node that stands for the definition from now on. `twin`, unless NULL, is a node of the
// same OID. An anonymous node never stands beside a twin: the two become one, with the real name.
mib_tree_node_t& place_node(mib_parse_node_t& definition, mib_tree_node_t& parent,
                            mib_tree_node_t* twin, mib_tree_node_t* before) {
  if (twin != nullptr && mib_is_anonymous(definition.label)) {
    return *twin;
  }
  mib_tree_node_t* node = twin;
  if (twin != nullptr && mib_is_anonymous(twin->label)) {
    mib_rename_tree_node(*twin, definition.label);
    twin->module_ids.clear();
  } else {
    node = mib_find_labelled_child(parent, *definition.subid, definition.label);
    if (node == nullptr) {
      node = &mib_insert_tree_node(parent, before, *definition.subid, definition.label);
    }
  }
  copy_node_attributes(*node, definition);
  mib_name_arc(*node);
  return *node;
}

// NULL when the definition is dropped.
mib_tree_node_t* link_node(mib_parse_node_t& definition, mib_tree_node_t& anchor, int depth) {
  if (depth >= MIB_MAX_TREE_DEPTH) {
    drop(definition, "is nested too deeply");
    return nullptr;
  }
  if (definition.subid) {
    const mib_arc_t arc = mib_find_arc(anchor, *definition.subid);
    return &place_node(definition, anchor, arc.name, arc.newest);
  }
  if (anchor.parent == nullptr) {
    drop(definition, "renames a root");
    return nullptr;
  }
  definition.subid = anchor.subid;
  return &place_node(definition, *anchor.parent, &anchor, anchor.parent->first_child);
}

// The import through which the definition's module knows the label of its parent, or NULL where
// the module defines that label itself or does not import it.
const mib_import_t* parent_import(const mib_parse_node_t& definition) {
  const mib_module_t* module = find_module_by_id(definition.module_id);
  const mib_import_t* imported =
      module != nullptr ? mib_find_import(*module, definition.parent_label) : nullptr;
  return imported != nullptr && imported->module_id != definition.module_id ? imported : nullptr;
}

// A module's definitions go below a node of the module that it imports the parent from, and below
// no other: an import that cannot be resolved leaves them unnamed. The roots belong to all.
bool may_hang_below(const mib_parse_node_t& definition, const mib_tree_node_t& node) {
  const mib_import_t* imported = parent_import(definition);
  return imported == nullptr || node.parent == nullptr ||
         std::find(node.module_ids.begin(), node.module_ids.end(), imported->module_id) !=
             node.module_ids.end();
}

// Links all that waits for `label` under `node`, and so on downwards. Another name for a node
// counts towards `depth` as a child does, which bounds the recursion for a chain of those too.
void link_waiting_nodes(waiting_t& waiting, const std::string& label, mib_tree_node_t& node,
                        int depth) {
  auto entry = waiting.extract(label);
  if (entry.empty()) {
    return;
  }
  mib_tree_node_t& anchor = mib_carrier_of(node);
  mib_parse_list_t& definitions = entry.mapped();
  mib_parse_list_t refused;
  for (auto next = definitions.begin(); next != definitions.end();) {
    mib_parse_node_t& definition = *next++;
    if (!may_hang_below(definition, node)) {
      refused.splice(refused.end(), definitions, std::prev(next));
    } else if (mib_tree_node_t* linked = link_node(definition, anchor, depth)) {
      link_waiting_nodes(waiting, definition.label, *linked, depth + 1);
    }
  }
  if (!refused.empty()) {
    waiting[label].splice(waiting[label].end(), refused);
  }
}

void link_child_nodes(waiting_t& waiting, mib_tree_node_t& node) {
  int depth = 0;
  for (const mib_tree_node_t* above = &node; above != nullptr; above = above->parent) {
    ++depth;
  }
  link_waiting_nodes(waiting, node.label, node, depth);
}

// An import from a module that is not there matches no node.
void link_import(waiting_t& waiting, const mib_import_t& imported, const std::string& path) {
  const std::string& label = imported.label;
  const int32_t module_id = imported.module_id;
  OV_LOG_DEBUG("parse-mibs; Processing import: %s", label.c_str());
  if (find_tc_slot(label, module_id) != MIB_NO_TC) {
    return;
  }
  const bool resolved = module_id != MIB_NO_MODULE || imported.from.empty();
  if (mib_tree_node_t* node = resolved ? lookup_tree_node(label, module_id) : nullptr) {
    link_child_nodes(waiting, *node);
  } else {
    mib_module_name_t buffer;
    const char* module = resolved ? get_module_name(module_id, buffer) : imported.from.c_str();
    mib_log(OV_LOGLEVEL_WARNING, "Did not find '%s' in module %s (%s)", label.c_str(), module,
            path.c_str());
  }
}

// Only the top of each unlinked branch is reported: the nodes below it are not at fault.
void orphan_leftovers(waiting_t& waiting) {
  std::unordered_set<std::string_view> labels;
  for (const auto& [parent_label, nodes] : waiting) {
    for (const mib_parse_node_t& node : nodes) {
      labels.insert(node.label);
    }
  }
  mib_parse_list_t& orphans = mib_state.orphans;
  for (auto& [parent_label, nodes] : waiting) {
    if (labels.contains(parent_label)) {
      nodes.reverse();
      orphans.splice(orphans.begin(), nodes);
      continue;
    }
    for (const mib_parse_node_t& node : nodes) {
      mib_log(OV_LOGLEVEL_WARNING, "Unlinked OID in %s", describe(node).c_str());
      mib_log(OV_LOGLEVEL_WARNING, "Undefined identifier: %s near line %d of %s",
              text_or(parent_label, "<no parent>"), node.line, node.file_name.c_str());
    }
    orphans.splice(orphans.end(), nodes);
  }
}

// Why no node of the module that the label is imported from can be found.
std::string unresolved_because(const mib_import_t& imported) {
  const mib_module_t* source = find_module_by_id(imported.module_id);
  if (source == nullptr) {
    return imported.from + " is missing";
  }
  const std::string name = source->name == imported.from
                               ? source->name
                               : source->name + ", which replaces " + imported.from + ',';
  if (source->broken) {
    return name + " has a syntax error";
  }
  return name + (source->loaded ? " does not define it" : " cannot be read");
}

// The labels of the orphans that wait for an import that cannot be resolved, directly or below
// another such orphan.
std::unordered_set<std::string_view> below_unresolved_imports(const waiting_t& waiting) {
  std::unordered_set<std::string_view> labels;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [parent_label, nodes] : waiting) {
      const bool below = labels.contains(parent_label);
      for (const mib_parse_node_t& node : nodes) {
        if ((below || parent_import(node) != nullptr) && labels.insert(node.label).second) {
          grew = true;
        }
      }
    }
  }
  return labels;
}

// Each import that is left unresolved is told once, and not the orphans below it; each other
// orphan on its own.
void report_orphans(const waiting_t& waiting) {
  const std::unordered_set<std::string_view> below = below_unresolved_imports(waiting);
  std::set<std::pair<int32_t, std::string>> told;
  for (const auto& [parent_label, nodes] : waiting) {
    for (const mib_parse_node_t& node : nodes) {
      const mib_import_t* imported = parent_import(node);
      if (imported != nullptr) {
        if (told.emplace(node.module_id, parent_label).second) {
          mib_module_name_t buffer;
          mib_log(OV_LOGLEVEL_WARNING, "Cannot resolve the import of %s from %s in %s: %s",
                  parent_label.c_str(), imported->from.c_str(),
                  get_module_name(node.module_id, buffer), unresolved_because(*imported).c_str());
        }
      } else if (!below.contains(parent_label)) {
        mib_log(OV_LOGLEVEL_WARNING, "Cannot adopt OID in %s", describe(node).c_str());
      }
    }
  }
}

// The parents that the orphans of one label may have: a node of the module that each imports the
// label from, or, where it does not import it, the newest node of that label.
std::vector<mib_tree_node_t*> adoptive_parents(const std::string& label,
                                               const mib_parse_list_t& orphans) {
  std::set<int32_t> sources;  // MIB_NO_MODULE: any
  for (const mib_parse_node_t& orphan : orphans) {
    const mib_import_t* imported = parent_import(orphan);
    if (imported == nullptr || imported->module_id != MIB_NO_MODULE) {
      sources.insert(imported != nullptr ? imported->module_id : MIB_NO_MODULE);
    }
  }
  std::vector<mib_tree_node_t*> parents;
  for (const int32_t source : sources) {
    if (mib_tree_node_t* parent = lookup_tree_node(label, source)) {
      parents.push_back(parent);
    }
  }
  return parents;
}

}  // namespace

void link_module_nodes(const mib_module_t& module, mib_parse_list_t nodes,
                       const std::string& path) {
  OV_LOG_DEBUG("parse-mibs; Processing IMPORTS for module %d %s", module.id, module.name.c_str());
  waiting_t waiting = mib_hash_parse_nodes(std::move(nodes));
  for (const mib_import_t& entry :
       module.imports.empty() ? mib_state.root_imports : module.imports) {
    link_import(waiting, entry, path);
  }
  for (mib_tree_node_t* root = mib_tree_head(); root != nullptr; root = root->next_sibling) {
    link_child_nodes(waiting, *root);
  }
  orphan_leftovers(waiting);
}
// One pass is enough, since a node that is linked takes its own children along.
void adopt_orphan_nodes() {
  mib_resolve_late_imports();
  waiting_t waiting = mib_hash_parse_nodes(std::exchange(mib_state.orphans, {}));
  for (auto entry = waiting.begin(); entry != waiting.end();) {
    const std::string parent_label = entry->first;
    for (mib_tree_node_t* parent : adoptive_parents(parent_label, entry->second)) {
      link_child_nodes(waiting, *parent);
      if (!waiting.contains(parent_label)) {
        break;
      }
    }
    entry = waiting.upper_bound(parent_label);
  }
  report_orphans(waiting);
  for (auto& [parent_label, nodes] : waiting) {
    mib_state.orphans.splice(mib_state.orphans.end(), nodes);
  }
}
