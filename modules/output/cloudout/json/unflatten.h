// Arranges fields in a tree by the parts of their dotted names.
#pragma once

#include <span>

#include "modules/output/cloudout/json/json.h"

struct json_tree_node_t {
  std::string name;
  const ov_field_t* field;  // of a leaf; NULL for a group
  std::vector<json_tree_node_t> children;
};
using json_tree_t = std::vector<json_tree_node_t>;

// A group stands where its first field stands, and its fields keep their order. A name stays whole
// when its leading parts are the name of another field, when a part is too long for the key stack,
// and when it has more parts than the generator has levels.
json_tree_t json_unflatten(ov_json_parser_ctx_t& ctx, std::span<const ov_field_t* const> fields);
