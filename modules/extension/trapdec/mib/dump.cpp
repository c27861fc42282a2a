#include "modules/extension/trapdec/mib/dump.h"

#include <algorithm>

#include "modules/extension/trapdec/mib/conventions.h"
#include "modules/extension/trapdec/mib/mib.h"

namespace {

constexpr size_t MAX_ENUM_TEXT_LENGTH = 79;

struct printer_t {
  std::FILE* out;
  int width;
  std::string indent;
};

void dump_child(std::FILE* out, const mib_tree_node_t& child, int depth) {
  mib_module_name_t buffer;
  std::fprintf(out, "%*s%s:%s(%u) type=%d", 2 * depth, "",
               get_module_name(child.module_id(), buffer), child.label.c_str(), child.subid,
               child.type);
  const mib_attributes_t& attributes = child.attributes;
  if (attributes.tc_index != MIB_NO_TC) {
    std::fprintf(out, " tc=%d", attributes.tc_index);
  }
  if (attributes.hint) {
    std::fprintf(out, " hint=%s", attributes.hint->c_str());
  }
  if (attributes.units) {
    std::fprintf(out, " units=%s", attributes.units->c_str());
  }
  for (size_t i = 1; i < child.module_ids.size(); ++i) {
    std::fprintf(out, "%s %s", i == 1 ? " modules:" : "",
                 get_module_name(child.module_ids[i], buffer));
  }
  std::fputc('\n', out);
}

const char* access_text(mib_token_t access) {
  switch (access) {
    case MIB_TOKEN_READ_ONLY:
      return "-R--";
    case MIB_TOKEN_READ_WRITE:
      return "-RW-";
    case MIB_TOKEN_WRITE_ONLY:
      return "--W-";
    case MIB_TOKEN_NOT_ACCESSIBLE:
      return "----";
    case MIB_TOKEN_READ_CREATE:
      return "CR--";
    case MIB_TOKEN_ACCESSIBLE_FOR_NOTIFY:
      return "---N";
    default:
      return "    ";
  }
}

// NULL for a node that holds no value.
const char* type_text(const mib_tree_node_t& node) {
  constexpr const char* TEXTS[] = {nullptr,     "ObjID    ", "String   ", "INTEGER  ", "NetAddr  ",
                                   "IpAddr   ", "Counter  ", "Gauge    ", "TimeTicks", "Opaque   ",
                                   "Null     ", "Counter64", "BitString", "NsapAddr ", "UInteger ",
                                   "Unsigned ", "Integer32"};
  if (node.type == MIB_TYPE_INTEGER && node.attributes.enums != nullptr) {
    return "EnumVal  ";
  }
  return node.type <= MIB_TYPE_INTEGER32 ? TEXTS[node.type] : nullptr;
}

// Prints `items` after `heading`. Where the indent and a line's items would take more than `room`
// characters, the list goes on in a new line after `continuation`.
void print_list(const printer_t& printer, const char* heading, const char* continuation,
                int64_t room, const std::vector<std::string>& items) {
  std::fprintf(printer.out, "%s%s", printer.indent.c_str(), heading);
  const auto indent = static_cast<int64_t>(printer.indent.size());
  int64_t count = 0;
  const char* separator = "";
  for (const std::string& item : items) {
    std::fputs(separator, printer.out);
    separator = ", ";
    const auto length = static_cast<int64_t>(item.size()) + 2;
    count += length;
    if (indent + count > room) {
      std::fprintf(printer.out, "\n%s%s", printer.indent.c_str(), continuation);
      count = length;
    }
    std::fputs(item.c_str(), printer.out);
  }
  std::fputc('\n', printer.out);
}

void print_indexes(const printer_t& printer, const std::vector<mib_index_t>& indexes) {
  std::vector<std::string> items;
  items.reserve(indexes.size());
  for (const mib_index_t& index : indexes) {
    items.push_back(index.label);
  }
  print_list(printer, "  |  Index: ", "  |         ", int64_t{printer.width} - 12, items);
}

void print_enums(const printer_t& printer, const std::vector<mib_enum_t>& enums) {
  std::vector<std::string> items;
  items.reserve(enums.size());
  for (const auto& [value, label] : enums) {
    items.push_back((label + '(' + std::to_string(value) + ')').substr(0, MAX_ENUM_TEXT_LENGTH));
  }
  print_list(printer, "        Values: ", "                ", int64_t{printer.width} - 17, items);
}

void print_ranges(const printer_t& printer, mib_node_type_t type,
                  const std::vector<mib_range_t>& ranges) {
  const bool is_size = type == MIB_TYPE_OCTET_STRING || type == MIB_TYPE_OPAQUE;
  std::fprintf(printer.out,
               is_size ? "%s        Size: " : "%s        Range: ", printer.indent.c_str());
  const char* separator = "";
  for (const mib_range_t& range : ranges) {
    std::fputs(separator, printer.out);
    separator = " | ";
    print_range(printer.out, type, range);
  }
  std::fputc('\n', printer.out);
}

void print_node(const printer_t& printer, const mib_tree_node_t& node) {
  const mib_attributes_t& attributes = node.attributes;
  std::string junction = printer.indent;
  junction.back() = '+';
  const char* type = type_text(node);
  if (type == nullptr) {
    std::fprintf(printer.out, "%s--%s(%u)\n", junction.c_str(), node.label.c_str(), node.subid);
    if (!attributes.indexes.empty()) {
      print_indexes(printer, attributes.indexes);
    }
    return;
  }
  std::fprintf(printer.out, "%s-- %s %s %s(%u)\n", junction.c_str(), access_text(attributes.access),
               type, node.label.c_str(), node.subid);
  if (const char* convention = tc_descriptor(attributes.tc_index)) {
    std::fprintf(printer.out, "%s        Textual Convention: %s\n", printer.indent.c_str(),
                 convention);
  }
  if (attributes.enums != nullptr) {
    print_enums(printer, *attributes.enums);
  }
  if (attributes.ranges != nullptr) {
    print_ranges(printer, node.type, *attributes.ranges);
  }
}

// By arc; those of one arc in the reverse of their list order.
std::vector<const mib_tree_node_t*> sorted_children(const mib_tree_node_t& node) {
  std::vector<const mib_tree_node_t*> children;
  for (const auto* child = node.last_child; child != nullptr; child = child->prev_sibling) {
    children.push_back(child);
  }
  std::stable_sort(children.begin(), children.end(),
                   [](const auto* a, const auto* b) { return a->subid < b->subid; });
  return children;
}

void print_tree_branch(printer_t& printer, const mib_tree_node_t& node) {
  print_node(printer, node);
  const size_t outer_indent = printer.indent.size();
  printer.indent += "  |";
  const std::vector<const mib_tree_node_t*> children = sorted_children(node);
  for (const mib_tree_node_t* child : children) {
    // Only a first child stands right under its parent, and only when both have a type.
    if (child != children.front() || node.type == MIB_TYPE_OTHER || child->type == MIB_TYPE_OTHER) {
      std::fprintf(printer.out, "%s\n", printer.indent.c_str());
    }
    if (child == children.back()) {
      printer.indent.back() = ' ';
    }
    print_tree_branch(printer, *child);
  }
  printer.indent.resize(outer_indent);
}

}  // namespace

