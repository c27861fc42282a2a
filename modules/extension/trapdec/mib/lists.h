// The lists inside a clause. Each parser leaves the list's last token as the current one.
#pragma once

#include "modules/extension/trapdec/mib/file.h"

// "up(1), down(2) }", after its opening brace. Empty after an error, which is reported.
mib_shared_list_t<mib_enum_t> parse_enum_list(mib_file_t& file);

// "0..9 | 12)" or "SIZE (0..9))", after its opening parenthesis. An error is only reported.
mib_shared_list_t<mib_range_t> parse_range_list(mib_file_t& file);

// "{ a, IMPLIED b }" and "{ a, b }". Empty, without a report, when there is no such list.
std::vector<mib_index_t> parse_index_list(mib_file_t& file);
std::vector<mib_object_ref_t> parse_object_list(mib_file_t& file);
