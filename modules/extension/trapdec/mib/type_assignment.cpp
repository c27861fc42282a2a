/*
 * Reads the right-hand side of a type assignment in a MIB module and keeps a textual convention, a
 * list of OID nodes, or nothing. parse_type_assignment passes the name to read_assignment, which
 * picks a reader by the next token: members and tagged types are skipped, an opening brace leads
 * to the OID parser, and the rest ends in define_type. All of them work on the one current token
 * in `file.token`, so each must leave it where its caller expects it; setting `token_unread` hands
 * a token back to the next reader.
 */
#include "modules/extension/trapdec/mib/clauses.h"
#include "modules/extension/trapdec/mib/conventions.h"
#include "modules/extension/trapdec/mib/expect.h"
#include "modules/extension/trapdec/mib/lists.h"
#include "modules/extension/trapdec/mib/oid_value.h"

// The functions here that give a bool tell whether they have read the token after the assignment.
namespace {

bool skip_members(mib_file_t& file) {
  if (!mib_skip_to(file, MIB_TOKEN_OPEN_BRACE) || !mib_skip_braces(file)) {
    return mib_fail(file, MIB_EXPECTED_CLOSE_BRACE);
  }
  get_token(file);
  return true;
}

// Reads "(0..9 | 12)" or "(SIZE (4))" after its first parenthesis, and the token after it.
void skip_bounds(mib_file_t& file, bool is_size) {
  // When SIZE or its parenthesis is missing, the token that was found instead stays current and no
  // number is looked for.
  if (is_size && !(mib_expect(file, MIB_TOKEN_SIZE, "Expected SIZE") &&
                   mib_expect(file, MIB_TOKEN_OPEN_PAREN, "Expected \"(\" after SIZE"))) {
    return;
  }
  // For "0..9 | 12)" the first pass reads 0, the range sign, 9 and the bar, and the second reads
  // 12 and the parenthesis. A missing number does not end the loop; only a token other than a bar
  // does.
  do {
    mib_expect(file, MIB_TOKEN_NUMBER, "Expected NUMBER");
    if (get_token(file) == MIB_TOKEN_RANGE) {
      mib_expect(file, MIB_TOKEN_NUMBER, "Expected NUMBER");
      get_token(file);
    }
  } while (file.token == MIB_TOKEN_BAR);
  if (mib_check(file, MIB_TOKEN_CLOSE_PAREN, MIB_EXPECTED_CLOSE_PAREN) &&
      (!is_size || mib_expect(file, MIB_TOKEN_CLOSE_PAREN, "Expected \")\" to terminate SIZE"))) {
    get_token(file);
  }
}

// "[APPLICATION 1] IMPLICIT INTEGER (0..9)" defines a base type, and those are keywords already.
bool skip_tagged_type(mib_file_t& file) {
  if (!mib_skip_to(file, MIB_TOKEN_CLOSE_BRACKET)) {
    return mib_fail(file, "Expected \"]\"");
  }
  if (get_token(file) == MIB_TOKEN_IMPLICIT) {
    get_token(file);
  }
  // Kept because the next get_token overwrites it, while the type decides whether the bounds are
  // wrapped in SIZE.
  const mib_token_t type = file.token;
  if (get_token(file) == MIB_TOKEN_OPEN_PAREN &&
      mib_is_one_of(type, {MIB_TOKEN_OCTET_STRING, MIB_TOKEN_INTEGER})) {
    skip_bounds(file, type == MIB_TOKEN_OCTET_STRING);
  }
  return true;
}

// Reads a TEXTUAL-CONVENTION through the keyword SYNTAX.
std::optional<std::string> read_display_hint(mib_file_t& file) {
  std::optional<std::string> hint;
  // The test for the end of the file stops the loop when a convention is cut off before its
  // SYNTAX.
  while (file.token != MIB_TOKEN_SYNTAX && file.token != MIB_TOKEN_EOF) {
    if (file.token == MIB_TOKEN_DISPLAY_HINT) {
      mib_expect_text(file, hint, "DISPLAY-HINT must be string", MIB_WORD_SIZE);
    } else {
      get_token(file, MIB_QUOTED_SIZE);
    }
  }
  return hint;
}

bool define_type(mib_file_t& file, const std::string& name, std::optional<std::string> hint) {
  if (!mib_read_type(file)) {
    return false;
  }
  // A label is looked up in the scope of this module, and the check below judges the type found,
  // not the label. This must happen before the next get_token, which replaces both token and text.
  const mib_token_t type =
      file.token == MIB_TOKEN_LABEL ? lookup_tc(file.text, file.module_id, nullptr) : file.token;
  // A convention that cannot be kept is still read to its end, so that only it is lost and the
  // parser goes on with the next definition.
  const bool kept = mib_conventions_full()
                        ? mib_fail(file, "Too many textual conventions")
                        : mib_is_syntax_type(type) ||
                              mib_fail(file, "Textual convention doesn't map to real type");
  mib_tc_t convention = {type, file.module_id, name, std::move(hint), nullptr, nullptr};
  // "INTEGER (0..9)" takes the first branch and "INTEGER { up(1) }" the second. With neither, the
  // token read here is already the one after the assignment, so nothing more is read.
  if (get_token(file) == MIB_TOKEN_OPEN_PAREN) {
    convention.ranges = parse_range_list(file);
    get_token(file);
  } else if (file.token == MIB_TOKEN_OPEN_BRACE) {
    convention.enums = parse_enum_list(file);
    get_token(file);
  }
  if (kept) {
    mib_add_convention(std::move(convention));
  }
  return true;
}

bool read_assignment(mib_file_t& file, const std::string& name, mib_parse_list_t& nodes) {
  switch (get_token(file)) {
    case MIB_TOKEN_SEQUENCE:
    case MIB_TOKEN_CHOICE:
      return skip_members(file);
    case MIB_TOKEN_OPEN_BRACKET:
      return skip_tagged_type(file);
    case MIB_TOKEN_TEXTUAL_CONVENTION:
      return define_type(file, name, read_display_hint(file));
    case MIB_TOKEN_OPEN_BRACE:
      // parse_oid_value starts at the brace itself, so the brace is handed back.
      file.token_unread = true;
      nodes = parse_oid_value(file, name);
      if (nodes.empty()) {
        return false;
      }
      get_token(file);
      return true;
    default:
      // This token is the type, which mib_read_type fetches for itself. After read_display_hint
      // nothing is handed back, because there the current token is SYNTAX and the type is still to
      // come.
      file.token_unread = true;
      return define_type(file, name, std::nullopt);
  }
}

}  // namespace

// An empty list is a success that made no nodes, as for a SEQUENCE or a convention; callers must
// not confuse it with nullopt.
std::optional<mib_parse_list_t> parse_type_assignment(mib_file_t& file, const std::string& name) {
  mib_parse_list_t nodes;
  if (!read_assignment(file, name, nodes)) {
    return std::nullopt;
  }
  return nodes;
}

// Leaves the type in `file.token`, with the two words OBJECT IDENTIFIER folded into one token so
// that callers compare a single value.
bool mib_read_type(mib_file_t& file) {
  if (get_token(file) == MIB_TOKEN_OBJECT) {
    if (!mib_expect(file, MIB_TOKEN_IDENTIFIER, "Expected IDENTIFIER")) {
      return false;
    }
    file.token = MIB_TOKEN_OBJECT_IDENTIFIER;
  }
  return true;
}