void dump_subtree(std::FILE* out, const mib_tree_node_t& node, int depth) {
  std::fprintf(out, "%*sChildren of %s(%u):\n", 2 * depth, "", node.label.c_str(), node.subid);
  for (const auto* child = node.first_child; child != nullptr; child = child->next_sibling) {
    dump_child(out, *child, depth + 1);
  }
  for (const auto* child = node.first_child; child != nullptr; child = child->next_sibling) {
    if (child->first_child != nullptr) {
      dump_subtree(out, *child, depth + 1);
    }
  }
}

void dump_oid_assignments(std::FILE* out, const mib_tree_node_t& node) {
  for (const auto* child = node.first_child; child != nullptr; child = child->next_sibling) {
    std::fprintf(out, "%s OBJECT IDENTIFIER ::= { %s %u }\n", child->label.c_str(),
                 node.label.c_str(), child->subid);
  }
  for (const auto* child = node.first_child; child != nullptr; child = child->next_sibling) {
    dump_oid_assignments(out, *child);
  }
}

void print_range(std::FILE* out, mib_node_type_t type, const mib_range_t& range) {
  const auto [low, high] = range;
  switch (type) {
    case MIB_TYPE_INTEGER:
    case MIB_TYPE_INTEGER32:
      std::fprintf(out, low == high ? "%d" : "%d..%d", low, high);
      break;
    case MIB_TYPE_OCTET_STRING:
    case MIB_TYPE_GAUGE:
    case MIB_TYPE_UINTEGER:
    case MIB_TYPE_UNSIGNED32:
      std::fprintf(out, low == high ? "%u" : "%u..%u", static_cast<uint32_t>(low),
                   static_cast<uint32_t>(high));
      break;
    default:
      break;
  }
}

void print_tree_text(std::FILE* out, const mib_tree_node_t& node, int width) {
  printer_t printer = {.out = out, .width = width, .indent = " "};
  print_tree_branch(printer, node);
}
