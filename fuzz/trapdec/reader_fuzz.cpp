// The trapdec reader. No mutation keeps a signature valid, so an input's first octet says how the
// rest of it becomes a datagram:
//
//   'a' to 'd'  a scoped PDU, which one of the four users encrypts and signs
//   'A' to 'D'  a message, which that user signs where it has SIGNATURE_MARK
//
// Any other input is the datagram as it is.

#include <cstring>

#include "fuzz/fuzz.h"
#include "modules/extension/trapdec/trapdec.h"
#include "tests/trapdec/messages.h"

namespace {

constexpr const char* MIB =
    "FUZZ-MIB DEFINITIONS ::= BEGIN\n"
    "internet OBJECT IDENTIFIER ::= { iso org(3) dod(6) 1 }\n"
    "example OBJECT IDENTIFIER ::= { internet 4 1 32473 }\n"
    "END\n";

constexpr size_t PDU_BUFFER_SIZE = 65000;

struct target_t {
  test_host_t host;
  const std::array<ov_snmp_user_t, 4> users = {make_user("a", OV_SNMP_AUTH_MD5, OV_SNMP_PRIV_DES),
                                               make_user("b", OV_SNMP_AUTH_MD5, OV_SNMP_PRIV_AES),
                                               make_user("c", OV_SNMP_AUTH_SHA1, OV_SNMP_PRIV_DES),
                                               make_user("d", OV_SNMP_AUTH_SHA1, OV_SNMP_PRIV_AES)};
  ov_module_t* input = host.plain_module(OV_MODULE_TYPE_INPUT);
  std::vector<uint8_t> pdu_buffer = std::vector<uint8_t>(PDU_BUFFER_SIZE);

  target_t() {
    host.write_file("mibs/fuzz.txt", MIB);
    std::string directives = "mibdir " + (host.directory() / "mibs").string() + "\n";
    for (const ov_snmp_user_t& user : users) {
      directives += user_section(user);
    }
    host.configure(ov_trapdec_module, directives, "snmp");
    host.configure_globals("LogLevel debug");
    ov_module_data_set(input, "pdu_buffer", pdu_buffer.data(), nullptr);
  }
};

std::string make_datagram(const target_t& target, std::string_view bytes) {
  for (size_t i = 0; i < target.users.size() && !bytes.empty(); ++i) {
    if (bytes[0] == static_cast<char>('a' + i)) {
      return encode_v3({target.users[i], std::string(bytes.substr(1))});
    }
    if (bytes[0] == static_cast<char>('A' + i)) {
      return sign_v3(std::string(bytes.substr(1)), target.users[i]);
    }
  }
  return std::string(bytes);
}

// The log, and then the record's text.
std::vector<std::string> decode(target_t& target, const std::string& datagram, uint8_t leftover) {
  test_host_t& host = target.host;
  host.clear_log();
  std::memset(target.pdu_buffer.data(), leftover, PDU_BUFFER_SIZE);
  const ov_record_ptr record = host.read_datagram(target.input, "snmp", datagram);
  const size_t rejections =
      host.logged("couldn't process invalid SNMP packet") + host.logged(" PDU type: ");
  FUZZ_REQUIRE((record ? 1 : 0) + rejections == (datagram.empty() ? 0 : 1));
  std::vector<std::string> result = host.log();
  result.emplace_back(record ? record->raw_event->buf : "");
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static target_t target;
  const std::string datagram = make_datagram(target, fuzz_bytes(data, size));
  // No sanitizer sees a read past the PDU that stays inside its buffer, but the outcome would
  // depend on what was left there.
  FUZZ_REQUIRE(decode(target, datagram, ASN_NULL) == decode(target, datagram, UINT8_MAX));
  return 0;
}
