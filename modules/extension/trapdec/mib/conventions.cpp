#include "modules/extension/trapdec/mib/conventions.h"

#include "modules/extension/trapdec/mib/state.h"

bool mib_conventions_full() { return mib_state.conventions.size() >= MIB_MAX_CONVENTIONS; }

void mib_add_convention(mib_tc_t convention) {
  const auto slot = static_cast<int32_t>(mib_state.conventions.size());
  const mib_tc_t& added = mib_state.conventions.emplace_back(std::move(convention));
  std::map<int32_t, int32_t>& slots = mib_state.convention_slots[added.descriptor];
  slots.emplace(added.module_id, slot);
  slots.emplace(MIB_NO_MODULE, slot);
}

int32_t find_tc_slot(const std::string& descriptor, int32_t module_id) {
  const auto entry = mib_state.convention_slots.find(descriptor);
  if (entry == mib_state.convention_slots.end()) {
    return MIB_NO_TC;
  }
  if (const mib_module_t* module = find_module_by_id(module_id)) {
    if (const mib_import_t* imported = mib_find_import(*module, descriptor)) {
      module_id = imported->module_id;
    }
  }
  const auto slot = entry->second.find(module_id);
  return slot != entry->second.end() ? slot->second : MIB_NO_TC;
}

mib_token_t lookup_tc(const std::string& descriptor, int32_t module_id,
                      mib_attributes_t* attributes) {
  const int32_t slot = find_tc_slot(descriptor, module_id);
  if (attributes != nullptr) {
    attributes->tc_index = slot;
  }
  if (slot == MIB_NO_TC) {
    return MIB_TOKEN_LABEL;
  }
  const mib_tc_t& convention = mib_state.conventions[slot];
  if (attributes != nullptr) {
    attributes->enums = convention.enums;
    attributes->ranges = convention.ranges;
    attributes->hint = convention.hint;
  }
  return convention.type;
}

const char* tc_descriptor(int32_t slot) {
  const bool used = slot >= 0 && static_cast<size_t>(slot) < mib_state.conventions.size();
  return used ? mib_state.conventions[slot].descriptor.c_str() : nullptr;
}

const char* tc_description(int32_t /*slot*/) { return nullptr; }
