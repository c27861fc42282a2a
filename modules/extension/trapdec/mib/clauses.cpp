// Groups, identities, notifications, traps and macros.
#include "modules/extension/trapdec/mib/clauses.h"

#include "common/support/ascii.h"
#include "modules/extension/trapdec/mib/expect.h"
#include "modules/extension/trapdec/mib/lists.h"
#include "modules/extension/trapdec/mib/oid_value.h"

namespace {

// Reads a group through the keyword DESCRIPTION.
bool read_group_head(mib_file_t& file, mib_token_t list_keyword, mib_pending_list_t& pending) {
  // The list is optional. With or without it, the token after it is the current one when STATUS is
  // checked.
  if (get_token(file) == list_keyword) {
    if (!mib_expect_labels(file, "Bad identifier", "Expected \"}\" after list", [&] {
          // Labels are handed over as they are read, so those before an error stay in `pending`
          // even if the clause fails. The last one read is at the front.
          pending.push_front({file.text, file.line});
        })) {
      return false;
    }
    get_token(file);
  }
  return mib_check(file, MIB_TOKEN_STATUS, "Expected STATUS") &&
         mib_expect_one_of(file, {MIB_TOKEN_CURRENT, MIB_TOKEN_DEPRECATED, MIB_TOKEN_OBSOLETE},
                           "Bad STATUS value") &&
         mib_expect(file, MIB_TOKEN_DESCRIPTION, "Expected DESCRIPTION");
}

// A part that notifications and traps have in common. Any other token is passed over.
bool read_event_part(mib_file_t& file, mib_parse_node_t& node, mib_token_t list_keyword,
                     const char* bad_list) {
  if (file.token == list_keyword) {
    node.attributes.objects = parse_object_list(file);
    // An empty list counts as a failure: once the keyword is there, at least one object must
    // follow.
    return !node.attributes.objects.empty() || mib_fail(file, bad_list);
  }
  if (file.token == MIB_TOKEN_DESCRIPTION) {
    return mib_check_description(file, MIB_QUOTED_SIZE);
  }
  // Because other tokens succeed, the caller's loop steps over STATUS and its value one token at a
  // time.
  return file.token != MIB_TOKEN_REFERENCE ||
         mib_expect_text(file, node.attributes.reference, "Bad REFERENCE");
}

// A label, or an OID value such as { enterprises 8701 }. The nodes of a value go to `path`, and
// its last one, which has no name, is the enterprise. `name` is the trap's, for the reports.
bool read_enterprise(mib_file_t& file, const std::string& name,
                     std::optional<std::string>& enterprise, mib_parse_list_t& path) {
  if (get_token(file) == MIB_TOKEN_LABEL) {
    enterprise = file.text;
    return true;
  }
  if (file.token != MIB_TOKEN_OPEN_BRACE) {
    return false;
  }
  // parse_oid_value reads the opening brace itself, so it is put back.
  file.token_unread = true;
  mib_parse_list_t nodes = parse_oid_value(file, name);
  if (nodes.empty()) {
    return false;
  }
  if (nodes.size() == 1 && !nodes.front().subid) {  // { enterprise }
    enterprise = nodes.front().parent_label;
    return true;
  }
  // The node and the enterprise get the same generated label. For { enterprises 8701 } this is how
  // the trap's parent, which refers to its enterprise by label, finds the node numbered 8701.
  enterprise = nodes.back().label = mib_anonymous_label();
  path.splice(path.end(), nodes);
  return true;
}

// Stopping at the end of the file as well keeps the loops over a clause from running on when its
// ::= never comes.
bool before_value(mib_token_t token) { return token != MIB_TOKEN_ASSIGN && token != MIB_TOKEN_EOF; }

// The current token should be YYMMDDHHMMZ or YYYYMMDDHHMMZ.
void check_utc_time(const mib_file_t& file) {
  struct field_t {
    int lowest;
    int highest;
    const char* message;
  };
  constexpr field_t FIELDS[] = {{1, 12, "Bad month in timestamp"},
                                {1, 31, "Bad day in timestamp"},
                                {0, 23, "Bad hour in timestamp"},
                                {0, 59, "Bad minute in timestamp"}};
  const std::string& text = file.text;
  if (text.empty() || ov_to_lower(text.back()) != 'z') {
    mib_fail(file, "Timestamp should end with Z");
  } else if (text.size() != 11 && text.size() != 13) {
    mib_fail(file, "Bad timestamp format (11 or 13 characters)");
  } else if (!std::all_of(text.begin(), text.end() - 1, ov_is_digit)) {
    mib_fail(file, "Bad timestamp format");
  } else {
    // sizeof counts the closing NUL, which here stands for the Z, so it gives 9. That leaves
    // offset 4 in a text of 13 characters and 2 in one of 11: the month in both cases, whether the
    // year has four digits or two.
    size_t offset = text.size() - sizeof "MMDDHHMM";
    for (const auto& [lowest, highest, message] : FIELDS) {
      const int value = (text[offset] - '0') * 10 + (text[offset + 1] - '0');
      // Each field is tested by itself, so day 31 passes in any month, and several bad fields give
      // several reports.
      if (value < lowest || value > highest) {
        mib_fail(file, message);
      }
      offset += 2;
    }
  }
}

bool read_time(mib_file_t& file, const char* message) {
  if (!mib_expect(file, MIB_TOKEN_QUOTED, message)) {
    return false;
  }
  // A malformed time is reported but does not fail the clause; only a missing string does.
  check_utc_time(file);
  return true;
}

bool read_description(mib_file_t& file) {
  // mib_check_description looks at the current token, so the description has to be read first.
  get_token(file);
  return mib_check_description(file, MIB_QUOTED_SIZE);
}

void check_module_identity(mib_file_t& file) {
  // The parts must come in this order. The chain stops at the first that is missing, so that one
  // error does not bring a report for each part after it.
  bool sound = mib_expect(file, MIB_TOKEN_LAST_UPDATED, "Expected LAST-UPDATED") &&
               read_time(file, "Need STRING for LAST-UPDATED") &&
               mib_expect(file, MIB_TOKEN_ORGANIZATION, "Expected ORGANIZATION") &&
               mib_expect(file, MIB_TOKEN_QUOTED, "Bad ORGANIZATION") &&
               mib_expect(file, MIB_TOKEN_CONTACT_INFO, "Expected CONTACT-INFO") &&
               mib_expect(file, MIB_TOKEN_QUOTED, "Bad CONTACT-INFO", MIB_QUOTED_SIZE) &&
               read_description(file);
  // The token that ends the loop is not a REVISION and stays current, ready to be checked as the
  // ::= below.
  while (sound && get_token(file) == MIB_TOKEN_REVISION) {
    sound = read_time(file, "Bad REVISION") && read_description(file);
  }
  if (sound) {
    mib_check(file, MIB_TOKEN_ASSIGN, MIB_EXPECTED_ASSIGN);
  }
}

}  // namespace

