// The names of the instances configured in this process.
//
// An instance keeps its store and its fingerprint in files named after it, and Windows' file
// system ignores letter case: two instances whose names differ only in it would share both, and
// each would take the other's state for its own. Names of devices, such as NUL, name no file there
// at all. Such names are refused on every system, so that a configuration means the same on each.
#pragma once

#include <string>
#include <string_view>

#include "host/module.h"

// Throws, as a configuration error at the module, for the name of a device, and when an instance
// whose pool still lives has the same name but for letter case. Otherwise the name is taken until
// the module's pool is destroyed.
void hivewatch_claim_name(ov_module_t* module);

// The name as Windows' file system compares it: letters of the Latin, Greek, Cyrillic and Armenian
// scripts, and the full-width Latin ones, in upper case. Other scripts have no case.
std::u16string hivewatch_name_folded(std::string_view name);
