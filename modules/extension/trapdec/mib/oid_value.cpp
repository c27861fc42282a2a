/*
 * Turns the text of an OID value into parse nodes that name their parent by label. The tokens
 * between the braces become arcs first; the path is then walked in pairs, the label of one arc
 * serving as the parent label of the next. An arc without a label therefore has to get one before
 * its successor is handled: a leading number takes it from the tree's roots, an inner number gets
 * a made-up one.
 */
#include "modules/extension/trapdec/mib/oid_value.h"

#include "modules/extension/trapdec/mib/expect.h"
#include "modules/extension/trapdec/mib/state.h"

namespace {

constexpr size_t MAX_ARCS = 32;
constexpr std::string_view ANONYMOUS = "anonymous#";

struct mib_oid_arc_t {
  std::optional<uint32_t> subid;
  std::optional<std::string> label;
};

// Reads `label`, `label(number)` or `number` from the current token on, and the token after it.
bool read_arc(mib_file_t& file, mib_oid_arc_t& arc) {
  if (file.token == MIB_TOKEN_LABEL) {
    arc.label = file.text;
    // A token other than the parenthesis already belongs to what follows the arc, so this path
    // reads no further, while the path through a number reads one more token at its end.
    if (get_token(file) != MIB_TOKEN_OPEN_PAREN) {
      return true;
    }
    if (!mib_expect(file, MIB_TOKEN_NUMBER, "Expected a number")) {
      return false;
    }
  } else if (!mib_check(file, MIB_TOKEN_NUMBER, "Expected label or number")) {
    return false;
  }
  arc.subid = mib_token_arc(file);
  if (!arc.subid) {
    return false;
  }
  if (arc.label && !mib_expect(file, MIB_TOKEN_CLOSE_PAREN, "Expected a closing parenthesis")) {
    return false;
  }
  get_token(file);
  return true;
}

// Empty on an error.
std::vector<mib_oid_arc_t> read_oid_value(mib_file_t& file) {
  if (!mib_expect(file, MIB_TOKEN_OPEN_BRACE, MIB_EXPECTED_OPEN_BRACE)) {
    return {};
  }
  std::vector<mib_oid_arc_t> arcs;
  get_token(file);
  // Relies on read_arc leaving the token after the arc as the current one. `{ }` gives an empty
  // vector, which the caller takes for an error as well.
  while (file.token != MIB_TOKEN_CLOSE_BRACE) {
    if (arcs.size() == MAX_ARCS) {
      mib_fail(file, "Too long OID");
      return {};
    }
    if (!read_arc(file, arcs.emplace_back())) {
      return {};
    }
  }
  return arcs;
}

void add_node(mib_parse_list_t& nodes, const mib_file_t& file, const std::string& label,
              const std::string& parent_label, std::optional<uint32_t> subid) {
  mib_parse_node_t& node = nodes.emplace_back(new_parse_node(file));
  node.label = label;
  node.parent_label = parent_label;
  node.subid = subid;
}

// Works on `arcs` in place. With the counter at 0, `{ iso org(3) 6 1 }` for x gives org below iso
// with 3, anonymous#0 below org with 6, and x below anonymous#0 with 1.
mib_parse_list_t nodes_of_path(const mib_file_t& file, std::vector<mib_oid_arc_t>& arcs,
                               const std::string& name) {
  mib_parse_list_t nodes;
  for (size_t i = 1; i < arcs.size(); ++i) {
    const std::optional<std::string>& parent_label = arcs[i - 1].label;
    auto& [subid, label] = arcs[i];
    if (!parent_label || (!label && !subid)) {
      continue;
    }
    if (i + 1 == arcs.size()) {
      label = name;
    } else if (!label) {
      // Kept in the arc itself, because the next round reads it as the parent label.
      label = mib_anonymous_label();
    }
    if (!subid) {
      mib_syntax_error("Warning: This entry is pretty silly", *label, MIB_TOKEN_CONTINUE);
      subid = 0;
    }
    add_node(nodes, file, *label, *parent_label, subid);
  }
  return nodes;
}

}  // namespace

mib_parse_list_t parse_oid_value(mib_file_t& file, const std::string& name) {
  std::vector<mib_oid_arc_t> arcs = read_oid_value(file);
  if (arcs.empty()) {
    mib_syntax_error("Bad object identifier", "", MIB_TOKEN_CONTINUE);
    return {};
  }
  mib_oid_arc_t& first = arcs.front();
  if (arcs.size() == 1) {
    mib_parse_list_t nodes;
    if (first.label) {
      add_node(nodes, file, name, *first.label, first.subid);
    } else {
      mib_syntax_error("Attempt to define a root oid", name, MIB_TOKEN_OBJECT);
    }
    return nodes;
  }
  // An arc that read_arc accepts without a label has a number, so the dereference holds. `{ 1 3 6
  // }` starts at iso this way; when no root has the number, the label stays empty and the arc
  // after it gets no node.
  if (!first.label) {
    if (const mib_tree_node_t* root = find_tree_child(mib_tree_head(), *first.subid)) {
      first.label = root->label;
    }
  }
  return nodes_of_path(file, arcs, name);
}

mib_parse_list_t attach_oid_value(mib_parse_node_t node, mib_file_t& file,
                                  const std::string& name) {
  mib_parse_list_t nodes = parse_oid_value(file, name);
  if (!nodes.empty()) {
    // The inner nodes keep the defaults of new_parse_node, since only the last one stands for the
    // clause.
    mib_parse_node_t& last = nodes.back();
    last.type = node.type;
    last.attributes = std::move(node.attributes);
    last.line = node.line;
  }
  return nodes;
}

bool skip_oid_value(mib_file_t& file) {
  return get_token(file) == MIB_TOKEN_OPEN_BRACE && mib_skip_braces(file);
}

std::string mib_anonymous_label() {
  // The counter outlives free_all_mibs, so the numbering does not start over with a new tree.
  return std::string(ANONYMOUS) + std::to_string(mib_state.counters.anonymous++);
}

// The bare prefix is the name of the node that holds the traps of an enterprise called anonymous.
bool mib_is_anonymous(std::string_view label) {
  return label.starts_with(ANONYMOUS) && label != ANONYMOUS;
}
