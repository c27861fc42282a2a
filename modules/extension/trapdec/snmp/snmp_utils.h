// Cursors that walk a message of nested BER elements.
//
// Each ov_snmp_parse_ function reads the next element and moves past it. When that is not what is
// expected, it throws an error that begins with `label` and leaves the cursor as it was. Cursors
// and slices own nothing: they point into a buffer that their user keeps alive.
#pragma once

#include <array>
#include <string>

#include "common/support/handles.h"
#include "modules/extension/trapdec/ber/read.h"

// A cursor over the content of one element. `cur + remaining` is always `data + len`.
struct ov_snmp_seq_t {
  const uint8_t* start;  // the tag octet
  const uint8_t* data;   // the content
  uint8_t type;
  size_t len;
  const uint8_t* cur;  // the next unread octet
  size_t remaining;
};

// An OCTET STRING.
struct ov_snmp_octets_t {
  const uint8_t* start;  // the tag octet
  const uint8_t* data;   // the content
  size_t len;
};

// A variable binding.
struct ov_snmp_var_t {
  std::array<uint32_t, ASN_MAX_OID_ARCS> oid;  // the first `oid_len` count
  size_t oid_len;
  ov_value_ptr value;
  uint8_t type;  // the value's tag
};

// Opens the element, of any kind, that begins `buffer`. Octets after it are ignored.
ov_snmp_seq_t ov_snmp_parse_sequence_init(asn_octets_t buffer, uint8_t expected, const char* label);
ov_snmp_seq_t ov_snmp_parse_sequence(ov_snmp_seq_t& parent, uint8_t expected, const char* label);

int32_t ov_snmp_parse_int(ov_snmp_seq_t& seq, const char* label);
// An unsigned integer with an application's tag.
uint32_t ov_snmp_parse_as_int(ov_snmp_seq_t& seq, uint8_t tag, const char* label);

ov_snmp_octets_t ov_snmp_parse_string(ov_snmp_seq_t& seq, const char* label);
// Overwrites `string`, or makes it when there is none.
void ov_snmp_parse_string_value(ov_snmp_seq_t& seq, ov_string_ptr& string, const char* label);
// Copies as much as fits, without a terminator; the rest of `buffer` stays as it is.
void ov_snmp_parse_string_to_buf(ov_snmp_seq_t& seq, std::span<uint8_t> buffer, const char* label);

// Throws unless the cursor has reached the end of its element: no sender means octets after the
// last element that it wrote.
void ov_snmp_parse_end(const ov_snmp_seq_t& seq, const char* label);

// Writes only `oid` and `oid_len`.
void ov_snmp_parse_oid(ov_snmp_seq_t& seq, ov_snmp_var_t& var, const char* label);
// The arcs as dotted numbers.
ov_string_ptr ov_snmp_oid_to_string(const ov_snmp_var_t& var);

// What all versions of SNMP have in common.

// Counts what a datagram's bindings are warned of, so that each kind of warning costs one line
// however many bindings it concerns.
struct ov_snmp_warnings_t {
  uint32_t undecoded;  // values that are given as OV_SNMP_UNDECODED_TEXT
};
constexpr const char* OV_SNMP_UNDECODED_TEXT = "ASN1 Opaque type not supported";
// One line for each kind of warning that has bindings.
void ov_snmp_log_warnings(const ov_snmp_warnings_t& warnings);

// Reads the next binding of an SNMPv3 list, which must end with its value. When the binding's
// name or value is at fault, the list has already moved past it.
void ov_snmp_parse_var(ov_snmp_seq_t& list, ov_snmp_var_t& var, ov_snmp_warnings_t& warnings);

// The versions decode a binding's value alike but for a NULL (SNMPv3: an undefined value; SNMPv1
// and SNMPv2c: no value, and so no field) and a Counter64 (SNMPv3 stands the Opaque text in for a
// sound one; the others refuse it like an unknown tag).
enum ov_snmp_version_rules_t : uint8_t {
  OV_SNMP_RULES_V1_V2C,
  OV_SNMP_RULES_V3,
};
// Reads the value at the cursor and moves past it. An unknown tag is refused by the tag alone.
ov_value_ptr ov_snmp_parse_value(ov_snmp_seq_t& binding, ov_snmp_version_rules_t rules,
                                 ov_snmp_warnings_t& warnings);
// The value of the tag and content that a caller has read. An OID gives its dotted numbers,
// without a name. NULL when the value gives no field.
ov_value_ptr ov_snmp_value_of(uint8_t type, asn_octets_t content, ov_snmp_version_rules_t rules,
                              ov_snmp_warnings_t& warnings);

// Dotted numbers, of at most ASN_MAX_OID_ARCS arcs, with room for the name of a MIB module and a
// label, which usually replace the first numbers, so that naming them need not move them.
ov_string_ptr ov_snmp_arcs_text(std::span<const uint32_t> arcs);
// Throws unless that is the length of an IpAddress.
void ov_snmp_require_address_length(size_t length);
// The value of an IpAddress; throws likewise.
ov_value_ptr ov_snmp_address_value(asn_octets_t content);
// The text that stands in for a value which is not decoded; counted in `warnings`.
ov_value_ptr ov_snmp_opaque_value(ov_snmp_warnings_t& warnings);
