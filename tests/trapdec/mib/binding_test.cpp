// The field names that bindings get from the tree.
#include "host/value.h"
#include "modules/extension/trapdec/ber/ber.h"
#include "modules/extension/trapdec/fields.h"
#include "tests/trapdec/mib/fixture.h"

namespace {

using testing::ElementsAre;
using testing::Pair;

using MibBinding = mib_fixture_t;

std::vector<std::pair<std::string, int64_t>> fields_of(const ov_record_t& record) {
  std::vector<std::pair<std::string, int64_t>> fields;
  for (const ov_field_t* field = record.fields.first; field != nullptr; field = field->link.next) {
    fields.emplace_back(field->key, field->value->integer);
  }
  return fields;
}

// A record as a trap gives it: a field of its own, then the bindings, each OID's value its number.
ov_record_ptr record_of(const std::vector<std::string>& oids) {
  ov_record_ptr record(ov_record_new());
  ov_record_set_integer(record.get(), "SNMP.Version", 2);
  int64_t number = 0;
  trapdec_binding_fields_t fields(record.get());
  for (const std::string& oid : oids) {
    const ov_string_ptr name = ov_string_make(oid);
    trapdec_set_binding(fields, mib_tree_head(), name.get(), ASN_INTEGER,
                        ov_value_ptr(ov_value_new_integer(++number)));
  }
  return record;
}

TEST_F(MibBinding, NoBindingTakesTheNameOfAnother) {
  load("DUP-MIB", "conn ::= { iso 5 }\nother ::= { iso 7 }\nconn ::= { iso 6 }");
  EXPECT_THAT(
      take_log(),
      ElementsAre("WARNING DUP-MIB defines conn twice, at line 2 and at line 4 of DUP-MIB.mib"));
  for (int trap = 0; trap < 2; ++trap) {  // the second record may stand where the first stood
    const ov_record_ptr record = record_of({"1.6", "1.5", "1.6", "1.7", "1.6"});
    EXPECT_THAT(fields_of(*record),
                ElementsAre(Pair("SNMP.Version", 2), Pair("DUP-MIB::conn", 1), Pair("OID.1.5", 2),
                            Pair("OID.1.6", 3), Pair("DUP-MIB::other", 4), Pair("OID.1.6", 5)));
  }
}

}  // namespace
