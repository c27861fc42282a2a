// Loads MIB files into the process-wide tree of OID names.
//
// There is no lock: nothing may read the tree while one of the first four functions runs. What is
// wrong with a directory or a file is logged, never thrown.
#pragma once

#include <array>

#include "modules/extension/trapdec/mib/tree.h"

// Creates the three roots; does nothing while a tree exists.
void init_mib_parser();

// Registers the modules in the directory's files and rewrites its `.index` where it can. Gives the
// number of those files, or -1 when the directory cannot be opened.
int32_t scan_mib_dir(const std::string& dir);

// Loads every registered module that is not loaded yet. Where modules were registered since an
// earlier call, as a later instance's directories bring them, it builds the tree anew from all, so
// that the order of the directories holds across instances. Gives the first root, which stays the
// same until free_all_mibs.
mib_tree_node_t* read_all_mibs();

// Releases the tree and forgets every module. It may be called at any time, and again.
void free_all_mibs();

using mib_module_name_t = std::array<char, 128>;

// Writes the module's name, or "#" and the id when there is no such module, and gives the buffer.
const char* get_module_name(int32_t module_id, mib_module_name_t& buffer);
