/*
 * Reads an IMPORTS clause and loads the modules it names on the way. Labels collect until a FROM,
 * which settles the module for the whole group; the finished list replaces the module's old one
 * only at the semicolon or the end of the file.
 */
#include <span>

#include "common/support/log.h"
#include "modules/extension/trapdec/mib/expect.h"
#include "modules/extension/trapdec/mib/loader.h"
#include "modules/extension/trapdec/mib/module_file.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr size_t MAX_IMPORTS = 256;

void import_from(const std::string& module_name, std::span<mib_import_t> group) {
  const int32_t module_id = find_module_id(module_name);
  // Linking needs `from` as well as the id: an entry with a name but no id counts as unresolved
  // there.
  for (mib_import_t& entry : group) {
    entry.module_id = module_id;
    entry.from = module_name;
  }
  if (load_module_file(module_name) != MIB_LOAD_NOT_FOUND) {
    return;
  }
  bool replaced = false;
  for (mib_import_t& entry : group) {
    // The call stands left of the ||, so each entry gets its try even after one has succeeded.
    replaced = load_import_alias(module_name, entry) || replaced;
  }
  if (!replaced) {
    report_missing_module(module_name);
  }
}

void store_imports(mib_module_t& module, std::vector<mib_import_t> imports) {
  for (const mib_import_t& entry : module.imports) {
    OV_LOG_DEBUG("parse-mibs; #### freeing Module %d '%s' %d", module.id, entry.label.c_str(),
                 entry.module_id);
  }
  module.imports = std::move(imports);
  for (const mib_import_t& entry : module.imports) {
    OV_LOG_DEBUG("parse-mibs; #### adding Module %d '%s' %d", module.id, entry.label.c_str(),
                 entry.module_id);
  }
}

}  // namespace

// Macros and base types are keywords, so only the labels are imports.
void parse_imports_clause(mib_file_t& file, mib_module_t& module) {
  std::vector<mib_import_t> imports;
  size_t group_start = 0;
  while (!mib_is_one_of(get_token(file), {MIB_TOKEN_SEMICOLON, MIB_TOKEN_EOF})) {
    if (file.token == MIB_TOKEN_LABEL) {
      if (imports.size() == MAX_IMPORTS) {
        mib_fail(file, "Too many imported symbols");
        mib_skip_to(file, MIB_TOKEN_SEMICOLON);
        // At the 257th label the clause is given up whole: nothing is stored, not even the groups
        // already handled.
        return;
      }
      imports.push_back({file.text, MIB_NO_MODULE, ""});
    } else if (file.token == MIB_TOKEN_FROM) {
      get_token(file);
      if (group_start < imports.size()) {
        // The span points into `imports`, which must not grow until import_from returns.
        import_from(file.text, std::span(imports).subspan(group_start));
        group_start = imports.size();
      }
    }
  }
  if (!imports.empty()) {
    store_imports(module, std::move(imports));
  }
}
