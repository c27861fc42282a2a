// Reads BER elements, one in hexadecimal on each line of standard input, and writes one line for
// each with what trapdec makes of it, for a test that compares that with another decoder. The line
// has three columns, separated by tabs:
//
//   codec  the codec's decoder for the element's tag
//   v2c    the value of the one binding of an SNMPv2c trap
//   v3     the same in an SNMPv3 trap
//
// Each column is the value as text (integers in decimal, octets in hexadecimal, OIDs as dotted
// numbers, `null`, `opaque` for the text that stands in for a value not decoded), or `!` when it
// is refused, or `-` when no decoder of the codec takes the tag.

#include <iostream>

#include "common/support/string.h"
#include "modules/extension/trapdec/trapdec.h"
#include "tests/fixture/test_host.h"
#include "tests/trapdec/messages.h"

namespace {

constexpr const char* REFUSED = "!";
constexpr std::string_view BINDING_NAME = "1.3.9";
constexpr std::string_view FIELD_NAME = "iso.3.9";

std::string hex_of(asn_octets_t octets) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t octet : octets) {
    text += DIGITS[octet >> 4];
    text += DIGITS[octet & 0xf];
  }
  return text;
}

std::string dotted(std::span<const uint32_t> arcs) {
  std::string text;
  for (const uint32_t arc : arcs) {
    text += (text.empty() ? "" : ".") + std::to_string(arc);
  }
  return text;
}

// The codec takes an element only when it consumes it whole.
std::string whole(const uint8_t* end, const std::string& element, size_t remaining,
                  const std::string& text) {
  return end != nullptr && remaining == 0 && end == octets_of(element).data() + element.size()
             ? text
             : REFUSED;
}

std::string by_codec(const std::string& element) {
  const uint8_t* data = octets_of(element).data();
  size_t remaining = element.size();
  uint8_t type = 0;
  switch (element.empty() ? 0 : data[0]) {
    case ASN_INTEGER: {
      int32_t value = 0;
      const uint8_t* end = asn_parse_int(data, &remaining, &type, &value, sizeof value);
      return whole(end, element, remaining, std::to_string(value));
    }
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIME_TICKS:
    case ASN_UINTEGER32: {
      uint32_t value = 0;
      const uint8_t* end = asn_parse_uint(data, &remaining, &type, &value, sizeof value);
      return whole(end, element, remaining, std::to_string(value));
    }
    case ASN_COUNTER64: {
      asn_uint64_t value{};
      const uint8_t* end = asn_parse_uint64(data, &remaining, &type, &value, sizeof value);
      return whole(end, element, remaining, std::to_string(uint64_t{value.high} << 32 | value.low));
    }
    case ASN_OID: {
      std::array<uint32_t, ASN_MAX_OID_ARCS> arcs{};
      size_t count = arcs.size();
      const uint8_t* end = asn_parse_objid(data, &remaining, &type, arcs.data(), &count);
      return whole(end, element, remaining, dotted(std::span(arcs).first(end ? count : 0)));
    }
    case ASN_OCTET_STRING:
    case ASN_IP_ADDRESS:
    case ASN_OPAQUE: {
      std::vector<uint8_t> buffer(element.size());
      size_t length = buffer.size();
      const uint8_t* end = asn_parse_string(data, &remaining, &type, buffer.data(), &length);
      return whole(end, element, remaining, hex_of(std::span(buffer).first(end ? length : 0)));
    }
    case ASN_NULL: {
      const uint8_t* end = asn_parse_null(data, &remaining, &type);
      return whole(end, element, remaining, "null");
    }
    default:
      return "-";
  }
}

// A named OID value as dotted numbers again: the tree of a trapdec without MIB files knows only
// the three roots.
std::string numbers_of(std::string_view name) {
  if (name.starts_with("OID.")) {
    return std::string(name.substr(4));
  }
  for (const auto& [root, number] :
       {std::pair{"joint-iso-ccitt", "2"}, {"ccitt", "0"}, {"iso", "1"}}) {
    if (name.starts_with(root)) {
      return number + std::string(name.substr(std::string_view(root).size()));
    }
  }
  return "?" + std::string(name);
}

std::string field_text(const ov_value_t* value) {
  if (value == nullptr || !value->defined) {
    return "null";
  }
  switch (value->type) {
    case OV_VALUE_TYPE_INTEGER:
      return std::to_string(value->integer);
    case OV_VALUE_TYPE_IPADDRESS:
      return hex_of(value->ipaddress);
    case OV_VALUE_TYPE_STRING: {
      const std::string_view text = ov_string_view(value->string);
      if (text == "ASN1 Opaque type not supported") {
        return "opaque";
      }
      return hex_of(octets_of(text));
    }
    default:
      return "?";
  }
}

struct oracle_t {
  test_host_t host;
  const ov_snmp_user_t user = make_user("u", OV_SNMP_AUTH_SHA1, OV_SNMP_PRIV_AES);
  ov_module_t* input = host.plain_module(OV_MODULE_TYPE_INPUT);

  oracle_t() { host.configure(ov_trapdec_module, user_section(user), "snmp"); }

  // An OID value is told from a string by the element's tag.
  std::string by_record(const std::string& datagram, bool oid) {
    host.clear_log();
    const ov_record_ptr record = host.read_datagram(input, "snmp", datagram);
    if (!record) {
      return REFUSED;
    }
    const ov_value_t* value = record_value(*record, FIELD_NAME);
    if (oid && value != nullptr && value->type == OV_VALUE_TYPE_STRING) {
      return numbers_of(ov_string_view(value->string));
    }
    return field_text(value);
  }

  std::string line(const std::string& element) {
    const bool oid = !element.empty() && element[0] == ASN_OID;
    const std::string bindings = binding(BINDING_NAME, element);
    const std::string v3 = encode_v3({user, scoped_pdu(trap_v2_pdu(bindings)), {'\0'}});
    return by_codec(element) + "\t" + by_record(trap_v2c(bindings), oid) + "\t" +
           by_record(v3, oid);
  }
};

}  // namespace

int main() {
  oracle_t oracle;
  for (std::string hex; std::getline(std::cin, hex);) {
    std::cout << oracle.line(from_hex(hex)) << "\n";
  }
  return 0;
}
