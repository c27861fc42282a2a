#include "modules/extension/trapdec/mib/oid_name.h"

#include <apr_strings.h>

#include <charconv>
#include <span>

#include "common/support/ascii.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/string.h"
#include "modules/extension/trapdec/mib/mib.h"
#include "modules/extension/trapdec/mib/oid_value.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr size_t MAX_SUBIDS = 32;
constexpr size_t MAX_LABEL_LENGTH = 128;  // a word of a MIB file, and the # of a trap's parent
constexpr size_t MAX_SUBID_DIGITS = 10;
constexpr size_t MAX_NAME_LENGTH =
    sizeof(mib_module_name_t) + 2 + MAX_LABEL_LENGTH + MAX_SUBIDS * (1 + MAX_SUBID_DIGITS);

using subids_t = std::span<const uint32_t>;

// A number with a sign or a base prefix, or a long one. A dot or the NUL follows `part`.
uint32_t parse_unusual_subid(std::string_view part) {
  char* end = nullptr;
  const apr_int64_t number = apr_strtoi64(part.data(), &end, 0);
  if (end != part.data() + part.size()) {
    OV_THROW("Bad OID: %.*s (must be number)", OV_FMT_VIEW(part));
  }
  return static_cast<uint32_t>(number);
}

// Cuts the part before the next dot off `text`. The decoders write nothing but plain decimal
// numbers, so those are read in one pass.
uint32_t take_subid(std::string_view& text) {
  uint32_t number = 0;
  size_t digits = 0;
  for (; digits < text.size() && ov_is_digit(text[digits]); ++digits) {
    number = number * 10 + static_cast<uint32_t>(text[digits] - '0');
  }
  const bool whole = digits == text.size() || text[digits] == '.';
  if (whole && digits <= MAX_SUBID_DIGITS && (digits == 1 || text.front() != '0')) {
    text.remove_prefix(digits);
    return number;
  }
  return parse_unusual_subid(ov_take_while(text, [](char c) { return c != '.'; }));
}

// Empty when there are too many for `storage`.
subids_t split_oid(std::string_view text, std::span<uint32_t> storage) {
  size_t count = 0;
  while (!text.empty()) {
    if (text.front() == '.') {
      text.remove_prefix(1);
    } else if (count == storage.size()) {
      return {};
    } else {
      storage[count++] = take_subid(text);
    }
  }
  return storage.first(count);
}

struct match_t {
  const mib_tree_node_t* node;
  size_t unmatched;  // sub-identifiers below it
};

// A label that the parser made up for an arc that a module wrote only as a number depends on all
// that was loaded before, so such an arc is written as its number below the nearest named one.
match_t deepest_match(const mib_tree_node_t& root, subids_t below) {
  match_t best = {&root, below.size()};
  const mib_tree_node_t* carrier = &root;
  for (size_t depth = 0; depth < below.size(); ++depth) {
    const mib_arc_t arc = mib_find_arc(*carrier, below[depth]);
    if (arc.name == nullptr) {
      break;
    }
    if (!mib_is_anonymous(arc.name->label)) {
      best = {arc.name, below.size() - depth - 1};
    }
    carrier = arc.carrier;
  }
  return best;
}

void write_name(ov_string_t* oid, const mib_tree_node_t& node, subids_t below) {
  char name[MAX_NAME_LENGTH];
  char* end = name;
  if (node.module_id() != MIB_NO_MODULE) {
    mib_module_name_t buffer;
    const std::string_view module = get_module_name(node.module_id(), buffer);
    end += module.copy(end, module.size());
    *end++ = ':';
    *end++ = ':';
  }
  end += node.label.copy(end, MAX_LABEL_LENGTH);
  for (const uint32_t subid : below) {
    *end++ = '.';
    end = std::to_chars(end, end + MAX_SUBID_DIGITS, subid).ptr;
  }
  ov_string_assign(oid, {name, static_cast<size_t>(end - name)});
}

}  // namespace

bool trapdec_oid_lookup(const mib_tree_node_t* mibtree, ov_string_t* oid) {
  OV_ASSERT(mibtree != NULL);
  uint32_t storage[MAX_SUBIDS];
  const subids_t subids = split_oid(ov_string_view(oid), storage);
  const mib_tree_node_t* root = subids.empty() ? nullptr : find_tree_child(mibtree, subids.front());
  if (root == nullptr) {
    return false;
  }
  // A final 0 is a scalar's instance, even where a node has that arc.
  const size_t instance = subids.size() > 2 && subids.back() == 0 ? 1 : 0;
  const match_t match = deepest_match(*root, subids.subspan(1, subids.size() - 1 - instance));
  write_name(oid, *match.node, subids.last(match.unmatched + instance));
  return true;
}

bool trapdec_oid_resolve(const mib_tree_node_t* mibtree, ov_string_t* oid) {
  OV_LOG_DEBUG("oid lookup: %s", oid->buf);
  if (mibtree == nullptr) {
    OV_LOG_DEBUG("mibtree is NULL");
    return false;
  }
  return trapdec_oid_lookup(mibtree, oid);
}
