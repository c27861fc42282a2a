// The parsers of what follows a definition's name and keyword.
//
// Each reads its clause through the OID value at its end and gives the nodes that it defines. When
// it gives none, the rest of the file cannot be trusted. The clauses that only document a module
// are lenient: after a report they skip to their value and still give their node.
#pragma once

#include "modules/extension/trapdec/mib/parse_node.h"

mib_parse_list_t parse_object_type(mib_file_t& file, const std::string& name);
mib_parse_list_t parse_notification_type(mib_file_t& file, const std::string& name);
mib_parse_list_t parse_module_identity(mib_file_t& file, const std::string& name);

// Trap n of enterprise E is E.0.n. The trap's node is followed by one for E.0, called "E#".
mib_parse_list_t parse_trap_type(mib_file_t& file, const std::string& name);

// OBJECT-GROUP, NOTIFICATION-GROUP and OBJECT-IDENTITY. The names after `list_keyword` are added to
// `pending`.
mib_parse_list_t parse_group_clause(mib_file_t& file, const std::string& name,
                                    mib_token_t list_keyword, mib_pending_list_t& pending);

constexpr const char* MIB_GROUP_NOT_FOUND = "Group not found in module";
constexpr const char* MIB_OBJECT_NOT_FOUND = "Object not found in module";

// Both load the modules that they name.
mib_parse_list_t parse_module_compliance(mib_file_t& file, const std::string& name);
mib_parse_list_t parse_agent_capabilities(mib_file_t& file, const std::string& name);

// What follows `name ::=`. A type goes into the table of conventions, and only an OID value gives
// nodes. It leaves, as the current token, the one with which the file's parser is to go on, and
// gives nothing after an error that it could not read past.
std::optional<mib_parse_list_t> parse_type_assignment(mib_file_t& file, const std::string& name);

// Reads a macro's definition through its END; false when the file ends first.
bool skip_macro(mib_file_t& file);

// Shared by the clause parsers.

// Reads the name of a type, which makes one token of OBJECT IDENTIFIER; false after a report.
bool mib_read_type(mib_file_t& file);

// Reads a type with its refinement, and the token after it.
void skip_syntax(mib_file_t& file);

// When the current token is REFERENCE, keeps the text after it and reads on; false after a report.
bool mib_read_reference(mib_file_t& file, mib_parse_node_t& node, size_t size);

// Skips whatever is left of a clause before its "::=", and reads the value.
mib_parse_list_t mib_finish_clause(mib_parse_node_t node, mib_file_t& file, const std::string& name,
                                   size_t size);
