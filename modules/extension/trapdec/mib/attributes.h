// What a definition says about its node, apart from its name and its place.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/extension/trapdec/mib/token.h"

constexpr int32_t MIB_NO_MODULE = -1;  // in a search: any module
constexpr int32_t MIB_NO_TC = -1;

struct mib_enum_t {
  int32_t value;
  std::string label;
};

// The bounds of an unsigned type are kept modulo 2^32.
struct mib_range_t {
  int32_t low;
  int32_t high;
};

struct mib_index_t {
  std::string label;
  bool implied;
};

struct mib_object_ref_t {
  std::string label;
};

// NULL when it is empty. A textual convention shares its lists with every object that uses it.
template <class Element>
using mib_shared_list_t = std::shared_ptr<const std::vector<Element>>;

// Descriptions, which are most of a MIB file, are not kept.
struct mib_attributes_t {
  int32_t tc_index = MIB_NO_TC;        // the slot of the syntax's textual convention
  mib_token_t access = MIB_TOKEN_EOF;  // both are 0 unless the node is an OBJECT-TYPE
  mib_token_t status = MIB_TOKEN_EOF;
  mib_shared_list_t<mib_enum_t> enums;
  mib_shared_list_t<mib_range_t> ranges;  // of the value, or of a string's size
  std::vector<mib_index_t> indexes;
  std::vector<mib_object_ref_t> objects;  // of a notification or a trap
  std::optional<std::string> augments;
  std::optional<std::string> hint;
  std::optional<std::string> units;
  std::optional<std::string> reference;
  std::optional<std::string> default_value;
};
