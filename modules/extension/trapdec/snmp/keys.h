// The keys of SNMPv3 users (RFC 3414, A.2), and the HMAC that is made with them.
//
// Every function throws for a protocol that it doesn't know, and when OpenSSL refuses the digest.
#pragma once

#include <array>
#include <string_view>

#include "modules/extension/trapdec/ber/number.h"

enum ov_snmp_auth_proto_t : uint32_t {
  OV_SNMP_AUTH_MD5 = 0,
  OV_SNMP_AUTH_SHA1 = 1,
};

// A digest that is wiped when it is destroyed: 16 octets with MD5, 20 with SHA-1.
struct ov_snmp_key_t {
  std::array<uint8_t, 20> data{};
  uint32_t len = 0;  // 0: there is no key

  ~ov_snmp_key_t();
  asn_octets_t octets() const { return {data.data(), len}; }
};

// The first half of making a key, which digests a mebibyte but depends on the password alone. An
// empty password gives no key.
ov_snmp_key_t ov_snmp_key_from_password(ov_snmp_auth_proto_t proto, std::string_view password);

// The second half, which is cheap: binds that key to one engine. Gives no key when there is none to
// bind, and for an engine ID of more than twice the key's length.
ov_snmp_key_t ov_snmp_key_localize(ov_snmp_auth_proto_t proto, const ov_snmp_key_t& key,
                                   asn_octets_t engine_id);

// Both halves at once.
ov_snmp_key_t password_to_key_md5(std::string_view password, asn_octets_t engine_id);
ov_snmp_key_t password_to_key_sha1(std::string_view password, asn_octets_t engine_id);

ov_snmp_key_t ov_snmp_hmac(ov_snmp_auth_proto_t proto, const ov_snmp_key_t& key,
                           asn_octets_t message);
