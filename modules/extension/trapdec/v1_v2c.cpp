// The traps of SNMPv1 (RFC 1157) and SNMPv2c (RFC 1901, RFC 3416), in one pass over the datagram.

#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/string.h"
#include "common/support/value.h"
#include "modules/extension/trapdec/datagram.h"
#include "modules/extension/trapdec/fields.h"
#include "modules/extension/trapdec/mib/oid_name.h"
#include "modules/extension/trapdec/reader.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// The position is the generic-trap code of RFC 1157: 0 is coldStart, 3 is linkUp and 6 is
// enterpriseSpecific.
constexpr const char* GENERIC_TRAP_NAMES[] = {
    "coldStart",       "warmStart",         "linkDown", "linkUp", "authenticationFailure",
    "egpNeighborLoss", "enterpriseSpecific"};

constexpr size_t ADDRESS_TEXT_SIZE = 50;

void parse_community(ov_record_t* record, const ov_input_t* input, int32_t& offset) {
  // The record takes over the value, hence the release.
  ov_record_append_field_value(record, "SNMP.CommunityString",
                               ov_value_make_string(trapdec_get_string(input, offset)).release());
}

// Reads the PDU's length, which must take it to the end of the message, and gives that end.
int64_t parse_pdu_length(const ov_input_t* input, uint32_t packet_length, int32_t& offset) {
  // The reader has read the outer length, whose field the datagram therefore holds.
  const auto header_size =
      static_cast<int64_t>(1 + asn_length_field_size(trapdec_datagram(input)[1]));
  const uint32_t pdu_length = trapdec_get_asn1_length(input, offset);
  // Added in 64 bits, since a length near the 32-bit limit would overflow the offset. For a
  // message of 43 octets with a 2-octet header, packet_length is 41; a PDU whose content starts at
  // 19 must then have length 24, as 19 + 24 - 2 = 41.
  const int64_t end = int64_t{offset} + pdu_length;
  if (end - header_size != packet_length) {
    OV_THROW("PDU length does not match packet size: %u != %" PRId64, packet_length,
             end - header_size);
  }
  return end;
}

ov_string_ptr parse_oid(const ov_input_t* input, int32_t& offset) {
  // Reading the tag moves the offset past it, so the length is read from the right place next.
  if (const uint8_t tag = trapdec_get_octet(input, offset); tag != ASN_OID) {
    OV_THROW("SNMP asn1 OID type 0x06 expected, found %u", tag);
  }
  const uint32_t length = trapdec_get_asn1_length(input, offset);
  return trapdec_oid_text(trapdec_get_octets(input, length, offset));
}

// Reads a binding's value and its tag, each once. A NULL gives no value.
ov_value_ptr parse_value(const ov_input_t* input, int32_t& offset, uint8_t& type,
                         ov_snmp_warnings_t& warnings) {
  // The tag is handed back separately because the caller needs it even when the value is null.
  type = trapdec_get_octet(input, offset);
  const uint32_t length = trapdec_get_asn1_length(input, offset);
  if (!trapdec_has_octets(input, length, offset)) {
    OV_THROW("invalid SNMP packet, oversized data length");
  }
  const asn_octets_t content = trapdec_get_octets(input, length, offset);
  return ov_snmp_value_of(type, content, OV_SNMP_RULES_V1_V2C, warnings);
}

