/*
 * Checks the signature of an SNMPv3 message and decrypts its content. Both functions begin by
 * binding a user's password-derived key to the engine ID that came with the message, and throw if
 * no usable key results. They share no state; the SNMPv3 reader authenticates first and decrypts
 * only what has passed.
 */
#include "modules/extension/trapdec/snmp/usm.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <functional>

#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/scope.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// HMAC-MD5-96 and HMAC-SHA-96.
constexpr size_t AUTH_PARAMS_SIZE = 12;
constexpr size_t SALT_SIZE = 8;

}  // namespace

void check_auth(asn_octets_t message, const ov_snmp_user_t& user, asn_octets_t auth_params,
                const ov_snmp_octets_t& engine_id) {
  const ov_snmp_key_t key =
      ov_snmp_key_localize(user.auth_proto, user.auth_key, {engine_id.data, engine_id.len});
  // The comparison below reads 12 octets from the field whatever its real size, so another size
  // has to be refused first.
  if (key.len == 0 || auth_params.size() != AUTH_PARAMS_SIZE) {
    OV_THROW("Auth failed");
  }
  const ov_snmp_key_t hmac = ov_snmp_hmac(user.auth_proto, key, message);
  dump_buffer("INCOMING HASH", auth_params);
  dump_buffer("CALCULATED HASH", hmac.octets());
  // Only the first 12 octets of the HMAC travel in the message. The comparison takes the same time
  // wherever the first difference lies.
  if (CRYPTO_memcmp(auth_params.data(), hmac.data.data(), AUTH_PARAMS_SIZE) != 0) {
    OV_THROW("Auth failed");
  }
}

void decrypt(const ov_snmp_seq_t* pdu_enc, const ov_snmp_user_t* user,
             const ov_snmp_octets_t* priv_params, const ov_snmp_octets_t& engine_id,
             uint32_t engine_boots, uint32_t engine_time, uint8_t* plaintext, size_t* ptlen) {
  OV_ASSERT(pdu_enc != NULL);
  OV_ASSERT(pdu_enc->data != NULL);
  OV_ASSERT(user != NULL);
  OV_ASSERT(user->name != NULL);
  OV_ASSERT(priv_params != NULL);
  OV_ASSERT(priv_params->data != NULL);
  const ov_snmp_key_t key =
      ov_snmp_key_localize(user->auth_proto, user->priv_key, {engine_id.data, engine_id.len});
  if (key.len == 0 || priv_params->len != SALT_SIZE) {
    OV_THROW("Decrypt error");
  }
  const asn_octets_t salt(priv_params->data, SALT_SIZE);

  std::array<uint8_t, OV_SNMP_AES_BLOCK_SIZE> block{};
  // Runs on the throwing paths too.
  const ov_on_exit_t wipe([&block] { OPENSSL_cleanse(block.data(), block.size()); });
  std::span<uint8_t> iv = block;
  if (user->priv_proto == OV_SNMP_PRIV_DES) {
    if (pdu_enc->len % OV_SNMP_DES_BLOCK_SIZE != 0) {
      OV_THROW("Length must be an integral multiple of 8 octets");
    }
    iv = iv.first(OV_SNMP_DES_BLOCK_SIZE);
    // The key's first 8 octets are for the cipher itself; the next 8 are XORed with the salt to
    // give the vector.
    const asn_octets_t pre_iv = key.octets().subspan(OV_SNMP_DES_BLOCK_SIZE);
    std::transform(salt.begin(), salt.end(), pre_iv.begin(), iv.begin(), std::bit_xor<uint8_t>());
  } else if (user->priv_proto == OV_SNMP_PRIV_AES) {
    // Widened before the shift, which would be undefined on 32 bits. Boots 2 and time 5 give
    // 0x0000000200000005, and the salt fills the other 8 octets.
    asn_store(iv.first(iv.size() - SALT_SIZE), uint64_t{engine_boots} << 32 | engine_time);
    std::copy(salt.begin(), salt.end(), iv.last(SALT_SIZE).begin());
  } else {
    OV_THROW("Unsupported encription protocol");
  }

  if (!decrypt_pdu(user->priv_proto, key.data.data(), key.len, iv.data(), iv.size(), pdu_enc->data,
                   pdu_enc->len, plaintext, ptlen)) {
    OV_THROW("Decrypt error");
  }
}
