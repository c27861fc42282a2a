#include "modules/output/cloudout/json/unflatten.h"

#include <algorithm>
#include <set>

namespace {

constexpr size_t MAX_NAME_PARTS = YAJL_MAX_DEPTH - 1;
static_assert(MAX_NAME_PARTS < JSON_KEYSTACK_SIZE);

using names_t = std::set<std::string_view>;

// Puts the parts of `name` on the key stack. False when the name has to stay whole.
bool push_parts(ov_json_parser_ctx_t& ctx, std::string_view name, const names_t& field_names) {
  if (name.starts_with('{')) {
    return false;
  }
  keystack_reset(ctx);
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find('.', start), name.size());
    const bool clashes = end < name.size() && field_names.contains(name.substr(0, end));
    if (clashes || end - start > JSON_MAX_KEY_LENGTH || ctx.keystack.size() == MAX_NAME_PARTS) {
      return false;
    }
    keystack_push(ctx, name.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

json_tree_node_t& json_tree_node_new(json_tree_t& list, std::string_view name,
                                     const ov_field_t* field) {
  list.push_back({.name = std::string(name), .field = field, .children = {}});
  return list.back();
}

json_tree_t& group_of(json_tree_t& list, std::string_view name) {
  const auto found = std::find_if(list.begin(), list.end(), [name](const json_tree_node_t& node) {
    return node.field == nullptr && node.name == name;
  });
  return (found != list.end() ? *found : json_tree_node_new(list, name, nullptr)).children;
}

}  // namespace

json_tree_t json_unflatten(ov_json_parser_ctx_t& ctx, std::span<const ov_field_t* const> fields) {
  names_t field_names;
  for (const ov_field_t* field : fields) {
    field_names.insert(field->key);
  }
  json_tree_t root;
  for (const ov_field_t* field : fields) {
    if (!push_parts(ctx, field->key, field_names)) {
      json_tree_node_new(root, field->key, field);
      continue;
    }
    json_tree_t* list = &root;
    for (const std::string& part : std::span(ctx.keystack).first(ctx.keystack.size() - 1)) {
      list = &group_of(*list, part);
    }
    json_tree_node_new(*list, ctx.keystack.back(), field);
  }
  keystack_reset(ctx);
  return root;
}