mib_parse_list_t parse_group_clause(mib_file_t& file, const std::string& name,
                                    mib_token_t list_keyword, mib_pending_list_t& pending) {
  mib_parse_node_t node = new_parse_node(file);
  // A bad head does not lose the group: control goes on to mib_finish_clause, which looks for the
  // ::= and still attaches the OID value. A bad description or reference after a good head does
  // drop the node.
  if (read_group_head(file, list_keyword, pending)) {
    if (!mib_check_description(file, MIB_QUOTED_SIZE)) {
      return {};
    }
    get_token(file);
    if (!mib_read_reference(file, node, MIB_QUOTED_SIZE)) {
      return {};
    }
    mib_check(file, MIB_TOKEN_ASSIGN, MIB_EXPECTED_ASSIGN);
  }
  return mib_finish_clause(std::move(node), file, name, MIB_WORD_SIZE);
}

mib_parse_list_t parse_notification_type(mib_file_t& file, const std::string& name) {
  mib_parse_node_t node = new_parse_node(file);
  // The parts may come in any order, and a later OBJECTS list replaces an earlier one.
  while (before_value(get_token(file))) {
    if (!read_event_part(file, node, MIB_TOKEN_OBJECTS, "Bad OBJECTS list")) {
      return {};
    }
  }
  return attach_oid_value(std::move(node), file, name);
}

