// trapdec: an extension module whose input reader turns SNMP traps into event records.
#pragma once

#include "host/module.h"

extern "C" OV_EXPORT const ov_module_descriptor_t ov_trapdec_module;
