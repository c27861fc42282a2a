// What the records of all versions of SNMP have in common.
#pragma once

#include "common/support/handles.h"
#include "host/record.h"
#include "modules/extension/trapdec/mib/mib.h"

void trapdec_set_event_time(ov_record_t* record);
void trapdec_set_severity(ov_record_t* record);

// Names a binding and an OID value, and sets the field, unless there is no value.
void trapdec_set_binding(const mib_tree_node_t* mibtree, ov_record_t* record, ov_string_t* name,
                         uint8_t type, ov_value_ptr value);

// Replaces dotted numbers by their name, or else puts "OID." before them. `mibtree` may be NULL.
void trapdec_name_oid(const mib_tree_node_t* mibtree, ov_string_t* oid);
