#include <algorithm>
#include <initializer_list>
#include <optional>

#include "common/support/log.h"
#include "modules/extension/trapdec/ber/read.h"
#include "modules/extension/trapdec/ber/report.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr size_t MIN_ELEMENT_SIZE = 2;
// With all of these bits set, the tag's number follows in further octets.
constexpr uint8_t TAG_NUMBER_BITS = 0x1f;

using content_t = std::optional<asn_octets_t>;

// Reports what makes a length field unsound; a field that is cut is its caller's to report.
void report_length_fault(const asn_length_t& length) {
  constexpr const char* NAME = "parse length";
  switch (length.fault) {
    case ASN_LENGTH_SOUND:
    case ASN_LENGTH_CUT:
      return;
    case ASN_LENGTH_INDEFINITE:
      OV_LOG_ERROR("%s: indefinite length not supported", NAME);
      return;
    case ASN_LENGTH_TOO_WIDE:
      OV_LOG_ERROR("%s: data length %d > %lu not supported", NAME,
                   static_cast<int>(length.field_size - 1), asn_printed(ASN_MAX_LENGTH_OCTETS));
      return;
    case ASN_LENGTH_NEGATIVE:
      OV_LOG_ERROR("%s: negative data length %ld", NAME, long{static_cast<int32_t>(length.value)});
      return;
  }
}

// Like the checks of report.h, these two are true when they fail.
bool check_pointers(const char* name, std::initializer_list<const void*> pointers) {
  if (std::find(pointers.begin(), pointers.end(), nullptr) == pointers.end()) {
    return false;
  }
  OV_LOG_ERROR("%s: NULL pointer", name);
  return true;
}

// No `accepted` tags means any.
bool check_tag(const char* name, const uint8_t* data, size_t remaining, uint8_t* type,
               std::initializer_list<uint8_t> accepted) {
  if (remaining < MIN_ELEMENT_SIZE) {
    asn_report_too_short(name, remaining, MIN_ELEMENT_SIZE);
    return true;
  }
  *type = *data;
  if (accepted.size() > 0 && std::find(accepted.begin(), accepted.end(), *type) == accepted.end()) {
    asn_report_type(name, *type);
    return true;
  }
  return false;
}

content_t read_content(const char* name, const uint8_t* data, size_t remaining) {
  uint32_t length = 0;
  const uint8_t* content = asn_parse_length_bounded(data + 1, remaining - 1, &length);
  if (content == nullptr) {
    asn_report_too_short(name, remaining - 1, length);
    return std::nullopt;
  }
  return asn_octets_t(content, length);
}

content_t read_element(const char* name, const uint8_t* data, size_t remaining, uint8_t* type,
                       std::initializer_list<uint8_t> accepted) {
  return check_tag(name, data, remaining, type, accepted) ? std::nullopt
                                                          : read_content(name, data, remaining);
}

// Moves past the element at `data`.
const uint8_t* consume(const uint8_t* data, size_t* remaining, asn_octets_t content) {
  const uint8_t* end = content.data() + content.size();
  *remaining -= static_cast<size_t>(end - data);
  return end;
}

const uint8_t* take_uint32(const char* name, const uint8_t* data, size_t* remaining,
                           asn_octets_t content, uint32_t* value) {
  const std::optional<uint64_t> number = asn_read_integer(content, ASN_KIND_UNSIGNED32);
  if (!number) {
    return asn_report_too_large(name, content.size(), sizeof *value);
  }
  *value = static_cast<uint32_t>(*number);
  return consume(data, remaining, content);
}

const uint8_t* take_octets(const char* name, const uint8_t* data, size_t* remaining,
                           asn_octets_t content, uint8_t* buffer, size_t* length) {
  if (content.size() > *length) {
    return asn_report_too_large(name, content.size(), *length);
  }
  std::copy(content.begin(), content.end(), buffer);
  *length = content.size();
  return consume(data, remaining, content);
}

