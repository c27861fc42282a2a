// The walk through the registry, in slices.
#pragma once

#include "modules/input/hivewatch/hivewatch.h"

// Runs one slice of the scan that `multi_evt_dat` describes, handing the values that match to
// hivewatch_valueprocess. True when that completed the walk.
bool hivewatch_scan_starter(ov_module_t* module);
