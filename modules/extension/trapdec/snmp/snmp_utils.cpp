/*
 * Walks the nested BER elements of an SNMP message and turns them into numbers, text and log
 * values. ov_snmp_parse_sequence_init opens the outermost element as a cursor,
 * ov_snmp_parse_sequence opens a child of one, and the other readers take one element each,
 * calling move_to only after it has been read successfully. A binding's value is chosen by tag in
 * ov_snmp_value_of, which leaves the tags that the versions treat differently to
 * version_own_value. Values that are not decoded are counted in the caller's ov_snmp_warnings_t,
 * from which ov_snmp_log_warnings makes its line.
 */
#include "modules/extension/trapdec/snmp/snmp_utils.h"

#include <algorithm>
#include <charconv>

#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/string.h"
#include "common/support/value.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr size_t ADDRESS_LENGTH = 4;
constexpr size_t NAME_ROOM = 64;
// A dot and the ten digits of 4294967295.
constexpr size_t MAX_ARC_TEXT = 11;

// Changes both fields together, which keeps the end of the element where it was: moving 4 octets
// on with 20 remaining leaves 16. `next` must lie between `cur` and that end, or the subtraction
// wraps.
void move_to(ov_snmp_seq_t& seq, const uint8_t* next) {
  seq.remaining -= static_cast<size_t>(next - seq.cur);
  seq.cur = next;
}

// Why a value of this tag cannot be read; NULL for a tag that no version decodes.
const char* value_failure(uint8_t type) {
  // ov_snmp_parse_value takes NULL to mean that the tag is unknown and then never reads the
  // content. A new tag therefore needs a case here as well as in ov_snmp_value_of.
  switch (type) {
    case ASN_INTEGER:
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIME_TICKS:
    case ASN_COUNTER64:
      return "VARBIND Integer value: incorrect INT in SNMP";
    case ASN_OCTET_STRING:
      return "VARBIND Octet string value: Cannot parse OCTET_STRING";
    case ASN_OPAQUE:
      return "VARBIND Opaque value: Cannot parse OCTET_STRING";
    case ASN_OID:
      return "VARBIND OID value: Cannot parse OID";
    case ASN_IP_ADDRESS:
      return "IPv4 value: Cannot parse sequence";
    case ASN_NULL:
      return "VARBIND Null value: malformed ASN.1 null";
    default:
      return nullptr;
  }
}

ov_value_ptr integer_value(asn_octets_t content, asn_integer_kind_t kind) {
  // The number comes back in 64 unsigned bits whatever its kind: -5 as 2^64 - 5, which the cast
  // below turns into -5 again, and 4294967295 unchanged and positive.
  const std::optional<uint64_t> number = asn_read_integer(content, kind);
  if (!number) {
    OV_THROW("%s", value_failure(ASN_INTEGER));
  }
  // An INTEGER32 is sign-extended, and an unsigned 32-bit number fits as it is.
  return ov_value_ptr(ov_value_new_integer(static_cast<int64_t>(*number)));
}

// Not decoded, but it must be a Counter64 all the same: what is no number is refused.
ov_value_ptr counter64_value(asn_octets_t content, ov_snmp_warnings_t& warnings) {
  if (!asn_read_integer(content, ASN_KIND_UNSIGNED64)) {
    OV_THROW("%s", value_failure(ASN_COUNTER64));
  }
  return ov_snmp_opaque_value(warnings);
}

// Where the versions differ: what NULL, Counter64 and an unknown tag give.
ov_value_ptr version_own_value(uint8_t type, asn_octets_t content, ov_snmp_version_rules_t rules,
                               ov_snmp_warnings_t& warnings) {
  const bool v3 = rules == OV_SNMP_RULES_V3;
  switch (type) {
    case ASN_NULL:
      // The null pointer is an answer and not a failure: the binding is sound but has no field, so
      // callers must test for it.
      return v3 ? ov_value_make_undefined(OV_VALUE_TYPE_UNKNOWN) : nullptr;
    case ASN_COUNTER64:
      if (v3) {
        return counter64_value(content, warnings);
      }
      // In versions 1 and 2c a Counter64 is refused here. The message gives the tag in decimal, so
      // 0x46 appears as 70.
      [[fallthrough]];
    default:
      OV_THROW("invalid/unsupported SNMP ASN1 type: %d", type);
  }
}

ov_value_ptr oid_value(asn_octets_t content) {
  // Left uninitialised, as only the first `count` arcs are read below.
  std::array<uint32_t, ASN_MAX_OID_ARCS> arcs;
  const size_t count = asn_decode_objid(content.data(), content.size(), arcs.data(), arcs.size());
  if (count == 0) {
    OV_THROW("%s", value_failure(ASN_OID));
  }
  return ov_value_make_string(ov_snmp_arcs_text(std::span(arcs).first(count)));
}

}  // namespace

