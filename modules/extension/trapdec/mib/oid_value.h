// OID values, such as { iso org(3) 6 1 }.
#pragma once

#include "modules/extension/trapdec/mib/parse_node.h"

// Reads a value and gives a node for each arc but the first, of which the last is called `name`.
// An inner arc that is only a number gets an anonymous label.
mib_parse_list_t parse_oid_value(mib_file_t& file, const std::string& name);

// The same with the clause's `node` in the place of the last one.
mib_parse_list_t attach_oid_value(mib_parse_node_t node, mib_file_t& file, const std::string& name);

// False unless the next tokens are braces that close before the end of the file.
bool skip_oid_value(mib_file_t& file);

bool mib_is_anonymous(std::string_view label);

// A label that no module can write, for an arc that has no name yet.
std::string mib_anonymous_label();