// Gives the number of arcs, or 0. Every arc must fit 32 bits: one that does not is refused rather
// than cut, and so is an empty content, which names no node.
size_t read_arcs(asn_octets_t content, std::span<uint32_t> arcs) {
  if (content.empty()) {
    OV_LOG_ERROR("OID without subidentifiers");
    return 0;
  }
  // The first sub-identifier stands for two arcs, the second of which may be 2^32-1 under 2.
  constexpr uint64_t FIRST_LIMIT = uint64_t{UINT32_MAX} + ASN_LAST_ROOT * ASN_ARCS_PER_ROOT;
  uint64_t first = 0;
  size_t count = 1;
  auto next = content.begin();
  do {
    if (count >= arcs.size()) {
      OV_LOG_ERROR("OID length exceeds buffer size");
      return 0;
    }
    // X.690 (8.19.2) has each sub-identifier in the fewest octets, so that one OID has one
    // encoding: a padded one would give another binding the same field name.
    if (next != content.end() && *next == ASN_TOP_BIT) {
      OV_LOG_ERROR("subidentifier begins with 0x80");
      return 0;
    }
    const uint64_t limit = count == 1 ? FIRST_LIMIT : UINT32_MAX;
    uint64_t arc = 0;
    do {
      if (next == content.end()) {
        OV_LOG_ERROR("subidentifier syntax error");
        return 0;
      }
      arc = arc << 7 | (*next & ASN_LOW_BITS);
      if (arc > limit) {
        OV_LOG_ERROR("subidentifier exceeds 32 bits");
        return 0;
      }
    } while ((*next++ & ASN_TOP_BIT) != 0);
    if (count == 1) {
      first = arc;
    } else {
      arcs[count] = static_cast<uint32_t>(arc);
    }
    ++count;
  } while (next != content.end());

  const uint64_t root = std::min<uint64_t>(first / ASN_ARCS_PER_ROOT, ASN_LAST_ROOT);
  arcs[0] = static_cast<uint32_t>(root);
  arcs[1] = static_cast<uint32_t>(first - root * ASN_ARCS_PER_ROOT);
  return count;
}

}  // namespace

size_t asn_decode_objid(const uint8_t* content, size_t length, uint32_t* arcs, size_t capacity) {
  return read_arcs({content, length}, {arcs, capacity});
}

const uint8_t* asn_parse_length(const uint8_t* data, uint32_t* length) {
  if (check_pointers("parse length", {data, length})) {
    return nullptr;
  }
  // The caller vouches for the field, which its first octet measures.
  const size_t field_size = std::min(asn_length_field_size(*data), 1 + ASN_MAX_LENGTH_OCTETS);
  const asn_length_t read = asn_read_length({data, field_size});
  if (read.fault != ASN_LENGTH_SOUND) {
    report_length_fault(read);
    return nullptr;
  }
  *length = read.value;
  return data + read.field_size;
}

const uint8_t* asn_parse_length_bounded(const uint8_t* data, size_t available, uint32_t* length) {
  if (available == 0 || data == nullptr || length == nullptr) {
    return nullptr;
  }
  *length = 0;
  const asn_length_t read = asn_read_length({data, available});
  if (read.fault != ASN_LENGTH_SOUND) {
    report_length_fault(read);
    return nullptr;
  }
  *length = read.value;
  return read.value <= available - read.field_size ? data + read.field_size : nullptr;
}

int64_t asn_packet_length(const uint8_t* buffer, size_t size) {
  if (size < MIN_ELEMENT_SIZE) {
    return 0;
  }
  if (buffer[0] != ASN_SEQUENCE) {
    return -1;
  }
  const size_t header = 1 + asn_length_field_size(buffer[1]);
  uint32_t length = 0;
  if (header > size || asn_parse_length(buffer + 1, &length) == nullptr) {
    return 0;
  }
  return static_cast<int64_t>(header) + length;
}

const uint8_t* asn_parse_header(const uint8_t* data, size_t* remaining, uint8_t* type) {
  constexpr const char* NAME = "parse header";
  if (check_pointers(NAME, {data, remaining, type}) ||
      check_tag(NAME, data, *remaining, type, {})) {
    return nullptr;
  }
  if ((*type & TAG_NUMBER_BITS) == TAG_NUMBER_BITS) {
    OV_LOG_ERROR("can't process ID >= 30");
    return nullptr;
  }
  const content_t content = read_content(NAME, data, *remaining);
  if (!content) {
    return nullptr;
  }
  *remaining = content->size();
  return content->data();
}

const uint8_t* asn_parse_sequence(const uint8_t* data, size_t* remaining, uint8_t* type,
                                  uint8_t expected, const char* name) {
  const uint8_t* content = asn_parse_header(data, remaining, type);
  if (content != nullptr && *type != expected) {
    // The cursors give no name, and then the line begins with the words.
    OV_LOG_ERROR("%s%sheader type %02X: s/b %02X", name, *name == '\0' ? "" : " ", *type, expected);
    return nullptr;
  }
  return content;
}

const uint8_t* asn_parse_int(const uint8_t* data, size_t* remaining, uint8_t* type, int32_t* value,
                             size_t size) {
  constexpr const char* NAME = "parse int";
  if (check_pointers(NAME, {data, remaining, type, value})) {
    return nullptr;
  }
  if (size != sizeof *value) {
    return asn_report_size(NAME, size, sizeof *value);
  }
  const content_t content = read_element(NAME, data, *remaining, type, {ASN_INTEGER});
  if (!content) {
    return nullptr;
  }
  const std::optional<uint64_t> number = asn_read_integer(*content, ASN_KIND_INTEGER32);
  if (!number) {
    return asn_report_too_large(NAME, content->size(), size);
  }
  *value = static_cast<int32_t>(*number);
  return consume(data, remaining, *content);
}

