// Octets, and the big-endian numbers that they spell. Of more than eight the last eight count, and
// none at all are 0.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "modules/extension/trapdec/ber/ber.h"

using asn_octets_t = std::span<const uint8_t>;

inline std::string_view asn_text(asn_octets_t octets) {
  return {reinterpret_cast<const char*>(octets.data()), octets.size()};
}

// `fill` supplies the bits above the octets.
constexpr uint64_t asn_unsigned(asn_octets_t octets, uint64_t fill = 0) {
  for (const uint8_t octet : octets) {
    fill = fill << 8 | octet;
  }
  return fill;
}

constexpr int64_t asn_signed(asn_octets_t octets) {
  const bool negative = !octets.empty() && (octets.front() & ASN_TOP_BIT) != 0;
  return static_cast<int64_t>(asn_unsigned(octets, negative ? UINT64_MAX : 0));
}

// A two's complement number without the leading octets that only repeat its sign, which some
// encoders write (ff 80 00 00 00 for -2^31). At least one octet stays.
constexpr asn_octets_t asn_without_sign_repeats(asn_octets_t octets) {
  while (octets.size() > 1 && (octets[0] == 0 || octets[0] == UINT8_MAX) &&
         (octets[0] & ASN_TOP_BIT) == (octets[1] & ASN_TOP_BIT)) {
    octets = octets.subspan(1);
  }
  return octets;
}

// True when the octets of an unsigned number, leading zeros aside, fit `size` octets.
constexpr bool asn_fits_unsigned(asn_octets_t octets, size_t size) {
  while (octets.size() > size && octets.front() == 0) {
    octets = octets.subspan(1);
  }
  return octets.size() <= size;
}

// Fills `octets` with the low end of `number`.
constexpr void asn_store(std::span<uint8_t> octets, uint64_t number) {
  for (auto octet = octets.rbegin(); octet != octets.rend(); ++octet, number >>= 8) {
    *octet = static_cast<uint8_t>(number);
  }
}