ov_snmp_seq_t ov_snmp_parse_sequence_init(asn_octets_t buffer, uint8_t expected,
                                          const char* label) {
  // Goes in as the octets available and comes back as the length of the content.
  size_t len = buffer.size();
  uint8_t type = 0;
  const uint8_t* data = asn_parse_sequence(buffer.data(), &len, &type, expected, "");
  if (data == nullptr) {
    OV_THROW("%s: Cannot parse sequence", label);
  }
  return {.start = buffer.data(),
          .data = data,
          .type = type,
          .len = len,
          .cur = data,
          .remaining = len};
}

ov_snmp_seq_t ov_snmp_parse_sequence(ov_snmp_seq_t& parent, uint8_t expected, const char* label) {
  const ov_snmp_seq_t child =
      ov_snmp_parse_sequence_init({parent.cur, parent.remaining}, expected, label);
  // The parent moves past the whole child before any of the child is read: by 8 octets for a tag,
  // one length octet and 6 of content. A fault found later inside the child thus leaves the parent
  // at the next sibling.
  move_to(parent, child.data + child.len);
  return child;
}

int32_t ov_snmp_parse_int(ov_snmp_seq_t& seq, const char* label) {
  // The reader overwrites the length that it is given, so it gets a copy. Passing `seq.remaining`
  // itself would spoil the cursor when the reading fails, and make move_to subtract twice when it
  // succeeds.
  size_t remaining = seq.remaining;
  uint8_t type = 0;
  int32_t value = 0;
  const uint8_t* next = asn_parse_int(seq.cur, &remaining, &type, &value, sizeof value);
  if (next == nullptr) {
    OV_THROW("%s: incorrect INT in SNMP", label);
  }
  move_to(seq, next);
  return value;
}

uint32_t ov_snmp_parse_as_int(ov_snmp_seq_t& seq, uint8_t tag, const char* label) {
  size_t remaining = seq.remaining;
  uint8_t type = 0;
  uint32_t value = 0;
  // Unlike in ov_snmp_parse_int, the caller names the tag, because several application types share
  // the encoding of an unsigned integer.
  const uint8_t* next = asn_parse_typed_int(seq.cur, &remaining, &type, tag, &value, sizeof value);
  if (next == nullptr) {
    OV_THROW("%s: incorrect INT in SNMP", label);
  }
  move_to(seq, next);
  return value;
}

ov_snmp_octets_t ov_snmp_parse_string(ov_snmp_seq_t& seq, const char* label) {
  ov_snmp_octets_t octets = {.start = seq.cur, .data = nullptr, .len = seq.remaining};
  uint8_t type = 0;
  octets.data = asn_parse_header(seq.cur, &octets.len, &type);
  // The header is read for any tag, so the tag has to be checked here. An empty string passes,
  // with a length of 0.
  if (octets.data == nullptr || type != ASN_OCTET_STRING) {
    OV_THROW("%s: Cannot parse OCTET_STRING", label);
  }
  move_to(seq, octets.data + octets.len);
  return octets;
}

void ov_snmp_parse_string_value(ov_snmp_seq_t& seq, ov_string_ptr& string, const char* label) {
  const ov_snmp_octets_t octets = ov_snmp_parse_string(seq, label);
  const std::string_view text = asn_text({octets.data, octets.len});
  if (string) {
    ov_string_assign(string.get(), text);
  } else {
    string = ov_string_make(text);
  }
}

void ov_snmp_parse_string_to_buf(ov_snmp_seq_t& seq, std::span<uint8_t> buffer, const char* label) {
  const ov_snmp_octets_t octets = ov_snmp_parse_string(seq, label);
  // With a buffer of 16 octets, a string of 20 loses its last 4, and a string of 4 leaves 12
  // octets of the buffer untouched. The caller isn't told the length, so one that needs an exact
  // size must use ov_snmp_parse_string.
  std::copy_n(octets.data, std::min(buffer.size(), octets.len), buffer.begin());
}

void ov_snmp_parse_oid(ov_snmp_seq_t& seq, ov_snmp_var_t& var, const char* label) {
  size_t remaining = seq.remaining;
  uint8_t type = 0;
  // Goes in as the capacity and comes back as the number of arcs. It is set anew each time because
  // a caller may reuse `var`, and the count of the previous OID would then limit this one.
  var.oid_len = var.oid.size();
  const uint8_t* next = asn_parse_objid(seq.cur, &remaining, &type, var.oid.data(), &var.oid_len);
  if (next == nullptr) {
    OV_THROW("%s: Cannot parse OID", label);
  }
  move_to(seq, next);
}

ov_string_ptr ov_snmp_oid_to_string(const ov_snmp_var_t& var) {
  return ov_snmp_arcs_text(std::span(var.oid).first(var.oid_len));
}

