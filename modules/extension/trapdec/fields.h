// What the records of all versions of SNMP have in common.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "common/support/handles.h"
#include "host/record.h"
#include "modules/extension/trapdec/mib/mib.h"

void trapdec_set_event_time(ov_record_t* record);
void trapdec_set_severity(ov_record_t* record);

// The record whose bindings a decoder sets, with the names of its fields, so that no binding takes
// the name of another. The decoder makes it on its stack once the record's own fields are set, and
// sets the bindings through it alone. The names are views into the record's keys, which outlive
// it.
struct trapdec_binding_fields_t {
  explicit trapdec_binding_fields_t(ov_record_t* trap_record);

  ov_record_t* record;
  std::unordered_set<std::string_view> names;
  std::string numeric;  // the OID of the binding being set, as "OID." and its numbers
};

// Names a binding and an OID value, and sets the field, unless there is no value.
void trapdec_set_binding(trapdec_binding_fields_t& fields, const mib_tree_node_t* mibtree,
                         ov_string_t* name, uint8_t type, ov_value_ptr value);

// Replaces dotted numbers by their name, or else puts "OID." before them. `mibtree` may be NULL.
void trapdec_name_oid(const mib_tree_node_t* mibtree, ov_string_t* oid);
