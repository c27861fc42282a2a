#include "modules/extension/trapdec/mib/module_file.h"

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "common/support/log.h"
#include "modules/extension/trapdec/mib/clauses.h"
#include "modules/extension/trapdec/mib/expect.h"
#include "modules/extension/trapdec/mib/link.h"
#include "modules/extension/trapdec/mib/oid_value.h"
#include "modules/extension/trapdec/mib/state.h"

// The functions here that give a bool give false to abandon the file.
namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

struct parser_t {
  mib_file_t& file;
  const mib_module_t* target;  // the module for which the file is read
  mib_module_t* module;        // never NULL; between modules, the one before
  bool in_module;
  bool links;              // the module is loaded from this file now, and not from another one
  mib_parse_list_t nodes;  // waiting for the module's END
};

mib_parse_list_t parse_object_group(mib_file_t& file, const std::string& name) {
  return parse_group_clause(file, name, MIB_TOKEN_OBJECTS, file.pending.objects);
}

mib_parse_list_t parse_notification_group(mib_file_t& file, const std::string& name) {
  return parse_group_clause(file, name, MIB_TOKEN_NOTIFICATIONS, file.pending.notifications);
}

struct clause_t {
  mib_token_t keyword;
  mib_parse_list_t (*parse)(mib_file_t& file, const std::string& name);
  const char* failure;
};

constexpr clause_t CLAUSES[] = {
    {MIB_TOKEN_OBJECT_TYPE, parse_object_type, "Bad parse of OBJECT-TYPE"},
    {MIB_TOKEN_OBJECT, parse_oid_value, "Bad parse of OBJECT IDENTIFIER"},
    {MIB_TOKEN_OBJECT_IDENTITY, parse_object_group, "Bad parse of OBJECT-IDENTITY"},
    {MIB_TOKEN_OBJECT_GROUP, parse_object_group, "Bad parse of OBJECT-GROUP"},
    {MIB_TOKEN_NOTIFICATION_TYPE, parse_notification_type, "Bad parse of NOTIFICATION-TYPE"},
    {MIB_TOKEN_NOTIFICATION_GROUP, parse_notification_group, "Bad parse of NOTIFICATION-GROUP"},
    {MIB_TOKEN_TRAP_TYPE, parse_trap_type, "Bad parse of TRAP-TYPE"},
    {MIB_TOKEN_MODULE_IDENTITY, parse_module_identity, "Bad parse of MODULE-IDENTITY"},
    {MIB_TOKEN_MODULE_COMPLIANCE, parse_module_compliance, "Bad parse of MODULE-COMPLIANCE"},
    {MIB_TOKEN_AGENT_CAPABILITIES, parse_agent_capabilities, "Bad parse of AGENT-CAPABILITIES"},
};

bool parse_clause(parser_t& parser, const std::string& name) {
  mib_file_t& file = parser.file;
  const clause_t* clause = std::find_if(std::begin(CLAUSES), std::end(CLAUSES),
                                        [&](const clause_t& c) { return c.keyword == file.token; });
  if (clause == std::end(CLAUSES)) {
    return mib_fail(file, "Bad operator");
  }
  if (clause->keyword == MIB_TOKEN_OBJECT &&
      !(mib_expect(file, MIB_TOKEN_IDENTIFIER, "Expected IDENTIFIER") &&
        mib_expect(file, MIB_TOKEN_ASSIGN, MIB_EXPECTED_ASSIGN))) {
    return false;
  }
  mib_parse_list_t nodes = clause->parse(file, name);
  if (nodes.empty()) {
    mib_syntax_error(clause->failure, "", clause->keyword);
    return false;
  }
  if (nodes.back().type == MIB_TOKEN_EOF) {
    nodes.back().type = clause->keyword;
  }
  parser.nodes.splice(parser.nodes.end(), nodes);
  return true;
}

void pass_over_macro(mib_file_t& file) {
  if (!skip_macro(file)) {
    mib_syntax_error("Bad parse of MACRO", "", MIB_TOKEN_MACRO);
    file.dropped = true;
  }
}

bool end_module(parser_t& parser);

// A module whose END is missing ends where the next one begins.
void begin_module(parser_t& parser, const std::string& name) {
  mib_file_t& file = parser.file;
  if (parser.in_module) {
    mib_syntax_error("Error, nested MIBS", "", file.token);
    end_module(parser);
  }
  mib_module_t* known = find_module_by_id(find_module_id(name));
  mib_module_t& module = known != nullptr ? *known : register_mib_module(name, file.path);
  // A further module of this file must not have the file read again. One that is in another file
  // now, or that was loaded before, is read and not linked.
  parser.links = module.file == file.path && (&module == parser.target || !module.loaded);
  module.loaded = module.loaded || module.file == file.path;
  parser.module = &module;
  parser.in_module = true;
  file.module_id = module.id;
  file.pending = {};
  OV_LOG_DEBUG("parse-mibs; Parsing MIB: %d %s", module.id, name.c_str());
  mib_skip_to(file, MIB_TOKEN_BEGIN);
}

