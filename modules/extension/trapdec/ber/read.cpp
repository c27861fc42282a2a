/*
 * Judges a length field or an integer's content from the octets passed in and returns a fault code
 * or an empty optional on failure, so that each caller reports it in its own way.
 */
#include "modules/extension/trapdec/ber/read.h"

namespace {

constexpr size_t width_of(asn_integer_kind_t kind) {
  return kind == ASN_KIND_UNSIGNED64 ? sizeof(uint64_t) : sizeof(uint32_t);
}

}  // namespace

asn_length_t asn_read_length(asn_octets_t octets) {
  if (octets.empty()) {
    return {.fault = ASN_LENGTH_CUT, .field_size = 1, .value = 0};
  }
  const uint8_t first = octets.front();
  const size_t field_size = asn_length_field_size(first);
  asn_length_t length = {.fault = ASN_LENGTH_SOUND, .field_size = field_size, .value = first};
  if ((first & ASN_TOP_BIT) == 0) {
    return length;
  }
  if (field_size == 1) {
    length.fault = ASN_LENGTH_INDEFINITE;
  } else if (field_size > 1 + ASN_MAX_LENGTH_OCTETS) {
    length.fault = ASN_LENGTH_TOO_WIDE;
  } else if (field_size > octets.size()) {
    length.fault = ASN_LENGTH_CUT;
  } else {
    // At most four octets get here, so the number fits 32 bits and the cast loses nothing.
    const uint64_t value = asn_unsigned(octets.subspan(1, field_size - 1));
    length.value = static_cast<uint32_t>(value);
    length.fault = value > INT32_MAX ? ASN_LENGTH_NEGATIVE : ASN_LENGTH_SOUND;
  }
  return length;
}

std::optional<uint64_t> asn_read_integer(asn_octets_t content, asn_integer_kind_t kind) {
  if (content.empty()) {
    return std::nullopt;
  }
  const size_t width = width_of(kind);
  const bool top_bit = (content.front() & ASN_TOP_BIT) != 0;
  if (kind == ASN_KIND_INTEGER32) {
    // ff 80 00 00 00 shrinks to four octets and passes as -2^31. 00 80 00 00 00 keeps all five,
    // because its zero does not repeat the next sign bit, and 2^31 is refused.
    if (asn_without_sign_repeats(content).size() > width) {
      return std::nullopt;
    }
    return static_cast<uint64_t>(asn_signed(content));
  }
  // For a 32-bit kind, ff is extended to 64 one bits and masked to 4294967295. Longer content with
  // its top bit set, such as ff ff ff ff ff, goes on to the size test and is refused there.
  if (top_bit && content.size() <= width) {
    const auto bits = static_cast<uint64_t>(asn_signed(content));
    return width == sizeof(uint64_t) ? bits : bits & UINT32_MAX;
  }
  if (!asn_fits_unsigned(content, width)) {
    return std::nullopt;
  }
  return asn_unsigned(content);
}
