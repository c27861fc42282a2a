// What the records of all versions of SNMP have in common.
#pragma once

#include "host/record.h"
#include "modules/extension/trapdec/mib/mib.h"

void trapdec_set_event_time(ov_record_t* record);
void trapdec_set_severity(ov_record_t* record);

// Replaces dotted numbers by their name, or else puts "OID." before them. `mibtree` may be NULL.
void trapdec_name_oid(const mib_tree_node_t* mibtree, ov_string_t* oid);