// Warns of the names that are not among `known`: a name that is not there drops nothing.
void check_undefined_refs(mib_file_t& file, const std::unordered_set<std::string_view>& known,
                          const mib_pending_list_t& pending, const char* message) {
  const int32_t line = file.line;
  for (const mib_pending_ref_t& ref : pending) {
    if (!known.contains(ref.name)) {
      file.line = ref.line;
      mib_syntax_warning(message, ref.name, MIB_TOKEN_QUOTED);
    }
  }
  file.line = line;
}

void check_pending_refs(parser_t& parser) {
  std::unordered_set<std::string_view> defined;
  for (const mib_parse_node_t& node : parser.nodes) {
    defined.insert(node.label);
  }
  std::unordered_set<std::string_view> known = defined;
  for (const mib_import_t& entry : parser.module->imports) {
    known.insert(entry.label);
  }
  const mib_pending_refs_t pending = std::exchange(parser.file.pending, {});
  check_undefined_refs(parser.file, known, pending.groups, "Undefined OBJECT-GROUP");
  check_undefined_refs(parser.file, known, pending.objects, "Undefined OBJECT");
  check_undefined_refs(parser.file, known, pending.notifications, "Undefined NOTIFICATION");
  check_undefined_refs(parser.file, defined, pending.supported_groups, MIB_GROUP_NOT_FOUND);
  check_undefined_refs(parser.file, defined, pending.supported_objects, MIB_OBJECT_NOT_FOUND);
}

// Two OIDs with one label would give one field name to two bindings, and of two labels that a
// module gives one OID only the first is used.
void check_redefinitions(const parser_t& parser) {
  std::unordered_map<std::string_view, const mib_parse_node_t*> by_label;
  using place_t = std::pair<std::string_view, std::optional<uint32_t>>;
  std::map<place_t, const mib_parse_node_t*> by_oid;
  const char* module = parser.module->name.c_str();
  for (const mib_parse_node_t& node : parser.nodes) {
    if (mib_is_anonymous(node.label) || node.label.ends_with('#')) {
      continue;  // made up, or the arc above an enterprise's traps
    }
    const auto [entry, is_new] = by_label.emplace(node.label, &node);
    const mib_parse_node_t& earlier = *entry->second;
    if (!is_new && (earlier.parent_label != node.parent_label || earlier.subid != node.subid)) {
      mib_log(OV_LOGLEVEL_WARNING, "%s defines %s twice, at line %d and at line %d of %s", module,
              node.label.c_str(), earlier.line, node.line, node.file_name.c_str());
    }
    const auto [place, is_new_place] =
        by_oid.emplace(place_t(node.parent_label, node.subid), &node);
    const mib_parse_node_t& first = *place->second;
    if (!is_new_place && first.label != node.label) {
      mib_log(OV_LOGLEVEL_WARNING,
              "%s gives one OID two labels, %s at line %d and %s at line %d of %s", module,
              first.label.c_str(), first.line, node.label.c_str(), node.line,
              node.file_name.c_str());
    }
  }
}

bool end_module(parser_t& parser) {
  if (!parser.in_module) {
    mib_syntax_error("Error, END before start of MIB", "", MIB_TOKEN_END);
    return true;
  }
  check_pending_refs(parser);
  check_redefinitions(parser);
  if (parser.links) {
    link_module_nodes(*parser.module, std::exchange(parser.nodes, {}), parser.file.path);
  }
  parser.nodes.clear();
  parser.in_module = false;
  return true;
}

// The first token of a statement, which the file has read past.
struct first_token_t {
  mib_token_t token;
  std::string text;
};

// The current token is the one after the name.
bool parse_definition(parser_t& parser, const first_token_t& first) {
  mib_file_t& file = parser.file;
  const std::string& name = first.text;
  if (file.token == MIB_TOKEN_OPEN_BRACE && first.token == MIB_TOKEN_LABEL) {  // a module's own OID
    if (!mib_skip_to(file, MIB_TOKEN_CLOSE_BRACE)) {
      return mib_fail(file, MIB_EXPECTED_CLOSE_BRACE);
    }
    get_token(file);
  }
  switch (file.token) {
    case MIB_TOKEN_EOF:
      return true;
    case MIB_TOKEN_DEFINITIONS:
      begin_module(parser, name);
      return true;
    case MIB_TOKEN_MACRO:
      pass_over_macro(file);
      return true;
    case MIB_TOKEN_ASSIGN: {
      std::optional<mib_parse_list_t> nodes = parse_type_assignment(file, name);
      if (!nodes) {
        return false;
      }
      parser.nodes.splice(parser.nodes.end(), *nodes);
      file.token_unread = true;
      return true;
    }
    default:
      return parse_clause(parser, name);
  }
}