// Decodes bindings up to the end of the datagram, whatever the list's length says. Each binding
// must end where its own length says.
void parse_varbind(const mib_tree_node_t* mibtree, ov_record_t* record, const ov_input_t* input,
                   int32_t offset) {
  // Collected over all bindings and logged once after the loop, so that a trap with many odd
  // values does not give a log line for each.
  ov_snmp_warnings_t warnings{};
  trapdec_binding_fields_t fields(record);
  while (offset < input->buflen) {
    if (const uint8_t tag = trapdec_get_octet(input, offset); tag != ASN_SEQUENCE) {
      OV_THROW("SNMP sequence character 0x30 not found (got 0x%x), variables expected", tag);
    }
    const uint32_t length = trapdec_get_asn1_length(input, offset);
    // Taken after the length field, since the length covers only what follows it. A name of 2 + 8
    // octets and a value of 2 + 1 octets need a length of 13.
    const int32_t start = offset;
    const ov_string_ptr name = parse_oid(input, offset);
    uint8_t type = 0;
    ov_value_ptr value = parse_value(input, offset, type, warnings);
    // The name and value have moved the offset by what they really used. A binding that claims
    // more or less is refused, as the next one would otherwise be sought at the wrong place.
    if (offset - start != int64_t{length}) {
      OV_THROW("SNMP variable binding length %u does not match its content of %d octets", length,
               offset - start);
    }
    trapdec_set_binding(fields, mibtree, name.get(), type, std::move(value));
  }
  ov_snmp_log_warnings(warnings);
}

// The datagram must have nothing after the list, nor after the message.
void parse_varbind_list(const mib_tree_node_t* mibtree, ov_record_t* record,
                        const ov_input_t* input, int32_t offset, int64_t message_end) {
  if (const uint8_t tag = trapdec_get_octet(input, offset); tag != ASN_SEQUENCE) {
    OV_THROW("SNMP sequence character 0x30 not found (got: 0x%x), variable bindings expected", tag);
  }
  const uint32_t length = trapdec_get_asn1_length(input, offset);
  // A list that claims more octets than were received is refused before any binding is decoded.
  if (!trapdec_has_octets(input, length, offset)) {
    OV_THROW("not enough data to parse varbinds");
  }
  // An empty list is valid and adds no fields.
  if (length > 0) {
    parse_varbind(mibtree, record, input, offset);
  }
  // The offset was passed by value above, so it still marks the start of the list's content. With
  // content at 40 and length 20, a datagram of 60 octets passes and one of 61 does not. Bindings
  // decoded from beyond the list's end do no harm, because the exception discards the record with
  // them.
  if (int64_t{offset} + length < input->buflen || message_end < input->buflen) {
    OV_THROW("surplus data after varbinds");
  }
}

void parse_enterprise(const mib_tree_node_t* mibtree, ov_record_t* record, const ov_input_t* input,
                      int32_t& offset) {
  const ov_string_ptr enterprise = parse_oid(input, offset);
  // Recorded before the lookup, which replaces the numeric text in the same string with the name.
  // When nothing is found, the trap has an OID but no name.
  ov_record_set_string(record, "SNMP.TrapOID", enterprise->buf);
  if (trapdec_oid_resolve(mibtree, enterprise.get())) {
    ov_record_set_string(record, "SNMP.TrapName", enterprise->buf);
  }
}

asn_octets_t parse_agent_address(const ov_input_t* input, int32_t& offset) {
  if (const uint8_t tag = trapdec_get_octet(input, offset); tag != ASN_IP_ADDRESS) {
    OV_THROW("SNMP asn1 IPAddress type 0x40 expected, found %u", tag);
  }
  const uint32_t length = trapdec_get_asn1_length(input, offset);
  // The address is later converted to text from a bare pointer, without its size, so the length
  // has to be settled here.
  ov_snmp_require_address_length(length);
  // This is a view into the datagram and not a copy, so it is valid only while the input buffer is
  // unchanged.
  return trapdec_get_octets(input, length, offset);
}

int32_t parse_integer_field(ov_record_t* record, const char* name, const ov_input_t* input,
                            int32_t& offset) {
  const int32_t number = trapdec_get_integer(input, offset);
  ov_record_set_integer(record, name, number);
  return number;
}

void parse_trap_codes(ov_record_t* record, const ov_input_t* input, int32_t& offset) {
  const int32_t generic = parse_integer_field(record, "SNMP.TrapCodeGeneric", input, offset);
  // Codes such as -1 or 7 are recorded as numbers but get no name.
  if (generic >= 0 && static_cast<size_t>(generic) < std::size(GENERIC_TRAP_NAMES)) {
    ov_record_set_string(record, "SNMP.TrapNameGeneric", GENERIC_TRAP_NAMES[generic]);
  }
  parse_integer_field(record, "SNMP.TrapCodeSpecific", input, offset);
}

