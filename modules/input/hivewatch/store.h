// The instance's store, which the module opens when it starts and not before: a configuration that
// is only checked must change nothing, not even beside a running instance of itself.
#pragma once

#include "common/support/error.h"
#include "modules/input/hivewatch/hivewatch.h"

// Throws, as a configuration error, for a name that can give no store. Changes nothing.
void hivewatch_check_store_name(ov_module_t* module);

// Opens the store, or makes it empty: when the configuration's fingerprint has changed, and then
// keeps the new one; when there is none yet; and when it cannot be read, which is logged, and whose
// files are kept aside. Throws when what is in the way cannot be removed.
void hivewatch_open_store(ov_module_t* module);

// Replaces a store that turned out damaged while the instance ran, as a damaged store is at start:
// its files are kept aside, and the instance goes on from an empty store. `damage` says why.
void hivewatch_replace_damaged_store(ov_module_t* module, const ov_error_t& damage);
