// A definition on its way from the parser to the tree.
#pragma once

#include <list>

#include "modules/extension/trapdec/mib/file.h"

struct mib_parse_node_t {
  std::string label;
  std::string parent_label;
  // Every number is an arc. None in a definition such as `x ::= { parent }`, which is another name
  // for its parent.
  std::optional<uint32_t> subid = 0;
  int32_t module_id = MIB_NO_MODULE;
  mib_token_t type = MIB_TOKEN_EOF;  // the token of its syntax or clause; 0 until it is known
  mib_attributes_t attributes;
  std::string file_name;
  int32_t line = 0;
};

// A parser gives an empty list when it fails.
using mib_parse_list_t = std::list<mib_parse_node_t>;

inline mib_parse_node_t new_parse_node(const mib_file_t& file) {
  mib_parse_node_t node;
  node.module_id = file.module_id;
  node.file_name = file.path;
  node.line = file.line;
  return node;
}
