// The modules that are part of ovrun.
#pragma once

#include <initializer_list>

#include "host/module.h"

extern const ov_module_descriptor_t builtin_udp;
extern const ov_module_descriptor_t builtin_stdin;
extern const ov_module_descriptor_t builtin_stdout;

// Reports the first directive that is neither the host's nor one of `known`.
void builtin_check_keywords(const ov_module_t* module, std::initializer_list<const char*> known);
