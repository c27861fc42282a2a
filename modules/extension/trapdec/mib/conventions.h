// The table of textual conventions and other named types. Slots are only ever added.
#pragma once

#include "modules/extension/trapdec/mib/attributes.h"

constexpr size_t MIB_MAX_CONVENTIONS = 16384;

struct mib_tc_t {
  mib_token_t type;  // a syntax type
  int32_t module_id;
  std::string descriptor;
  std::optional<std::string> hint;
  mib_shared_list_t<mib_enum_t> enums;
  mib_shared_list_t<mib_range_t> ranges;
};

bool mib_conventions_full();
void mib_add_convention(mib_tc_t convention);

// The first slot of the convention that the module imports or else defines under that name, or
// MIB_NO_TC.
int32_t find_tc_slot(const std::string& descriptor, int32_t module_id);

// That convention's type, or MIB_TOKEN_LABEL when there is none. `attributes`, unless NULL, get its
// slot, enums, ranges and hint.
mib_token_t lookup_tc(const std::string& descriptor, int32_t module_id,
                      mib_attributes_t* attributes);

// NULL for a slot that is not in use.
const char* tc_descriptor(int32_t slot);

// Always NULL, since descriptions are not kept.
const char* tc_description(int32_t slot);
