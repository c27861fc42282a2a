#include "modules/extension/trapdec/datagram.h"

#include <array>

#include "common/support/error.h"
#include "common/support/string.h"
#include "modules/extension/trapdec/snmp/snmp_utils.h"

asn_octets_t trapdec_get_octets(const ov_input_t* input, uint32_t length, int32_t& offset) {
  if (offset < 0) {
    OV_THROW(" Offset (%d) should be positive", offset);
  }
  if (!trapdec_has_octets(input, length, offset)) {
    OV_THROW("not enough data in SNMP packet");
  }
  const asn_octets_t octets = trapdec_datagram(input).subspan(offset, length);
  offset += static_cast<int32_t>(length);
  return octets;
}

uint8_t trapdec_get_octet(const ov_input_t* input, int32_t& offset) {
  return trapdec_get_octets(input, 1, offset).front();
}

uint32_t trapdec_get_asn1_length(const ov_input_t* input, int32_t& offset) {
  const uint8_t first = trapdec_get_octet(input, offset);
  if ((first & ASN_TOP_BIT) == 0) {
    return first;
  }
  return static_cast<uint32_t>(
      asn_unsigned(trapdec_get_octets(input, first & ASN_LOW_BITS, offset)));
}

asn_octets_t trapdec_get_content(const ov_input_t* input, int32_t& offset) {
  const uint32_t length = trapdec_get_asn1_length(input, offset);
  return trapdec_get_octets(input, length, offset);
}

uint64_t trapdec_get_integer(const ov_input_t* input, int32_t& offset) {
  if (const uint8_t tag = trapdec_get_octet(input, offset); tag != ASN_INTEGER) {
    OV_THROW("SNMP asn1 integer type 0x02 expected at offset %d, found %u", offset - 1, tag);
  }
  return asn_unsigned(trapdec_get_content(input, offset));
}

ov_string_ptr trapdec_get_string(const ov_input_t* input, int32_t& offset) {
  if (const uint8_t tag = trapdec_get_octet(input, offset); tag != ASN_OCTET_STRING) {
    OV_THROW("SNMP asn1 octet string type 0x04 expected at offset %d, found %u", offset - 1, tag);
  }
  const uint32_t length = trapdec_get_asn1_length(input, offset);
  if (!trapdec_has_octets(input, length, offset)) {
    OV_THROW("insufficient data in buffer for octet string");
  }
  return ov_string_make(asn_text(trapdec_get_octets(input, length, offset)));
}

ov_string_ptr trapdec_get_oid_string(const ov_input_t* input, uint32_t length, int32_t offset) {
  const asn_octets_t content = trapdec_get_octets(input, length, offset);
  std::array<uint32_t, ASN_MAX_OID_ARCS> arcs;
  const size_t count = asn_decode_objid(content.data(), content.size(), arcs.data(), arcs.size());
  if (count == 0) {
    OV_THROW("invalid OID of %u octets", length);
  }
  return ov_snmp_arcs_text(std::span(arcs).first(count));
}
