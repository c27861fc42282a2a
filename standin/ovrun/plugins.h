#pragma once

#include "host/module.h"

// The descriptor of the built-in module or plug-in that the directive names. Throws.
const ov_module_descriptor_t* plugins_resolve(const ov_directive_t* plugin);
