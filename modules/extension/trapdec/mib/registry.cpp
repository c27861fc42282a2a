/*
 * Keeps one record for each module name and finds it by name or by id. An id is the index of the
 * record in a deque, and a map leads from the name to the id, so both have to grow together and no
 * record may be taken out of the middle. The deque only grows at its end here, which keeps the
 * references and pointers that are handed out valid. Changes are noted in registry_changed.
 */
#include "modules/extension/trapdec/mib/registry.h"

#include <algorithm>
#include <cstdio>

#include "common/support/log.h"
#include "modules/extension/trapdec/mib/loader.h"
#include "modules/extension/trapdec/mib/mib.h"
#include "modules/extension/trapdec/mib/state.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

}  // namespace

mib_module_t& register_mib_module(const std::string& name, const std::string& file) {
  if (mib_module_t* known = mib_find_module(name)) {
    OV_LOG_DEBUG("parse-mibs; Module %s already noted", name.c_str());
    if (known->file != file) {
      OV_LOG_DEBUG("parse-mibs;   %s is now in %s", name.c_str(), file.c_str());
      OV_LOG_INFO("MIB module %s is read from %s, not from %s", name.c_str(), file.c_str(),
                  known->file.c_str());
      // Replaced only after the message above, which still needs the old path.
      known->file = file;
      mib_state.registry_changed = true;
      if (known->loaded) {  // by an instance configured before: the later file holds for all
        unload_mib_module(name);
      }
    }
    return *known;
  }
  // The size before the insertion is the index the record is about to get.
  const auto id = static_cast<int32_t>(mib_state.modules.size());
  OV_LOG_DEBUG("parse-mibs;  Module %d %s is in %s", id, name.c_str(), file.c_str());
  mib_state.modules.push_back(
      {.name = name, .file = file, .imports = {}, .id = id, .loaded = false, .broken = false});
  mib_state.module_ids.emplace(name, id);
  mib_state.registry_changed = true;
  return mib_state.modules.back();
}

mib_module_t* mib_find_module(const std::string& name) {
  const auto entry = mib_state.module_ids.find(name);
  return entry != mib_state.module_ids.end() ? find_module_by_id(entry->second) : nullptr;
}

mib_module_t* find_module_by_id(int32_t module_id) {
  const auto index = static_cast<size_t>(module_id);
  // The sign is tested first, as a negative id has turned into a huge index by now. With three
  // modules the ids 0 to 2 give a record.
  return module_id >= 0 && index < mib_state.modules.size() ? &mib_state.modules[index] : nullptr;
}

int32_t find_module_id(const std::string& name) {
  if (const mib_module_t* module = mib_find_module(name)) {
    return module->id;
  }
  OV_LOG_DEBUG("parse-mibs; Module %s not found", name.c_str());
  return MIB_NO_MODULE;
}

const mib_import_t* mib_find_import(const mib_module_t& module, const std::string& label) {
  const auto found = std::find_if(module.imports.begin(), module.imports.end(),
                                  [&](const mib_import_t& entry) { return entry.label == label; });
  // Points into the module's own vector, so it holds only until the imports change.
  return found != module.imports.end() ? &*found : nullptr;
}

const char* get_module_name(int32_t module_id, mib_module_name_t& buffer) {
  if (const mib_module_t* module = find_module_by_id(module_id)) {
    // copy() adds no terminator but returns the number of characters it wrote, which is where the
    // terminator goes. A longer name is cut to leave room for it.
    buffer[module->name.copy(buffer.data(), buffer.size() - 1)] = '\0';
    return buffer.data();
  }
  if (module_id != MIB_NO_MODULE) {
    OV_LOG_DEBUG("parse-mibs; Module %d not found", module_id);
  }
  // An id without a record still gives printable text, such as "#7" for 7.
  std::snprintf(buffer.data(), buffer.size(), "#%d", module_id);
  return buffer.data();
}