void ov_snmp_parse_var(ov_snmp_seq_t& list, ov_snmp_var_t& var, ov_snmp_warnings_t& warnings) {
  ov_snmp_seq_t binding = ov_snmp_parse_sequence(list, ASN_SEQUENCE, "VAR");
  ov_snmp_parse_oid(binding, var, "OID");
  // The tag must be noted before the value is read, since that moves the cursor past it. The 0 for
  // a missing value is only a placeholder: the next call throws.
  var.type = binding.remaining > 0 ? *binding.cur : 0;
  var.value = ov_snmp_parse_value(binding, OV_SNMP_RULES_V3, warnings);
  ov_snmp_parse_end(binding, "VAR");
}

void ov_snmp_parse_end(const ov_snmp_seq_t& seq, const char* label) {
  if (seq.remaining > 0) {
    OV_THROW("%s: %u octets of surplus data", label, static_cast<unsigned>(seq.remaining));
  }
}

ov_value_ptr ov_snmp_parse_value(ov_snmp_seq_t& binding, ov_snmp_version_rules_t rules,
                                 ov_snmp_warnings_t& warnings) {
  // Without this test the tag would be read from beyond the end of the binding.
  if (binding.remaining == 0) {
    OV_THROW("VAR: no value after the OID");
  }
  const uint8_t type = *binding.cur;
  const char* failure = value_failure(type);
  if (failure == nullptr) {  // refused by its tag alone
    // Such a tag runs through to the throw in version_own_value, so the empty content is never
    // looked at.
    return ov_snmp_value_of(type, {}, rules, warnings);
  }
  size_t length = binding.remaining;
  uint8_t tag = 0;
  const uint8_t* content = asn_parse_header(binding.cur, &length, &tag);
  if (content == nullptr) {
    OV_THROW("%s", failure);
  }
  // Decoding comes before moving, so a value that is refused leaves the cursor at its tag. A null
  // pointer is no refusal, and the cursor moves on.
  ov_value_ptr value = ov_snmp_value_of(type, {content, length}, rules, warnings);
  move_to(binding, content + length);
  return value;
}

ov_value_ptr ov_snmp_value_of(uint8_t type, asn_octets_t content, ov_snmp_version_rules_t rules,
                              ov_snmp_warnings_t& warnings) {
  switch (type) {
    case ASN_INTEGER:
      return integer_value(content, ASN_KIND_INTEGER32);
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIME_TICKS:
      return integer_value(content, ASN_KIND_UNSIGNED32);
    case ASN_OCTET_STRING:
      return ov_value_make_string(ov_string_make(asn_text(content)));
    case ASN_OID:
      return oid_value(content);
    case ASN_IP_ADDRESS:
      return ov_snmp_address_value(content);
    case ASN_OPAQUE:
      return ov_snmp_opaque_value(warnings);
    case ASN_NULL:
      // X.690 gives a NULL no content, so that octets there can only be a fault of the sender's.
      if (!content.empty()) {
        OV_THROW("%s", value_failure(ASN_NULL));
      }
      // A proper NULL goes on to the rules of its version.
      [[fallthrough]];
    default:
      return version_own_value(type, content, rules, warnings);
  }
}

ov_string_ptr ov_snmp_arcs_text(std::span<const uint32_t> arcs) {
  // With at most 11 characters for each arc the array cannot overflow, which is why the error code
  // of to_chars is not checked.
  std::array<char, ASN_MAX_OID_ARCS * MAX_ARC_TEXT> dotted;
  char* end = dotted.data();
  for (const uint32_t arc : arcs.first(std::min(arcs.size(), ASN_MAX_OID_ARCS))) {
    if (end != dotted.data()) {
      *end++ = '.';
    }
    end = std::to_chars(end, dotted.data() + dotted.size(), arc).ptr;
  }
  const auto length = static_cast<size_t>(end - dotted.data());
  ov_string_ptr text(ov_string_checked(ov_string_new_size(length + NAME_ROOM)));
  ov_string_add(text.get(), {dotted.data(), length});
  return text;
}

void ov_snmp_require_address_length(size_t length) {
  if (length != ADDRESS_LENGTH) {
    OV_THROW("invalid/unsupported address length %u", static_cast<unsigned>(length));
  }
}

ov_value_ptr ov_snmp_address_value(asn_octets_t content) {
  // Must come first, as the constructor below gets a bare pointer and cannot know how many octets
  // are behind it.
  ov_snmp_require_address_length(content.size());
  return ov_value_ptr(ov_value_new_ipaddress(OV_IP_V4, content.data()));
}

ov_value_ptr ov_snmp_opaque_value(ov_snmp_warnings_t& warnings) {
  // Counted here and not logged, so that a datagram with many such bindings doesn't fill the log.
  ++warnings.undecoded;
  return ov_value_make_string(ov_string_make(OV_SNMP_UNDECODED_TEXT));
}

void ov_snmp_log_warnings(const ov_snmp_warnings_t& warnings) {
  if (warnings.undecoded > 0) {
    OV_LOG_WARNING("%s (bindings: %u)", OV_SNMP_UNDECODED_TEXT, warnings.undecoded);
  }
}
