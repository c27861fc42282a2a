#include <algorithm>
#include <array>
#include <bit>

#include "common/support/log.h"
#include "modules/extension/trapdec/ber/number.h"
#include "modules/extension/trapdec/ber/report.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr size_t MAX_LENGTH = UINT16_MAX;
constexpr size_t MAX_SUBIDENTIFIER_SIZE = 5;

// Writes a length field of `size` octets, for which there is room.
uint8_t* put_length(uint8_t* data, size_t* room, size_t length, size_t size) {
  asn_store({data, size}, length);
  if (size > 1) {
    data[0] = static_cast<uint8_t>(ASN_TOP_BIT | (size - 1));
  }
  *room -= size;
  return data + size;
}

// Writes the header and takes the content's room too. Gives where the content goes.
uint8_t* reserve_element(const char* name, uint8_t* data, size_t* room, uint8_t type,
                         size_t length) {
  uint8_t* content = asn_build_header(data, room, type, length);
  if (asn_check_build_room(name, content, *room, length)) {
    return nullptr;
  }
  *room -= length;
  return content;
}

// The shortest two's complement: the bits that differ from the sign, and one bit for the sign.
uint8_t* put_integer(const char* name, uint8_t* data, size_t* room, uint8_t type, uint64_t bits,
                     bool negative) {
  const auto length = static_cast<size_t>(std::bit_width(negative ? ~bits : bits) / 8 + 1);
  uint8_t* content = reserve_element(name, data, room, type, length);
  if (content == nullptr) {
    return nullptr;
  }
  asn_store({content, length}, bits);
  return content + length;
}

uint8_t* put_subidentifier(uint8_t* data, uint64_t number) {
  for (int shift = (static_cast<int>(std::bit_width(number)) - 1) / 7 * 7; shift > 0; shift -= 7) {
    *data++ = static_cast<uint8_t>(ASN_TOP_BIT | number >> shift);
  }
  *data++ = number & ASN_LOW_BITS;
  return data;
}

}  // namespace

uint8_t* asn_build_length(uint8_t* data, size_t* room, size_t length) {
  constexpr const char* NAME = "build length";
  if (length > MAX_LENGTH) {
    return asn_report_too_large(NAME, length, MAX_LENGTH);
  }
  const size_t size = length <= ASN_LOW_BITS ? 1 : (length <= UINT8_MAX ? 2 : 3);
  if (*room < size) {
    OV_LOG_ERROR("%s: bad length < %lu :%lu, %lu", NAME, asn_printed(size), asn_printed(*room),
                 asn_printed(length));
    return nullptr;
  }
  return put_length(data, room, length, size);
}

uint8_t* asn_build_header(uint8_t* data, size_t* room, uint8_t type, size_t length) {
  if (*room < 1) {
    OV_LOG_ERROR("bad header length < 1 :%lu, %lu", asn_printed(*room), asn_printed(length));
    return nullptr;
  }
  *data = type;
  --*room;
  return asn_build_length(data + 1, room, length);
}

uint8_t* asn_build_seq(uint8_t* data, size_t* room, uint8_t type, size_t length) {
  constexpr const char* NAME = "build seq";
  constexpr size_t HEADER_SIZE = 4;
  if (*room < HEADER_SIZE) {
    OV_LOG_ERROR("%s: length %d < 4: PUNT", NAME, static_cast<int>(*room));
    return nullptr;
  }
  if (length > MAX_LENGTH) {
    return asn_report_too_large(NAME, length, MAX_LENGTH);
  }
  *data = type;
  --*room;
  return put_length(data + 1, room, length, HEADER_SIZE - 1);
}

uint8_t* asn_build_int(uint8_t* data, size_t* room, uint8_t type, const int32_t* value,
                       size_t size) {
  constexpr const char* NAME = "build int";
  if (size != sizeof *value) {
    return asn_report_size(NAME, size, sizeof *value);
  }
  return put_integer(NAME, data, room, type, static_cast<uint64_t>(*value), *value < 0);
}

uint8_t* asn_build_uint(uint8_t* data, size_t* room, uint8_t type, const uint32_t* value,
                        size_t size) {
  constexpr const char* NAME = "build uint";
  if (size != sizeof *value) {
    return asn_report_size(NAME, size, sizeof *value);
  }
  return put_integer(NAME, data, room, type, *value, false);
}

uint8_t* asn_build_uint64(uint8_t* data, size_t* room, uint8_t type, const asn_uint64_t* value,
                          size_t size) {
  constexpr const char* NAME = "build uint64";
  if (size != sizeof *value) {
    return asn_report_size(NAME, size, sizeof *value);
  }
  return put_integer(NAME, data, room, type, uint64_t{value->high} << 32 | value->low, false);
}

uint8_t* asn_build_objid(uint8_t* data, size_t* room, uint8_t type, const uint32_t* arcs,
                         size_t count) {
  const uint64_t first = count > 0 ? arcs[0] : 0;
  const uint64_t second = count > 1 ? arcs[1] : 0;
  if (first > ASN_LAST_ROOT) {
    OV_LOG_ERROR("build objid: bad first subidentifier");
    return nullptr;
  }
  if (first < ASN_LAST_ROOT && second >= ASN_ARCS_PER_ROOT) {
    OV_LOG_ERROR("build objid: bad second subidentifier");
    return nullptr;
  }
  if (count > ASN_MAX_OID_ARCS) {
    return nullptr;
  }
  std::array<uint8_t, ASN_MAX_OID_ARCS * MAX_SUBIDENTIFIER_SIZE> encoded;
  uint8_t* end = put_subidentifier(encoded.data(), first * ASN_ARCS_PER_ROOT + second);
  for (size_t i = 2; i < count; ++i) {
    end = put_subidentifier(end, arcs[i]);
  }
  uint8_t* content = reserve_element("build objid", data, room, type, end - encoded.data());
  return content != nullptr ? std::copy(encoded.data(), end, content) : nullptr;
}

uint8_t* asn_build_string(uint8_t* data, size_t* room, uint8_t type, const uint8_t* source,
                          size_t length) {
  uint8_t* content = reserve_element("build string", data, room, type, length);
  if (content == nullptr) {
    return nullptr;
  }
  return source != nullptr ? std::copy_n(source, length, content) : std::fill_n(content, length, 0);
}

uint8_t* asn_build_bitstring(uint8_t* data, size_t* room, uint8_t type, const uint8_t* source,
                             size_t length) {
  constexpr const char* NAME = "build bitstring";
  if (asn_check_bitstring_length(NAME, length)) {
    return nullptr;
  }
  uint8_t* content = reserve_element(NAME, data, room, type, length);
  if (content == nullptr) {
    return nullptr;
  }
  if (source == nullptr) {
    OV_LOG_ERROR("no string passed into asn_build_bitstring");
    return nullptr;
  }
  return std::copy_n(source, length, content);
}

uint8_t* asn_build_null(uint8_t* data, size_t* room, uint8_t type) {
  return asn_build_header(data, room, type, 0);
}
