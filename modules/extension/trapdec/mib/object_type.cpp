/*
 * Reads the body of an OBJECT-TYPE definition into one parse node. SYNTAX, UNITS, ACCESS and
 * STATUS come in that order, then optional clauses in any order up to the assignment sign, where
 * attach_oid_value takes over. All readers share the file's current token: those for the syntax
 * leave it on the token after their part, those for the later clauses on the last token of theirs,
 * and the callers rely on this. A false or an empty list abandons the definition.
 */
#include "modules/extension/trapdec/mib/clauses.h"
#include "modules/extension/trapdec/mib/conventions.h"
#include "modules/extension/trapdec/mib/expect.h"
#include "modules/extension/trapdec/mib/lists.h"
#include "modules/extension/trapdec/mib/oid_value.h"

namespace {

// Counts the quotes and separating spaces that read_default_value adds, not just the text of the
// tokens.
constexpr size_t MAX_DEFAULT_VALUE_LENGTH = 511;

// Reads "SIZE (0..9))" after the first parenthesis.
bool read_size(mib_file_t& file, mib_attributes_t& attributes) {
  if (get_token(file) != MIB_TOKEN_SIZE || get_token(file) != MIB_TOKEN_OPEN_PAREN) {
    return false;
  }
  // The list reads through its own closing parenthesis, so the next token has to be the outer one.
  attributes.ranges = parse_range_list(file);
  return get_token(file) == MIB_TOKEN_CLOSE_PAREN;
}

// Reads what may follow the current token, which names `type`, and the token after that.
bool read_refinement(mib_file_t& file, mib_token_t type, mib_attributes_t& attributes) {
  // Saved now, because the next get_token replaces the text and the error messages name the type.
  const std::string type_name = file.text;
  const mib_token_t next = get_token(file);
  if (mib_is_one_of(type, {MIB_TOKEN_OCTET_STRING, MIB_TOKEN_OPAQUE})) {
    // Without a parenthesis there is no size, and `next` is already the token that the caller
    // expects to be current.
    if (next != MIB_TOKEN_OPEN_PAREN) {
      return true;
    }
    if (!read_size(file, attributes)) {
      mib_syntax_error("Bad SIZE syntax", type_name, type);
      return false;
    }
  } else if (mib_is_one_of(type, {MIB_TOKEN_INTEGER, MIB_TOKEN_COUNTER, MIB_TOKEN_GAUGE,
                                  MIB_TOKEN_BIT_STRING, MIB_TOKEN_UINTEGER32, MIB_TOKEN_UNSIGNED32,
                                  MIB_TOKEN_INTEGER32, MIB_TOKEN_LABEL})) {
    // "INTEGER { up(1), down(2) }" fills the enums, "INTEGER (0..255)" the ranges. Either replaces
    // what the attributes held before. A LABEL can come from skip_syntax, which looks no type name
    // up.
    if (next == MIB_TOKEN_OPEN_BRACE) {
      attributes.enums = parse_enum_list(file);
    } else if (next == MIB_TOKEN_OPEN_PAREN) {
      attributes.ranges = parse_range_list(file);
    } else {
      return true;
    }
  } else if (mib_is_one_of(type, {MIB_TOKEN_OBJECT_IDENTIFIER, MIB_TOKEN_NETWORK_ADDRESS,
                                  MIB_TOKEN_IP_ADDRESS, MIB_TOKEN_TIME_TICKS, MIB_TOKEN_NULL,
                                  MIB_TOKEN_NSAP_ADDRESS, MIB_TOKEN_COUNTER64})) {
    // These types take no refinement, so whatever follows is left for the caller to judge.
    return true;
  } else {
    mib_syntax_error("Bad syntax", type_name, type);
    return false;
  }
  // Reached only after a refinement, whose closing brace or parenthesis is still current. This
  // moves to the token after it, as the returns above have done already.
  get_token(file);
  return true;
}

bool read_syntax(mib_file_t& file, mib_parse_node_t& node) {
  if (!mib_read_type(file)) {
    return false;
  }
  // A named type is replaced by what its textual convention stands for, so the refinement is read
  // by the rules of that type.
  node.type = file.token == MIB_TOKEN_LABEL ? lookup_tc(file.text, file.module_id, &node.attributes)
                                            : file.token;
  if (node.type != MIB_TOKEN_SEQUENCE) {
    return read_refinement(file, node.type, node.attributes);
  }
  // For "SEQUENCE OF IfEntry" the first call gives OF, the second IfEntry and the third the token
  // after it. Without OF, that token is already current.
  if (get_token(file) == MIB_TOKEN_OF) {
    get_token(file);  // the type of the table's rows
    get_token(file);
  }
  return true;
}

// From the current token on.
bool read_units_access_and_status(mib_file_t& file, mib_attributes_t& attributes) {
  if (file.token == MIB_TOKEN_UNITS) {
    if (!mib_expect_text(file, attributes.units, "Bad UNITS")) {
      return false;
    }
    // The units text is still current here, while the check for ACCESS looks at the current token
    // without reading on.
    get_token(file);
  }
  if (!mib_check(file, MIB_TOKEN_ACCESS, "Should be ACCESS") ||
      !mib_expect_one_of(
          file,
          {MIB_TOKEN_READ_ONLY, MIB_TOKEN_READ_WRITE, MIB_TOKEN_WRITE_ONLY,
           MIB_TOKEN_NOT_ACCESSIBLE, MIB_TOKEN_READ_CREATE, MIB_TOKEN_ACCESSIBLE_FOR_NOTIFY},
          "Bad ACCESS type")) {
    return false;
  }
  // Has to be taken before STATUS is read, which replaces the current token.
  attributes.access = file.token;
  if (!mib_expect(file, MIB_TOKEN_STATUS, "Should be STATUS") ||
      !mib_expect_one_of(file,
                         {MIB_TOKEN_MANDATORY, MIB_TOKEN_CURRENT, MIB_TOKEN_OPTIONAL,
                          MIB_TOKEN_OBSOLETE, MIB_TOKEN_DEPRECATED},
                         "Bad STATUS")) {
    return false;
  }
  attributes.status = file.token;
  return true;
}

constexpr const char* INDEX_AND_AUGMENTS = "Cannot have both INDEX and AUGMENTS";

// INDEX and AUGMENTS each look for the other's result, so whichever comes second fails, in either
// order.
bool read_index(mib_file_t& file, mib_attributes_t& attributes) {
  if (attributes.augments) {
    return mib_fail(file, INDEX_AND_AUGMENTS);
  }
  attributes.indexes = parse_index_list(file);
  return !attributes.indexes.empty() || mib_fail(file, "Bad INDEX list");
}

bool read_augments(mib_file_t& file, mib_attributes_t& attributes) {
  if (!attributes.indexes.empty()) {
    return mib_fail(file, INDEX_AND_AUGMENTS);
  }
  const std::vector<mib_index_t> entries = parse_index_list(file);
  if (entries.empty()) {
    return mib_fail(file, "Bad AUGMENTS list");
  }
  // Only the first entry is kept; the check above makes sure that there is one.
  attributes.augments = entries.front().label;
  return true;
}

// Joins the tokens between the braces with single spaces. A quoted token gets a backslash and a
// quote on both sides, since its text comes without quotes.
bool read_default_value(mib_file_t& file, mib_attributes_t& attributes) {
  std::string value;
  const auto add_token = [&] {
    const char* quote = file.token == MIB_TOKEN_QUOTED ? "\\\"" : "";
    const std::string item = quote + file.text + quote + ' ';
    // The value never exceeds the limit, so the difference cannot wrap; once it is full, further
    // tokens add nothing.
    value.append(item, 0, MAX_DEFAULT_VALUE_LENGTH - value.size());
  };
  if (get_token(file) != MIB_TOKEN_OPEN_BRACE || !mib_read_braces(file, add_token)) {
    return mib_fail(file, "Bad DEFAULTVALUE");
  }
  // Each item brings a trailing space: { 10 } has given "10 " and becomes "10". Empty braces give
  // an empty value, on which pop_back must not be called.
  if (!value.empty()) {
    value.pop_back();
  }
  attributes.default_value = std::move(value);
  return true;
}

// DESCRIPTION is checked and NUM-ENTRIES skipped, and neither is stored. The end of the file fails
// like an unknown token, which ends the caller's loop.
bool read_optional_clause(mib_file_t& file, mib_attributes_t& attributes) {
  switch (file.token) {
    case MIB_TOKEN_DESCRIPTION:
      return mib_check_description(file, MIB_QUOTED_SIZE);
    case MIB_TOKEN_INDEX:
      return read_index(file, attributes);
    case MIB_TOKEN_AUGMENTS:
      return read_augments(file, attributes);
    case MIB_TOKEN_DEFVAL:
      return read_default_value(file, attributes);
    case MIB_TOKEN_REFERENCE:
      return mib_expect_text(file, attributes.reference, "Bad REFERENCE");
    case MIB_TOKEN_NUM_ENTRIES:
      return skip_oid_value(file) || mib_fail(file, "Bad Object Identifier");
    case MIB_TOKEN_EOF:
      return mib_fail(file, "Bad format");
    default:
      return mib_fail(file, "Bad format of optional clauses");
  }
}

}  // namespace

mib_parse_list_t parse_object_type(mib_file_t& file, const std::string& name) {
  if (!mib_expect(file, MIB_TOKEN_SYNTAX, "Bad format for OBJECT-TYPE")) {
    return {};
  }
  mib_parse_node_t node = new_parse_node(file);
  if (!read_syntax(file, node) || !read_units_access_and_status(file, node.attributes)) {
    return {};
  }
  // The status is still current at first, so each round begins by reading on. A clause that read
  // one token too many would lose the keyword of the next.
  while (get_token(file) != MIB_TOKEN_ASSIGN) {
    if (!read_optional_clause(file, node.attributes)) {
      return {};
    }
  }
  return attach_oid_value(std::move(node), file, name);
}

// Reads a type as read_syntax does, but without looking up its name, and throws the result away. A
// malformed refinement is still logged, though the caller is not told.
void skip_syntax(mib_file_t& file) {
  mib_attributes_t ignored;
  if (mib_read_type(file)) {
    read_refinement(file, file.token, ignored);
  }
}
