// MODULE-COMPLIANCE and AGENT-CAPABILITIES, which are checked but define nothing below their node.
//
// The functions here begin at the current token, read the token after their part, and give false
// after a report that ends the checks.
#include "modules/extension/trapdec/mib/clauses.h"
#include "modules/extension/trapdec/mib/expect.h"
#include "modules/extension/trapdec/mib/loader.h"

namespace {

// Always true, so that it can stand in a chain of steps.
bool advance(mib_file_t& file) {
  get_token(file);
  return true;
}

bool read_description(mib_file_t& file, size_t size = MIB_WORD_SIZE) {
  return mib_check_description(file, size) && advance(file);
}

// Loads the module that the current token names.
bool load_named_module(mib_file_t& file, const char* message, int32_t& module_id) {
  const mib_load_status_t status = load_module_file(file.text);
  if (status != MIB_LOAD_DONE && status != MIB_LOAD_ALREADY_DONE) {
    return mib_fail(file, message);
  }
  module_id = find_module_id(file.text);
  return advance(file);
}

// The optional SYNTAX, WRITE-SYNTAX and access with which an entry refines an object.
bool read_refinements(mib_file_t& file, mib_token_t access_keyword, mib_tokens_t accesses,
                      const char* bad_access) {
  for (const mib_token_t keyword : {MIB_TOKEN_SYNTAX, MIB_TOKEN_WRITE_SYNTAX}) {
    if (file.token == keyword) {
      skip_syntax(file);
    }
  }
  return file.token != access_keyword ||
         (mib_expect_one_of(file, accesses, bad_access) && advance(file));
}

// A name of the module being parsed may be defined further down, so it waits for the END. Neither
// kind of miss drops anything: each is a warning.
void check_compliance_item(mib_file_t& file, int32_t module_id, bool is_object) {
  if (module_id == MIB_NO_MODULE) {
    (is_object ? file.pending.objects : file.pending.groups).push_front({file.text, file.line});
  } else if (lookup_tree_node(file.text, module_id) == nullptr) {
    mib_syntax_warning(is_object ? MIB_OBJECT_NOT_FOUND : "Unknown group", file.text, file.token);
  }
}

bool read_compliance_entry(mib_file_t& file, int32_t module_id) {
  const bool is_object = file.token == MIB_TOKEN_OBJECT;
  if (!mib_expect(file, MIB_TOKEN_LABEL, is_object ? "Bad object name" : "Bad group name")) {
    return false;
  }
  check_compliance_item(file, module_id, is_object);
  get_token(file);
  return (!is_object || read_refinements(file, MIB_TOKEN_MIN_ACCESS,
                                         {MIB_TOKEN_NOT_ACCESSIBLE, MIB_TOKEN_ACCESSIBLE_FOR_NOTIFY,
                                          MIB_TOKEN_READ_ONLY, MIB_TOKEN_WRITE_ONLY,
                                          MIB_TOKEN_READ_CREATE, MIB_TOKEN_READ_WRITE},
                                         "Bad MIN-ACCESS spec")) &&
         read_description(file);
}

bool read_module_part(mib_file_t& file) {
  int32_t module_id = MIB_NO_MODULE;
  if (get_token(file) == MIB_TOKEN_LABEL) {
    const mib_module_t* named = mib_find_module(file.text);
    if (named != nullptr && named->id == file.module_id) {
      get_token(file);
    } else if (!load_named_module(file, "Unknown module", module_id)) {
      return false;
    }
  }
  bool sound = file.token != MIB_TOKEN_MANDATORY_GROUPS ||
               (mib_expect_labels(file, "Bad group name", MIB_EXPECTED_CLOSE_BRACE,
                                  [&] { check_compliance_item(file, module_id, false); }) &&
                advance(file));
  while (sound && mib_is_one_of(file.token, {MIB_TOKEN_GROUP, MIB_TOKEN_OBJECT})) {
    sound = read_compliance_entry(file, module_id);
  }
  return sound;
}

// What the module being parsed supports of itself is defined by its END, perhaps further down.
void check_supported(mib_file_t& file, int32_t module_id, bool is_object) {
  if (module_id == file.module_id) {
    (is_object ? file.pending.supported_objects : file.pending.supported_groups)
        .push_front({file.text, file.line});
  } else if (lookup_tree_node(file.text, module_id) == nullptr) {
    mib_syntax_warning(is_object ? MIB_OBJECT_NOT_FOUND : MIB_GROUP_NOT_FOUND, file.text,
                       file.token);
  }
}

bool read_creation_requires(mib_file_t& file) {
  return file.token != MIB_TOKEN_CREATION_REQUIRES ||
         (mib_expect_labels(file, "Bad object name in list", "Expected \"}\" after list", [] {}) &&
          advance(file));
}

bool read_default_value(mib_file_t& file) {
  return file.token != MIB_TOKEN_DEFVAL ||
         (mib_expect(file, MIB_TOKEN_OPEN_BRACE, "Expected \"{\" after DEFVAL") &&
          (mib_skip_braces(file) || mib_fail(file, "Missing \"}\" after DEFVAL")) && advance(file));
}

bool read_variation(mib_file_t& file, int32_t module_id) {
  if (!mib_expect(file, MIB_TOKEN_LABEL, "Bad object name")) {
    return false;
  }
  check_supported(file, module_id, true);
  get_token(file);
  return read_refinements(
             file, MIB_TOKEN_ACCESS,
             {MIB_TOKEN_ACCESSIBLE_FOR_NOTIFY, MIB_TOKEN_READ_ONLY, MIB_TOKEN_READ_WRITE,
              MIB_TOKEN_READ_CREATE, MIB_TOKEN_WRITE_ONLY, MIB_TOKEN_NOT_IMPLEMENTED},
             "Bad ACCESS") &&
         read_creation_requires(file) && read_default_value(file) && read_description(file);
}

bool read_supports_part(mib_file_t& file) {
  int32_t module_id = MIB_NO_MODULE;
  const auto check_group = [&] { check_supported(file, module_id, false); };
  bool sound = mib_expect(file, MIB_TOKEN_LABEL, "Bad module name") &&
               load_named_module(file, "Module not found", module_id) &&
               mib_check(file, MIB_TOKEN_INCLUDES, "Expected INCLUDES") &&
               mib_expect_labels(file, "Expected group name", "Expected \"}\" after group list",
                                 check_group) &&
               advance(file);
  while (sound && file.token == MIB_TOKEN_VARIATION) {
    sound = read_variation(file, module_id);
  }
  return sound;
}

}  // namespace

