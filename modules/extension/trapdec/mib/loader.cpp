/*
 * Loads MIB modules into the process-wide tree, singly or all together, and takes them out again.
 * Every load goes through load_module_file, which opens the registered file and hands it to
 * parse_mib_file; the imports met there load further modules, so loading is recursive and bounded
 * by a nesting count in mib_state. A name that cannot be found is tried as an alias and then
 * reported. A module has to be registered before it can be loaded, which read_mib_file does
 * itself.
 */
#include "modules/extension/trapdec/mib/loader.h"

#include "common/support/log.h"
#include "common/support/scope.h"
#include "modules/extension/trapdec/mib/lexer.h"
#include "modules/extension/trapdec/mib/link.h"
#include "modules/extension/trapdec/mib/mib.h"
#include "modules/extension/trapdec/mib/module_file.h"
#include "modules/extension/trapdec/mib/state.h"

mib_state_t mib_state;

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr size_t MAX_FAILED_MODULES_LENGTH = 1023;

// Every import and alias that is being followed holds stack, and an import also an open file.
constexpr int MAX_NESTING = 100;

// At a nesting of 99 one more level is allowed and brings it to 100; at 100 the request is logged
// and refused.
bool may_nest(const std::string& name) {
  if (mib_state.nesting >= MAX_NESTING) {
    mib_syntax_error("Modules nested too deeply", name, MIB_TOKEN_CONTINUE);
    return false;
  }
  return true;
}

// The caller must keep the result in a named variable: the level is given back when that goes out
// of scope, on early returns too. A discarded result would give it back at once.
auto nest() {
  ++mib_state.nesting;
  return ov_on_exit_t([] { --mib_state.nesting; });
}

// The list never outgrows its limit, so the subtraction cannot wrap. At 1020 characters, " IF-MIB"
// adds just " IF"; at 1023 nothing is added, but the flag is still set.
void note_failed_module(const std::string& name) {
  std::string& list = mib_state.failed_modules;
  list.append(' ' + name, 0, MAX_FAILED_MODULES_LENGTH - list.size());
  mib_state.failures_to_report = true;
}

// False after a syntax error, which has cost a definition or more; the rest is loaded.
bool parse_module(mib_file_t& file, mib_module_t& module) {
  const auto nested = nest();
  // Set before parsing, so that modules importing each other end: the second request for this one
  // finds it loaded.
  module.loaded = true;
  module.imports.clear();
  try {
    parse_mib_file(file, module);
  } catch (const std::bad_alloc&) {
    mib_syntax_error("Resource failure", file.text, file.token);
    return false;
  }
  return !file.dropped && !file.syntax_error;
}

// The label with which the file begins.
std::optional<std::string> read_module_name(const std::string& path) {
  const auto file = mib_open_file(path, "couldn't open file %s");
  if (file == nullptr) {
    return std::nullopt;
  }
  OV_LOG_DEBUG("parse-mibs; Parsing file: %s...", path.c_str());
  if (get_token(*file) != MIB_TOKEN_LABEL) {
    OV_LOG_ERROR("Failed to parse MIB file %s", path.c_str());
    return std::nullopt;
  }
  return file->text;
}

// Where a later instance has registered modules since the last load, the tree is built anew from
// all modules, in the order in which they were registered, so that which module names an OID is
// the same however the directories are spread over instances. The roots stay, since the instances
// configured before hold them.
void forget_loaded_modules() {
  OV_LOG_DEBUG("parse-mibs; Loading every module again, in the order of all directories");
  for (mib_module_t& module : mib_state.modules) {
    module.loaded = false;
    module.broken = false;
    module.imports.clear();
  }
  mib_prune_to_roots();
  mib_state.orphans.clear();
  mib_state.conventions.clear();
  mib_state.convention_slots.clear();
  mib_state.last_missing_module.reset();
  mib_state.failed_modules.clear();
  mib_state.failures_to_report = false;
}

}  // namespace

void init_mib_parser() {
  if (mib_tree_head() == nullptr) {
    create_root_nodes();
  }
}

