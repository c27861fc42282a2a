#include "modules/extension/trapdec/fields.h"

#include "common/support/clock.h"
#include "common/support/string.h"
#include "modules/extension/trapdec/ber/ber.h"
#include "modules/extension/trapdec/mib/oid_name.h"

void trapdec_set_event_time(ov_record_t* record) {
  ov_record_set_datetime(record, "EventTime", ov_now());
}

void trapdec_set_severity(ov_record_t* record) {
  ov_record_set_integer(record, "SeverityValue", OV_LOGLEVEL_INFO);
  ov_record_set_string(record, "Severity", ov_loglevel_to_string(OV_LOGLEVEL_INFO));
}

void trapdec_name_oid(const mib_tree_node_t* mibtree, ov_string_t* oid) {
  if (!trapdec_oid_resolve(mibtree, oid)) {
    ov_string_add_front(oid, "OID.");
  }
}

trapdec_binding_fields_t::trapdec_binding_fields_t(ov_record_t* trap_record) : record(trap_record) {
  for (const ov_field_t* field = trap_record->fields.first; field != nullptr;
       field = field->link.next) {
    names.insert(field->key);
  }
}

void trapdec_set_binding(trapdec_binding_fields_t& fields, const mib_tree_node_t* mibtree,
                         ov_string_t* name, uint8_t type, ov_value_ptr value) {
  if (!value) {
    return;
  }
  if (type == ASN_OID) {
    trapdec_name_oid(mibtree, value->string);
  }
  fields.numeric.assign("OID.").append(ov_string_view(name));
  trapdec_name_oid(mibtree, name);
  // Where a module gives two OIDs one label, or a trap carries an OID twice, the later binding
  // takes its numeric name, and after that the same name once more: none replaces another.
  const char* field_name = fields.names.contains(name->buf) ? fields.numeric.c_str() : name->buf;
  ov_record_append_field_value(fields.record, field_name, value.release());
  fields.names.insert(fields.record->fields.last->key);
}