void parse_time_stamp(ov_record_t* record, const ov_input_t* input, int32_t& offset) {
  if (const uint8_t tag = trapdec_get_octet(input, offset); tag != ASN_TIME_TICKS) {
    OV_THROW("SNMP asn1 timiticks type 0x43 expected, found %u", tag);
  }
  // The tag has been consumed already; one step back gives the offset at which the whole field
  // starts, for the error text.
  const int32_t start = offset - 1;
  const asn_octets_t content = trapdec_get_content(input, offset);
  const std::optional<uint64_t> ticks = asn_read_integer(content, ASN_KIND_UNSIGNED32);
  if (!ticks) {
    OV_THROW("SNMP asn1 timeticks at offset %d: %u octets are no 32-bit number", start,
             static_cast<unsigned>(content.size()));
  }
  // Stored in 64 bits so that counts above 2147483647 stay positive. The unit is a hundredth of a
  // second: 8640000 is one day.
  ov_record_set_integer(record, "sysUptime", static_cast<int64_t>(*ticks));
}

// The error-status and the error-index, of which either gives the warning, once.
void parse_error_fields(const ov_input_t* input, int32_t& offset) {
  const int32_t status = trapdec_get_integer(input, offset);
  // The index is read before either number is tested, because the read also moves the offset on to
  // the bindings.
  if (const int32_t index = trapdec_get_integer(input, offset); status != 0 || index != 0) {
    OV_LOG_WARNING("Non-zero error status received in trap");
  }
}

}  // namespace

// Fields are read strictly in the order of the PDU, each step leaving the offset at the start of
// the next. Another kind of PDU gives null, which drops the record, while malformed content
// throws.
ov_record_ptr trapdec_parse_v1(const ov_input_t* input, const trapdec_conf_t& conf,
                               ov_record_ptr record, uint32_t packet_length, int32_t offset) {
  parse_community(record.get(), input, offset);
  if (const uint8_t tag = trapdec_get_octet(input, offset); tag != ASN_TRAP_V1_PDU) {
    OV_LOG_DEBUG("Unsupported v1 PDU type: 0%x, TRAP required", tag);
    return nullptr;
  }
  const int64_t message_end = parse_pdu_length(input, packet_length, offset);
  parse_enterprise(conf.mibtree, record.get(), input, offset);
  const asn_octets_t agent = parse_agent_address(input, offset);
  parse_trap_codes(record.get(), input, offset);
  parse_time_stamp(record.get(), input, offset);

  trapdec_set_event_time(record.get());
  char agent_text[ADDRESS_TEXT_SIZE] = "";
  ov_inet_ntop(OV_IP_V4, agent.data(), agent_text, sizeof agent_text);
  ov_record_set_string(record.get(), "SNMP.MessageSourceAddress", agent_text);
  trapdec_set_severity(record.get());
  // The end of the PDU is checked only here, once the list shows where the content stops.
  parse_varbind_list(conf.mibtree, record.get(), input, offset, message_end);
  return record;
}

// Shares the community, the length check and the bindings with v1. A v2c PDU has no enterprise,
// agent address or time stamp of its own; the uptime and the trap's OID come as ordinary bindings,
// so no fields are set for them here.
ov_record_ptr trapdec_parse_v2c(const ov_input_t* input, const trapdec_conf_t& conf,
                                ov_record_ptr record, uint32_t packet_length, int32_t offset) {
  parse_community(record.get(), input, offset);
  if (const uint8_t tag = trapdec_get_octet(input, offset); tag != ASN_TRAP_V2_PDU) {
    OV_LOG_INFO("Unsupported v2c PDU type: 0%x, TRAPv2 required", tag);
    return nullptr;
  }
  const int64_t message_end = parse_pdu_length(input, packet_length, offset);
  parse_integer_field(record.get(), "SNMP.RequestID", input, offset);
  parse_error_fields(input, offset);

  trapdec_set_event_time(record.get());
  trapdec_set_severity(record.get());
  parse_varbind_list(conf.mibtree, record.get(), input, offset, message_end);
  return record;
}
