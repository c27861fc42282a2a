#include "modules/extension/trapdec/datagram.h"

#include <array>
#include <charconv>
#include <string>

#include "common/support/error.h"
#include "common/support/string.h"
#include "modules/extension/trapdec/snmp/snmp_utils.h"

namespace {

// The sub-identifier that stands for the arcs 1.3.
constexpr uint8_t ISO_ORG = 0x2b;
constexpr std::string_view ISO_ORG_TEXT = "1.3";

// A sub-identifier of one octet takes a dot and at most three digits; one of more octets takes
// fewer for each of them.
constexpr size_t MAX_TEXT_PER_OCTET = 4;
// The text of most OIDs is made here, without an allocation.
constexpr size_t STACK_TEXT_SIZE = 256;

}  // namespace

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
  if (const uint8_t first = trapdec_get_octet(input, offset); first != ISO_ORG) {
    OV_THROW("0x2b expected for OID type, found %d", first);
  }
  if (length < 2) {
    OV_THROW("OID of %u octets is too short", length);
  }
  const asn_octets_t content = trapdec_get_octets(input, length - 1, offset);
  const size_t bound = ISO_ORG_TEXT.size() + MAX_TEXT_PER_OCTET * content.size();
  std::array<char, STACK_TEXT_SIZE> stack;
  std::string heap(bound > stack.size() ? bound : 0, '\0');
  char* const begin = heap.empty() ? stack.data() : heap.data();
  char* end = std::copy(ISO_ORG_TEXT.begin(), ISO_ORG_TEXT.end(), begin);
  uint32_t arc = 0;
  for (const uint8_t octet : content) {
    arc = arc << 7 | (octet & ASN_LOW_BITS);
    if ((octet & ASN_TOP_BIT) == 0) {
      *end++ = '.';
      end = std::to_chars(end, begin + bound, std::exchange(arc, 0)).ptr;
    }
  }
  return ov_snmp_oid_text({begin, static_cast<size_t>(end - begin)});
}