mib_parse_list_t parse_trap_type(mib_file_t& file, const std::string& name) {
  mib_parse_list_t nodes;
  // `trap` stays valid while nodes are added and spliced, since a linked list does not move its
  // elements.
  mib_parse_node_t& trap = nodes.emplace_back(new_parse_node(file));
  std::optional<std::string> enterprise;
  mib_parse_list_t path;
  while (before_value(get_token(file))) {
    if (!(file.token == MIB_TOKEN_ENTERPRISE
              ? read_enterprise(file, name, enterprise, path)
              : read_event_part(file, trap, MIB_TOKEN_VARIABLES, "Bad VARIABLES list"))) {
      return {};
    }
  }
  // The enterprise is tested only here because its part may stand anywhere before the ::=. Without
  // it the trap would have no parent.
  if (!mib_expect(file, MIB_TOKEN_NUMBER, "Expected a Number") || !enterprise) {
    return {};
  }
  // A trap hangs below its enterprise through a node in between. With enterprise `router` and
  // number 5, the node `router#` is placed under `router`, and the trap under `router#` with arc
  // 5.
  mib_parse_node_t& parent = nodes.emplace_back(new_parse_node(file));
  parent.label = *enterprise + '#';
  parent.parent_label = *enterprise;
  trap.label = name;
  trap.parent_label = parent.label;
  // Reads the number that is still the current token; one that gives no arc drops the whole trap.
  trap.subid = mib_token_arc(file);
  if (!trap.subid) {
    return {};
  }
  // The enterprise's own nodes go in front of the trap and its parent. When the enterprise was a
  // plain label, `path` is empty and nothing changes.
  nodes.splice(nodes.begin(), path);
  return nodes;
}

mib_parse_list_t parse_module_identity(mib_file_t& file, const std::string& name) {
  mib_parse_node_t node = new_parse_node(file);
  // The outcome is not used: an identity with a bad part is reported and still gets its node,
  // because other definitions may hang below it.
  check_module_identity(file);
  return mib_finish_clause(std::move(node), file, name, MIB_QUOTED_SIZE);
}

// The three stops follow the shape `::= BEGIN ... END`. Any further ::= inside the body is skipped
// on the way to END.
bool skip_macro(mib_file_t& file) {
  return mib_skip_to(file, MIB_TOKEN_ASSIGN) && mib_skip_to(file, MIB_TOKEN_BEGIN) &&
         mib_skip_to(file, MIB_TOKEN_END);
}

// Expects the token to test as the current one. Whether or not there is a REFERENCE, on success
// the current token is the one after this part.
bool mib_read_reference(mib_file_t& file, mib_parse_node_t& node, size_t size) {
  if (file.token == MIB_TOKEN_REFERENCE) {
    if (!mib_expect_text(file, node.attributes.reference, "Bad REFERENCE", size)) {
      return false;
    }
    get_token(file);
  }
  return true;
}

// Callers arrive here at the ::= or at the token where reading failed. Skipping ahead lets both go
// on with the OID value, so an error within the clause need not cost the node its place in the
// tree.
mib_parse_list_t mib_finish_clause(mib_parse_node_t node, mib_file_t& file, const std::string& name,
                                   size_t size) {
  mib_skip_to(file, MIB_TOKEN_ASSIGN, size);
  return attach_oid_value(std::move(node), file, name);
}