// The modules that define the SMI itself define the macros whose names are keywords here.
void parse_reserved_word(mib_file_t& file, const first_token_t& first) {
  if (file.token == MIB_TOKEN_MACRO) {
    pass_over_macro(file);
  } else {
    mib_syntax_error(first.text.c_str(), "is a reserved word", first.token);
  }
}

// Those modules also define the base types, apart from the ones that ASN.1 has built in.
bool may_name_definition(mib_token_t token) {
  return token == MIB_TOKEN_LABEL ||
         (mib_is_syntax_type(token) &&
          !mib_is_one_of(token, {MIB_TOKEN_OCTET_STRING, MIB_TOKEN_NULL, MIB_TOKEN_BIT_STRING}));
}

// The current token is the one after `first`.
bool continue_statement(parser_t& parser, const first_token_t& first) {
  if (may_name_definition(first.token)) {
    return parse_definition(parser, first);
  }
  parse_reserved_word(parser.file, first);
  return true;
}

bool parse_statement(parser_t& parser) {
  mib_file_t& file = parser.file;
  switch (file.token) {
    case MIB_TOKEN_END:
      return end_module(parser);
    case MIB_TOKEN_EXPORTS:
      mib_skip_to(file, MIB_TOKEN_SEMICOLON);
      return true;
    case MIB_TOKEN_IMPORTS:
      if (parser.links || !parser.in_module) {
        parse_imports_clause(file, *parser.module);
      } else {
        mib_skip_to(file, MIB_TOKEN_SEMICOLON);
      }
      return true;
    case MIB_TOKEN_NUL_BYTE:
      return mib_fail(file, "Unexpected NUL byte");
    default: {
      const first_token_t first = {file.token, file.text};
      get_token(file);
      return continue_statement(parser, first);
    }
  }
}

// The keywords that follow the name of a definition. No other part of a module has a word in front
// of one of them, apart from a SEQUENCE's element of type OBJECT IDENTIFIER, which then fails at
// once again.
bool begins_definition(mib_token_t token) {
  return mib_is_one_of(
      token, {MIB_TOKEN_OBJECT_TYPE, MIB_TOKEN_OBJECT, MIB_TOKEN_OBJECT_IDENTITY,
              MIB_TOKEN_OBJECT_GROUP, MIB_TOKEN_NOTIFICATION_TYPE, MIB_TOKEN_NOTIFICATION_GROUP,
              MIB_TOKEN_TRAP_TYPE, MIB_TOKEN_MODULE_IDENTITY, MIB_TOKEN_MODULE_COMPLIANCE,
              MIB_TOKEN_AGENT_CAPABILITIES, MIB_TOKEN_ASSIGN, MIB_TOKEN_DEFINITIONS});
}

// After an error, passes over the rest of the statement, from its current token on, to the next
// one that can be told apart: a name and the keyword after it, which the file then has read past,
// or END, IMPORTS or EXPORTS, which it gives once more. Nothing at the end of the file.
std::optional<first_token_t> skip_to_next_statement(mib_file_t& file) {
  file.token_unread = false;
  first_token_t previous = {file.token, file.text};
  for (mib_token_t token = previous.token;; previous = {token, file.text}) {
    if (mib_is_one_of(token, {MIB_TOKEN_END, MIB_TOKEN_IMPORTS, MIB_TOKEN_EXPORTS})) {
      file.token_unread = true;
      return std::nullopt;
    }
    if (token == MIB_TOKEN_EOF) {
      return std::nullopt;
    }
    token = get_token(file);
    if ((begins_definition(token) && may_name_definition(previous.token)) ||
        token == MIB_TOKEN_MACRO) {
      return previous;
    }
  }
}

}  // namespace

void parse_mib_file(mib_file_t& file, mib_module_t& module) {
  OV_LOG_DEBUG("parse-file; Parsing file:  %s...", file.path.c_str());
  mib_state.last_missing_module.reset();
  file.module_id = module.id;
  parser_t parser = {.file = file,
                     .target = &module,
                     .module = &module,
                     .in_module = false,
                     .links = false,
                     .nodes = {}};
  // A statement that fails is dropped, and the module goes on with the next one.
  for (bool sound = true;;) {
    if (!sound) {
      file.dropped = true;
      const std::optional<first_token_t> next = skip_to_next_statement(file);
      sound = !next || continue_statement(parser, *next);
    } else if (get_token(file) == MIB_TOKEN_EOF) {
      break;
    } else {
      sound = parse_statement(parser);
    }
  }
  if (parser.in_module && !file.syntax_error) {
    mib_fail(file, "Expected END");
    end_module(parser);
  }
  OV_LOG_DEBUG("parse-file; End of file (%s)", file.path.c_str());
}
