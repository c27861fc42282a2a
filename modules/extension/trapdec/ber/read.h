// The two rules by which every version of SNMP reads a length field and an integer. The codec's
// decoders, the readers of SNMPv1 and SNMPv2c and the cursor functions all go through them, so
// that an element means the same whichever of them reads it.
#pragma once

#include <optional>

#include "modules/extension/trapdec/ber/number.h"

// A long-form length has 1 to 4 octets after its first; the indefinite form is not SNMP's.
constexpr size_t ASN_MAX_LENGTH_OCTETS = 4;

enum asn_length_fault_t : uint8_t {
  ASN_LENGTH_SOUND,
  ASN_LENGTH_CUT,         // the field runs past the octets given
  ASN_LENGTH_INDEFINITE,  // 0x80
  ASN_LENGTH_TOO_WIDE,    // more than ASN_MAX_LENGTH_OCTETS octets
  ASN_LENGTH_NEGATIVE,    // 2^31 or more
};

struct asn_length_t {
  asn_length_fault_t fault;
  size_t field_size;  // the octets of the field, which its first octet tells
  uint32_t value;     // valid when the field is sound
};

// The octets of a field that begins with `first`.
constexpr size_t asn_length_field_size(uint8_t first) {
  return (first & ASN_TOP_BIT) != 0 ? 1U + (first & ASN_LOW_BITS) : 1U;
}

// Reads the length field that begins `octets`, and nothing after it: the short form, or 0x81 to
// 0x84 and that many octets, big-endian, leading zeros allowed. Whether the content fits is for
// the caller to check.
asn_length_t asn_read_length(asn_octets_t octets);

enum asn_integer_kind_t : uint8_t {
  ASN_KIND_INTEGER32,   // INTEGER, Integer32: two's complement
  ASN_KIND_UNSIGNED32,  // Counter32, Gauge32, TimeTicks, UInteger32
  ASN_KIND_UNSIGNED64,  // Counter64
};

// The number in an integer's content, or nothing when the content is empty or the number does not
// fit its kind. An INTEGER32 is given sign-extended to 64 bits.
//
// Leading octets that only repeat the sign are allowed. An unsigned kind is written by X.690 with
// a leading zero where its top bit is set, but some agents write it as the signed number of its
// bits (ff for 2^32-1): content of at most the kind's width whose top bit is set is therefore
// read as two's complement, modulo 2^32 or 2^64.
std::optional<uint64_t> asn_read_integer(asn_octets_t content, asn_integer_kind_t kind);
