// Builds SNMP messages, sound or not, for tests, the fuzz target and the benchmark.
#pragma once

#include <string>
#include <string_view>

#include "modules/extension/trapdec/snmp/usm.h"

inline asn_octets_t octets_of(std::string_view bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// Elements, with the shortest length field.
std::string ber(uint8_t tag, std::string_view content);
std::string ber_integer(int32_t number);
std::string ber_oid(std::string_view dotted);
std::string binding(std::string_view oid, std::string_view value);

// With the request ID 77.
std::string trap_v2_pdu(std::string_view bindings);
// The same, with the variable-bindings element, and whatever follows it in the PDU, as given.
std::string trap_v2_pdu_ending(std::string_view list);
std::string scoped_pdu(std::string_view pdu);

// With the community "public".
std::string community_message(int32_t version, std::string_view pdu);
// Specific trap 17 of 1.3.6.1.4.1.32473, from 192.0.2.7 after 300 ticks.
std::string trap_v1(std::string_view bindings, int32_t generic = 6);
std::string trap_v1_ending(std::string_view list);
std::string trap_v2c(std::string_view bindings);

// A sender with both passwords, and the `User` section that accepts its messages.
ov_snmp_user_t make_user(const char* name, ov_snmp_auth_proto_t auth, ov_snmp_priv_proto_t priv);
std::string user_section(const ov_snmp_user_t& user);

constexpr std::string_view ENGINE_ID = "\x80\x01\x7e\xd9\x04test";
// Stands where sign_v3 is to put a signature.
constexpr std::string_view SIGNATURE_MARK = "<signature!>";

struct v3_message_t {
  ov_snmp_user_t user;
  std::string scoped;
  std::string flags = "\x03";  // say whether the message is signed and encrypted
  std::string engine_id{ENGINE_ID};
  std::string auth_params{SIGNATURE_MARK};
  std::string salt = "saltsalt";
  size_t ciphertext_cut = 0;  // octets taken off its end
  // Octets put at the end of the content of msgGlobalData, UsmSecurityParameters, the OCTET STRING
  // around it, and the SNMPv3Message.
  std::string header_surplus = "";
  std::string usm_surplus = "";
  std::string security_surplus = "";
  std::string message_surplus = "";
};
std::string encode_v3(const v3_message_t& message);

// Signs a message that holds SIGNATURE_MARK; any other is given back as it is.
std::string sign_v3(std::string message, const ov_snmp_user_t& user,
                    std::string_view engine_id = ENGINE_ID);
