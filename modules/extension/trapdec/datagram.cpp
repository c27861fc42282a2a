/*
 * Walks a datagram field by field with an offset that the caller owns, and throws at the first
 * field that is cut or malformed. The typed readers take the tag, then the length, then the
 * content, and each step leaves the offset where the next begins. Content is taken through
 * trapdec_get_octets, whose bounds test therefore covers them all. Octets come back as views into
 * the input's buffer, valid only as long as its contents stay in place, while strings are made
 * anew.
 */
#include "modules/extension/trapdec/datagram.h"

#include <array>

#include "common/support/error.h"
#include "common/support/string.h"
#include "modules/extension/trapdec/snmp/snmp_utils.h"

asn_octets_t trapdec_get_octets(const ov_input_t* input, uint32_t length, int32_t& offset) {
  // The sign needs its own test: with offset -1 and length 1 the sum is 0, which
  // trapdec_has_octets accepts, and the subspan would then start far outside the datagram.
  if (offset < 0) {
    OV_THROW(" Offset (%d) should be positive", offset);
  }
  if (!trapdec_has_octets(input, length, offset)) {
    OV_THROW("not enough data in SNMP packet");
  }
  const asn_octets_t octets = trapdec_datagram(input).subspan(offset, length);
  // The offset moves only after both tests, so a throw leaves it where it was.
  offset += static_cast<int32_t>(length);
  return octets;
}

uint8_t trapdec_get_octet(const ov_input_t* input, int32_t& offset) {
  return trapdec_get_octets(input, 1, offset).front();
}

uint32_t trapdec_get_asn1_length(const ov_input_t* input, int32_t& offset) {
  const int32_t start = offset;
  // Without this a `start` past the end would reach subspan, which is undefined there. The step
  // that it moves the offset is overwritten below.
  trapdec_get_octet(input, offset);  // tests the position
  const asn_length_t length = asn_read_length(trapdec_datagram(input).subspan(start));
  switch (length.fault) {
    case ASN_LENGTH_SOUND:
    case ASN_LENGTH_NEGATIVE:  // more than any datagram holds, which each caller tests
      break;
    case ASN_LENGTH_CUT:
      OV_THROW("not enough data in SNMP packet");
    case ASN_LENGTH_INDEFINITE:
      OV_THROW("SNMP length at offset %d: indefinite length not supported", start);
    case ASN_LENGTH_TOO_WIDE:
      OV_THROW("SNMP length at offset %d: %u length octets are not supported", start,
               static_cast<unsigned>(length.field_size - 1));
  }
  // Counted from `start`, since the offset has already moved by one. For 82 01 00 at offset 10 the
  // field has 3 octets, so the offset becomes 13 and the value is 256.
  offset = start + static_cast<int32_t>(length.field_size);
  return length.value;
}

asn_octets_t trapdec_get_content(const ov_input_t* input, int32_t& offset) {
  const uint32_t length = trapdec_get_asn1_length(input, offset);
  return trapdec_get_octets(input, length, offset);
}

int32_t trapdec_get_integer(const ov_input_t* input, int32_t& offset) {
  const int32_t start = offset;
  if (const uint8_t tag = trapdec_get_octet(input, offset); tag != ASN_INTEGER) {
    OV_THROW("SNMP asn1 integer type 0x02 expected at offset %d, found %u", start, tag);
  }
  const asn_octets_t content = trapdec_get_content(input, offset);
  const std::optional<uint64_t> number = asn_read_integer(content, ASN_KIND_INTEGER32);
  if (!number) {
    OV_THROW("SNMP asn1 integer at offset %d: %u octets are no 32-bit number", start,
             static_cast<unsigned>(content.size()));
  }
  // The number is already sign-extended, so narrowing keeps it: content ff arrives as 64 one bits
  // and leaves as -1.
  return static_cast<int32_t>(*number);
}

ov_string_ptr trapdec_get_string(const ov_input_t* input, int32_t& offset) {
  if (const uint8_t tag = trapdec_get_octet(input, offset); tag != ASN_OCTET_STRING) {
    // The offset is already past the tag, hence the 1 taken off.
    OV_THROW("SNMP asn1 octet string type 0x04 expected at offset %d, found %u", offset - 1, tag);
  }
  const uint32_t length = trapdec_get_asn1_length(input, offset);
  // trapdec_get_octets would refuse this too; testing here first gives the message that names the
  // octet string.
  if (!trapdec_has_octets(input, length, offset)) {
    OV_THROW("insufficient data in buffer for octet string");
  }
  return ov_string_make(asn_text(trapdec_get_octets(input, length, offset)));
}

// The offset is a copy, so the caller has to step over the OID itself.
ov_string_ptr trapdec_get_oid_string(const ov_input_t* input, uint32_t length, int32_t offset) {
  return trapdec_oid_text(trapdec_get_octets(input, length, offset));
}

ov_string_ptr trapdec_oid_text(asn_octets_t content) {
  std::array<uint32_t, ASN_MAX_OID_ARCS> arcs;
  const size_t count = asn_decode_objid(content.data(), content.size(), arcs.data(), arcs.size());
  if (count == 0) {
    OV_THROW("invalid OID of %u octets", static_cast<unsigned>(content.size()));
  }
  // The array is not initialised, so only the first `count` arcs may be read.
  return ov_snmp_arcs_text(std::span(arcs).first(count));
}