mib_load_status_t load_module_file(const std::string& name) {
  init_mib_parser();
  mib_module_t* module = mib_find_module(name);
  if (module == nullptr) {
    return MIB_LOAD_NOT_FOUND;
  }
  // A module with syntax errors counts as loaded too, so it is not parsed again until it is
  // unloaded or the tree is rebuilt.
  if (module->loaded) {
    OV_LOG_DEBUG("parse-mibs; Module %s already loaded", name.c_str());
    return MIB_LOAD_ALREADY_DONE;
  }
  if (!may_nest(name)) {
    return MIB_LOAD_TOO_DEEP;
  }
  const auto file = mib_open_file(module->file, "couldn't load file %s");
  if (file == nullptr) {
    return MIB_LOAD_NOT_FOUND;
  }
  module->broken = !parse_module(*file, *module);
  if (module->broken) {
    note_failed_module(name);
    return MIB_LOAD_SYNTAX_ERROR;
  }
  return MIB_LOAD_DONE;
}

mib_tree_node_t* load_mib_module(const std::string& name) {
  // Only a module that was not found has its alias tried. One with syntax errors, or nested too
  // deeply, is not replaced.
  if (load_module_file(name) == MIB_LOAD_NOT_FOUND && may_nest(name)) {
    const auto nested = nest();  // added aliases may form a cycle
    if (!load_module_alias(name)) {
      report_missing_module(name);
    }
  }
  return mib_tree_head();
}

void report_missing_module(const std::string& name) {
  // Only the latest name is remembered: A, B, A gives three messages, A, A one. parse_mib_file
  // clears it, so each file starts afresh.
  if (mib_state.last_missing_module != name) {
    mib_syntax_error("Cannot find module", name, MIB_TOKEN_CONTINUE);
    mib_state.last_missing_module = name;
  }
}

mib_tree_node_t* read_mib_file(const std::string& path) {
  const std::optional<std::string> name = read_module_name(path);
  return name ? load_mib_module(register_mib_module(*name, path).name) : nullptr;
}

mib_tree_node_t* read_all_mibs() {
  // False on the first call, since `loaded` is set only at the end of this function.
  mib_state.building_again = mib_state.loaded && mib_state.registry_changed;
  if (mib_state.building_again) {
    forget_loaded_modules();
  }
  // Goes from the back of the list to the front. A module that an import has loaded meanwhile is
  // passed over.
  for (size_t count = mib_state.modules.size(); count > 0; --count) {
    if (const mib_module_t& module = mib_state.modules[count - 1]; !module.loaded) {
      load_mib_module(module.name);
    }
  }
  adopt_orphan_nodes();
  // Clears the flag but not the names, so a later report repeats them unless the tree was rebuilt
  // or freed in between.
  if (std::exchange(mib_state.failures_to_report, false)) {
    mib_log(
        OV_LOGLEVEL_ERROR,
        "read_all_mibs; Error in parsing MIB module(s): %s ! Unable to load corresponding MIB(s)",
        mib_state.failed_modules.c_str());
  }
  mib_state.loaded = true;
  mib_state.registry_changed = false;
  mib_state.building_again = false;
  return mib_tree_head();
}

bool unload_mib_module(const std::string& name) {
  mib_module_t* module = mib_find_module(name);
  if (module == nullptr) {
    OV_LOG_DEBUG("unload-mib; Module %s not found to unload", name.c_str());
    return false;
  }
  unload_module_nodes(module->id, mib_tree_head());
  // Orphans are held outside the tree, so they have to be removed separately, or a later
  // adopt_orphan_nodes would still find them.
  mib_state.orphans.remove_if(
      [&](const mib_parse_node_t& orphan) { return orphan.module_id == module->id; });
  module->loaded = false;
  return true;
}

void free_all_mibs() {
  mib_free_tree();
  // The counters outlive the reset; everything else in the state returns to its initial value.
  const mib_counters_t counters = mib_state.counters;
  mib_state = {};
  mib_state.counters = counters;
}
