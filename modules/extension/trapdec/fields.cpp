#include "modules/extension/trapdec/fields.h"

#include <unordered_set>

#include "common/support/clock.h"
#include "common/support/string.h"
#include "modules/extension/trapdec/ber/ber.h"
#include "modules/extension/trapdec/mib/oid_name.h"

namespace {

// The field names of the record whose bindings are being set, so that no binding takes the name of
// another. A record is filled on one thread from its first field to its last; the names hold while
// its last field is still the one set here last, and are read anew from any other record (the
// first binding of a record always comes after fields of other names). They point into the
// record's own keys.
struct binding_names_t {
  const ov_record_t* record = nullptr;
  const ov_field_t* last = nullptr;
  std::string last_name;
  std::unordered_set<std::string_view> names;
  std::string numeric;  // the OID of the binding being set, as "OID." and its numbers
};

thread_local binding_names_t binding_names;

binding_names_t& names_of(const ov_record_t* record) {
  binding_names_t& known = binding_names;
  const ov_field_t* last = record->fields.last;
  if (known.record != record || known.last != last ||
      (last != nullptr && known.last_name != last->key)) {
    known.record = record;
    known.names.clear();
    for (const ov_field_t* field = record->fields.first; field != nullptr;
         field = field->link.next) {
      known.names.insert(field->key);
    }
  }
  return known;
}

}  // namespace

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
  binding_names_t& known = names_of(record);
  known.numeric.assign("OID.").append(ov_string_view(name));
  trapdec_name_oid(mibtree, name);
  // Where a module gives two OIDs one label, or a trap carries an OID twice, the later binding
  // takes its numeric name, and after that the same name once more: none replaces another.
  const char* field_name = known.names.contains(name->buf) ? known.numeric.c_str() : name->buf;
  ov_record_append_field_value(record, field_name, value.release());
  known.last = record->fields.last;
  known.last_name.assign(known.last->key);
  known.names.insert(known.last->key);
}