mib_parse_list_t parse_module_compliance(mib_file_t& file, const std::string& name) {
  mib_parse_node_t node = new_parse_node(file);
  bool sound =
      mib_expect(file, MIB_TOKEN_STATUS, "Expected STATUS") &&
      mib_expect_one_of(file, {MIB_TOKEN_CURRENT, MIB_TOKEN_DEPRECATED, MIB_TOKEN_OBSOLETE},
                        "Bad STATUS") &&
      advance(file) && read_description(file, MIB_QUOTED_SIZE) &&
      mib_read_reference(file, node, MIB_WORD_SIZE) &&
      mib_check(file, MIB_TOKEN_MODULE, "Expected MODULE");
  while (sound && file.token == MIB_TOKEN_MODULE) {
    sound = read_module_part(file);
  }
  return mib_finish_clause(std::move(node), file, name, MIB_QUOTED_SIZE);
}

mib_parse_list_t parse_agent_capabilities(mib_file_t& file, const std::string& name) {
  mib_parse_node_t node = new_parse_node(file);
  bool sound = mib_expect(file, MIB_TOKEN_PRODUCT_RELEASE, "Expected PRODUCT-RELEASE") &&
               mib_expect(file, MIB_TOKEN_QUOTED, "Expected STRING after PRODUCT-RELEASE") &&
               mib_expect(file, MIB_TOKEN_STATUS, "Expected STATUS") &&
               mib_expect_one_of(file, {MIB_TOKEN_CURRENT, MIB_TOKEN_OBSOLETE},
                                 "STATUS should be current or obsolete") &&
               advance(file) && read_description(file) &&
               mib_read_reference(file, node, MIB_WORD_SIZE);
  while (sound && file.token == MIB_TOKEN_SUPPORTS) {
    sound = read_supports_part(file);
  }
  if (sound) {
    mib_check(file, MIB_TOKEN_ASSIGN, MIB_EXPECTED_ASSIGN);
  }
  return mib_finish_clause(std::move(node), file, name, MIB_QUOTED_SIZE);
}
