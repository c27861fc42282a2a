// The modules of a MIB file.
#pragma once

#include "modules/extension/trapdec/mib/file.h"
#include "modules/extension/trapdec/mib/registry.h"

// Parses the file of `module`, and links each module in it into the tree at its END. An error that
// leaves the parser lost drops the module in which it stands and the rest of the file, and sets the
// file's `syntax_error`.
void parse_mib_file(mib_file_t& file, mib_module_t& module);

// Reads what follows IMPORTS through its semicolon, and loads the modules that it names.
void parse_imports_clause(mib_file_t& file, mib_module_t& module);