const uint8_t* asn_parse_typed_int(const uint8_t* data, size_t* remaining, uint8_t* type,
                                   uint8_t expected, uint32_t* value, size_t size) {
  constexpr const char* NAME = "parse int";
  if (size != sizeof *value) {
    return asn_report_size(NAME, size, sizeof *value);
  }
  if (check_tag(NAME, data, *remaining, type, {expected})) {
    return nullptr;
  }
  // A field that is too long in itself is refused by its first octet.
  const size_t field = asn_length_field_size(data[1]);
  if (field <= 1 + ASN_MAX_LENGTH_OCTETS && field >= *remaining) {
    return asn_report_too_short(NAME, *remaining - 1, field);
  }
  uint32_t length = 0;
  const uint8_t* content = asn_parse_length(data + 1, &length);
  if (asn_check_overflow(NAME, content, data, length, *remaining)) {
    return nullptr;
  }
  return take_uint32(NAME, data, remaining, {content, length}, value);
}

const uint8_t* asn_parse_uint(const uint8_t* data, size_t* remaining, uint8_t* type,
                              uint32_t* value, size_t size) {
  constexpr const char* NAME = "parse uint";
  if (check_pointers(NAME, {data, remaining, type, value})) {
    return nullptr;
  }
  if (size != sizeof *value) {
    return asn_report_size(NAME, size, sizeof *value);
  }
  const content_t content = read_element(
      NAME, data, *remaining, type, {ASN_COUNTER32, ASN_GAUGE32, ASN_TIME_TICKS, ASN_UINTEGER32});
  return content ? take_uint32(NAME, data, remaining, *content, value) : nullptr;
}

const uint8_t* asn_parse_uint64(const uint8_t* data, size_t* remaining, uint8_t* type,
                                asn_uint64_t* value, size_t size) {
  constexpr const char* NAME = "parse uint64";
  if (size != sizeof *value) {
    return asn_report_size(NAME, size, sizeof *value);
  }
  if (check_pointers(NAME, {data, remaining, type, value})) {
    return nullptr;
  }
  const content_t content = read_element(NAME, data, *remaining, type, {ASN_COUNTER64});
  if (!content) {
    return nullptr;
  }
  // An empty Counter64 has always been read as 0.
  const std::optional<uint64_t> number =
      content->empty() ? 0 : asn_read_integer(*content, ASN_KIND_UNSIGNED64);
  if (!number) {
    return asn_report_too_large(NAME, content->size(), size + 1);
  }
  *value = {.high = static_cast<uint32_t>(*number >> 32), .low = static_cast<uint32_t>(*number)};
  return consume(data, remaining, *content);
}

const uint8_t* asn_parse_objid(const uint8_t* data, size_t* remaining, uint8_t* type,
                               uint32_t* arcs, size_t* count) {
  constexpr const char* NAME = "parse objid";
  if (check_pointers(NAME, {data, remaining, type, arcs, count})) {
    return nullptr;
  }
  const content_t content = read_element(NAME, data, *remaining, type, {ASN_OID});
  if (!content) {
    return nullptr;
  }
  const uint8_t* end = consume(data, remaining, *content);
  const size_t found = read_arcs(*content, {arcs, *count});
  if (found == 0) {
    return nullptr;
  }
  *count = found;
  return end;
}

const uint8_t* asn_parse_string(const uint8_t* data, size_t* remaining, uint8_t* type,
                                uint8_t* buffer, size_t* length) {
  constexpr const char* NAME = "parse string";
  if (check_pointers(NAME, {data, remaining, type, buffer, length})) {
    return nullptr;
  }
  const content_t content =
      read_element(NAME, data, *remaining, type,
                   {ASN_OCTET_STRING, ASN_IP_ADDRESS, ASN_OPAQUE, ASN_NSAP_ADDRESS});
  if (!content) {
    return nullptr;
  }
  if (content->size() < *length) {
    buffer[content->size()] = 0;
  }
  return take_octets(NAME, data, remaining, *content, buffer, length);
}

const uint8_t* asn_parse_bitstring(const uint8_t* data, size_t* remaining, uint8_t* type,
                                   uint8_t* buffer, size_t* length) {
  constexpr const char* NAME = "parse bitstring";
  if (check_pointers(NAME, {data, remaining, type, buffer, length})) {
    return nullptr;
  }
  const content_t content = read_element(NAME, data, *remaining, type, {ASN_BIT_STRING});
  if (!content || asn_check_bitstring_length(NAME, content->size())) {
    return nullptr;
  }
  return take_octets(NAME, data, remaining, *content, buffer, length);
}

const uint8_t* asn_parse_null(const uint8_t* data, size_t* remaining, uint8_t* type) {
  constexpr const char* NAME = "parse null";
  if (check_pointers(NAME, {data, remaining, type})) {
    return nullptr;
  }
  const content_t content = read_element(NAME, data, *remaining, type, {});
  if (!content) {
    return nullptr;
  }
  if (!content->empty()) {
    OV_LOG_ERROR("parse null: malformed ASN.1 null");
    return nullptr;
  }
  return consume(data, remaining, *content);
}
