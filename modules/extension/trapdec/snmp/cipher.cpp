// OpenSSL 3 offers single DES through EVP only with a provider that the host may not have loaded,
// so this file uses the low-level calls.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "modules/extension/trapdec/snmp/cipher.h"

#include <openssl/des.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>

#include "common/support/handles.h"
#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// Freeing a context wipes it.
using cipher_ptr = ov_handle_t<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

bool decrypt_des(const uint8_t* key, const uint8_t* iv, asn_octets_t ciphertext,
                 uint8_t* plaintext) {
  // CBC works on whole blocks: 20 octets would be two blocks and 4 octets over, and are refused
  // before anything is written.
  if (ciphertext.size() % OV_SNMP_DES_BLOCK_SIZE != 0) {
    return false;
  }
  // One structure holds all the secrets, so that a single wipe covers the key, the IV and the
  // schedule derived from the key.
  struct {
    DES_cblock key;
    DES_cblock iv;
    DES_key_schedule schedule;
  } secrets;
  std::copy_n(key, sizeof secrets.key, secrets.key);
  std::copy_n(iv, sizeof secrets.iv, secrets.iv);
  // The key is part of a digest, so its parity bits are arbitrary.
  DES_set_key_unchecked(&secrets.key, &secrets.schedule);
  DES_cbc_encrypt(ciphertext.data(), plaintext, static_cast<long>(ciphertext.size()),
                  &secrets.schedule, &secrets.iv, DES_DECRYPT);
  // A plain memset could be dropped by the compiler, as nothing reads the structure afterwards.
  OPENSSL_cleanse(&secrets, sizeof secrets);
  return true;
}

bool decrypt_aes(const uint8_t* key, const uint8_t* iv, asn_octets_t ciphertext,
                 uint8_t* plaintext) {
  const cipher_ptr cipher(EVP_CIPHER_CTX_new());
  int written = 0;
  // CFB makes a stream cipher of AES: the plaintext is as long as the ciphertext, whatever its
  // length, and no partial block is held back. So there is no final call, and `written` is not
  // needed.
  if (cipher && EVP_DecryptInit_ex(cipher.get(), EVP_aes_128_cfb128(), nullptr, key, iv) == 1 &&
      EVP_DecryptUpdate(cipher.get(), plaintext, &written, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) == 1) {
    return true;
  }
  // Errors left in this thread's queue could be mistaken for those of a later OpenSSL call.
  ERR_clear_error();
  return false;
}

}  // namespace

bool decrypt_pdu(ov_snmp_priv_proto_t proto, const uint8_t* key, size_t key_len, const uint8_t* iv,
                 size_t iv_len, const uint8_t* ciphertext, size_t ctlen, uint8_t* plaintext,
                 size_t* ptlen) {
  OV_ASSERT(key != NULL);
  OV_ASSERT(iv != NULL);
  OV_ASSERT(plaintext != NULL);
  OV_ASSERT(ciphertext != NULL);
  OV_ASSERT(ptlen != NULL);
  OV_ASSERT(*ptlen > 0);
  if (ctlen == 0 || ctlen > *ptlen) {
    return false;
  }
  // Testing the shorter of the two covers both. A key of 16 octets with an IV of 8 gives 8, which
  // is enough for DES but not for AES.
  const size_t supplied = std::min(key_len, iv_len);
  bool done = false;
  if (proto == OV_SNMP_PRIV_DES && supplied >= OV_SNMP_DES_BLOCK_SIZE) {
    done = decrypt_des(key, iv, {ciphertext, ctlen}, plaintext);
  } else if (proto == OV_SNMP_PRIV_AES && supplied >= OV_SNMP_AES_BLOCK_SIZE) {
    done = decrypt_aes(key, iv, {ciphertext, ctlen}, plaintext);
  }
  // After a failure `*ptlen` still holds the capacity.
  if (done) {
    *ptlen = ctlen;
  }
  return done;
}
