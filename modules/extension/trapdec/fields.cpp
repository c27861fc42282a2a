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

void trapdec_set_binding(const mib_tree_node_t* mibtree, ov_record_t* record, ov_string_t* name,
                         uint8_t type, ov_value_ptr value) {
  if (!value) {
    return;
  }
  if (type == ASN_OID) {
    trapdec_name_oid(mibtree, value->string);
  }
  trapdec_name_oid(mibtree, name);
  ov_record_set_field_value(record, name->buf, value.release());
}
