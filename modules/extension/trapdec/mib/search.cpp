/*
 * Looks up nodes by exact label through the label table, or by wildcard through a walk of the
 * tree. In the walk a score is the offset at which the match begins, so lower is better and 0
 * cannot be beaten.
 */
#include "modules/extension/trapdec/mib/search.h"

#include "common/support/ascii.h"
#include "host/text.h"
#include "modules/extension/trapdec/mib/registry.h"

namespace {

struct best_t {
  const mib_tree_node_t* node = nullptr;
  uint32_t score = MIB_NO_MATCH;
};

void search_siblings(std::string_view pattern, const mib_tree_node_t* node, best_t& best) {
  // Visits a node before its children and its later siblings. `best` is shared by all levels, so a
  // score of 0 ends the whole walk, and the strict comparison below keeps the earlier node on a
  // tie.
  for (; node != nullptr && best.score > 0; node = node->next_sibling) {
    if (const uint32_t score = wildcard_score(node->label, pattern); score < best.score) {
      best = {node, score};
    }
    search_siblings(pattern, node->first_child, best);
  }
}

}  // namespace

mib_tree_node_t* find_node_by_label(const std::string& label) {
  return lookup_tree_node(label, MIB_NO_MODULE);
}

mib_tree_node_t* find_node_in_module(const std::string& label, const char* module_name) {
  const int32_t module_id = module_name != nullptr ? find_module_id(module_name) : MIB_NO_MODULE;
  // An unknown module has to stop here, because lookup_tree_node takes MIB_NO_MODULE to mean any
  // module.
  return module_id != MIB_NO_MODULE ? lookup_tree_node(label, module_id) : nullptr;
}

uint32_t wildcard_score(const std::string& label, std::string_view pattern) {
  std::optional<uint32_t> score;
  const char* rest = label.c_str();
  while (!pattern.empty()) {
    if (ov_take_prefix(pattern, "*")) {
      continue;
    }
    const std::string piece(ov_take_while(pattern, [](char c) { return c != '*'; }));
    const char* match = strcasestr(rest, piece.c_str());
    if (match == nullptr) {
      return MIB_NO_MATCH;
    }
    // Only the first piece sets the score: "up*time" matches "sysUpTime" with 3. A pattern without
    // a piece, such as "*", never gets here and counts as no match.
    score = score.value_or(static_cast<uint32_t>(match - label.c_str()));
    rest = match + piece.size();
  }
  return score.value_or(MIB_NO_MATCH);
}

const mib_tree_node_t* search_best_node(std::string_view pattern, const mib_tree_node_t* first,
                                        uint32_t* score) {
  best_t best;
  search_siblings(pattern, first != nullptr ? first : mib_tree_head(), best);
  if (score != nullptr) {
    *score = best.score;
  }
  return best.node;
}
