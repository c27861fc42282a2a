// The ciphers of SNMPv3: DES-CBC (RFC 3414, 8) and AES-128-CFB (RFC 3826).
#pragma once

#include "modules/extension/trapdec/ber/number.h"

enum ov_snmp_priv_proto_t : uint32_t {
  OV_SNMP_PRIV_DES = 0,
  OV_SNMP_PRIV_AES = 1,
};

// For each cipher, this is also how much it uses of key and IV.
constexpr size_t OV_SNMP_DES_BLOCK_SIZE = 8;
constexpr size_t OV_SNMP_AES_BLOCK_SIZE = 16;

// `ptlen` is the capacity of `plaintext`, and then its length. False, with nothing written, for an
// unknown protocol, a short key or IV, and a ciphertext that is empty, does not fit, or ends inside
// a DES block.
bool decrypt_pdu(ov_snmp_priv_proto_t proto, const uint8_t* key, size_t key_len, const uint8_t* iv,
                 size_t iv_len, const uint8_t* ciphertext, size_t ctlen, uint8_t* plaintext,
                 size_t* ptlen);
