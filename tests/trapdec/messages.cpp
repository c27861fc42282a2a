#define OPENSSL_SUPPRESS_DEPRECATED

#include "tests/trapdec/messages.h"

#include <openssl/aes.h>
#include <openssl/des.h>

#include "common/support/ascii.h"
#include "tests/fixture/test_host.h"

namespace {

constexpr int32_t ENGINE_BOOTS = 0x0102;
constexpr int32_t ENGINE_TIME = 0x03040506;

std::string auth_password(const char* name) { return std::string("sign as ") + name; }
std::string priv_password(const char* name) { return std::string("hide as ") + name; }

uint8_t* writable(std::string& bytes) { return reinterpret_cast<uint8_t*>(bytes.data()); }

std::string encrypt_scoped_pdu(const v3_message_t& message) {
  const ov_snmp_user_t& user = message.user;
  const ov_snmp_key_t key =
      ov_snmp_key_localize(user.auth_proto, user.priv_key, octets_of(message.engine_id));
  std::string text = message.scoped;
  std::string salt = message.salt;
  salt.resize(8);
  if (user.priv_proto == OV_SNMP_PRIV_DES) {
    DES_cblock des_key;
    DES_cblock iv;
    for (size_t i = 0; i < 8; ++i) {
      des_key[i] = key.data[i];
      iv[i] = static_cast<uint8_t>(key.data[8 + i] ^ salt[i]);
    }
    DES_key_schedule schedule;
    DES_set_key_unchecked(&des_key, &schedule);
    text.resize((text.size() + 7) / 8 * 8, '\xee');
    DES_ncbc_encrypt(writable(text), writable(text), static_cast<long>(text.size()), &schedule, &iv,
                     DES_ENCRYPT);
  } else {
    std::string iv = from_hex("00000102 03040506") + salt;
    AES_KEY schedule;
    AES_set_encrypt_key(key.data.data(), 128, &schedule);
    int position = 0;
    AES_cfb128_encrypt(writable(text), writable(text), text.size(), &schedule, writable(iv),
                       &position, AES_ENCRYPT);
  }
  return text.substr(0, text.size() - message.ciphertext_cut);
}

}  // namespace

std::string ber(uint8_t tag, std::string_view content) {
  std::string length;
  for (size_t rest = content.size(); rest > 0 || length.empty(); rest >>= 8) {
    length = static_cast<char>(rest) + length;
  }
  if (content.size() >= 0x80) {
    length = static_cast<char>(0x80 + length.size()) + length;
  }
  return static_cast<char>(tag) + length + std::string(content);
}

std::string ber_integer(int32_t number) {
  uint8_t buffer[6];
  size_t room = sizeof buffer;
  return {buffer, asn_build_int(buffer, &room, ASN_INTEGER, &number, sizeof number)};
}

std::string ber_oid(std::string_view dotted) {
  std::vector<uint32_t> arcs;
  do {
    arcs.push_back(ov_parse_number<uint32_t>(ov_take_while(dotted, ov_is_digit)).value());
  } while (ov_take_prefix(dotted, "."));
  uint8_t buffer[1024];
  size_t room = sizeof buffer;
  return {buffer, asn_build_objid(buffer, &room, ASN_OID, arcs.data(), arcs.size())};
}

std::string binding(std::string_view oid, std::string_view value) {
  return ber(ASN_SEQUENCE, ber_oid(oid) + std::string(value));
}

std::string trap_v2_pdu(std::string_view bindings) {
  return trap_v2_pdu_ending(ber(ASN_SEQUENCE, bindings));
}

std::string trap_v2_pdu_ending(std::string_view list) {
  return ber(ASN_TRAP_V2_PDU,
             ber_integer(77) + ber_integer(0) + ber_integer(0) + std::string(list));
}

std::string scoped_pdu(std::string_view pdu) {
  return ber(ASN_SEQUENCE,
             ber(ASN_OCTET_STRING, ENGINE_ID) + ber(ASN_OCTET_STRING, "") + std::string(pdu));
}

std::string community_message(int32_t version, std::string_view pdu) {
  return ber(ASN_SEQUENCE,
             ber_integer(version) + ber(ASN_OCTET_STRING, "public") + std::string(pdu));
}

namespace {

std::string trap_v1_pdu(std::string_view list, int32_t generic) {
  return ber(ASN_TRAP_V1_PDU, ber_oid("1.3.6.1.4.1.32473") + from_hex("40 04 c0000207") +
                                  ber_integer(generic) + ber_integer(17) + from_hex("43 02 012c") +
                                  std::string(list));
}

}  // namespace

std::string trap_v1(std::string_view bindings, int32_t generic) {
  return community_message(0, trap_v1_pdu(ber(ASN_SEQUENCE, bindings), generic));
}

std::string trap_v1_ending(std::string_view list) {
  return community_message(0, trap_v1_pdu(list, 6));
}

std::string trap_v2c(std::string_view bindings) {
  return community_message(1, trap_v2_pdu(bindings));
}

ov_snmp_user_t make_user(const char* name, ov_snmp_auth_proto_t auth, ov_snmp_priv_proto_t priv) {
  return {.name = name,
          .auth_key = ov_snmp_key_from_password(auth, auth_password(name)),
          .priv_key = ov_snmp_key_from_password(auth, priv_password(name)),
          .auth_proto = auth,
          .priv_proto = priv};
}

std::string user_section(const ov_snmp_user_t& user) {
  return std::string("<User ") + user.name + ">\nAuthPasswd '" + auth_password(user.name) +
         "'\nEncryptPasswd '" + priv_password(user.name) + "'\n" +
         (user.auth_proto == OV_SNMP_AUTH_SHA1 ? "AuthProto SHA1\n" : "") +
         (user.priv_proto == OV_SNMP_PRIV_AES ? "EncryptProto Aes\n" : "") + "</User>\n";
}

std::string encode_v3(const v3_message_t& message) {
  const int level = message.flags.empty() ? 0 : message.flags[0] & 3;
  const auto string = [](std::string_view content) { return ber(ASN_OCTET_STRING, content); };
  const std::string header = ber_integer(1) + ber_integer(65507) + string(message.flags) +
                             ber_integer(3) + message.header_surplus;
  const std::string usm = string(message.engine_id) + ber_integer(ENGINE_BOOTS) +
                          ber_integer(ENGINE_TIME) + string(message.user.name) +
                          string(level != 0 ? message.auth_params : "") +
                          string(level == 3 ? message.salt : "") + message.usm_surplus;
  const std::string data = level == 3 ? string(encrypt_scoped_pdu(message)) : message.scoped;
  return sign_v3(ber(ASN_SEQUENCE, ber_integer(3) + ber(ASN_SEQUENCE, header) +
                                       string(ber(ASN_SEQUENCE, usm) + message.security_surplus) +
                                       data + message.message_surplus),
                 message.user, message.engine_id);
}

std::string sign_v3(std::string message, const ov_snmp_user_t& user, std::string_view engine_id) {
  const size_t place = message.find(SIGNATURE_MARK);
  if (place != std::string::npos) {
    std::fill_n(writable(message) + place, SIGNATURE_MARK.size(), 0);
    const ov_snmp_key_t key =
        ov_snmp_key_localize(user.auth_proto, user.auth_key, octets_of(engine_id));
    const ov_snmp_key_t hmac = ov_snmp_hmac(user.auth_proto, key, octets_of(message));
    std::copy_n(hmac.data.begin(), SIGNATURE_MARK.size(), writable(message) + place);
  }
  return message;
}
