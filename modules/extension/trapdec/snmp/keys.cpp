/*
 * Makes the keys of SNMPv3 users from their passwords and computes HMACs with them, using OpenSSL.
 * password_to_key runs the two halves in order: ov_snmp_key_from_password digests the stretched
 * password, and ov_snmp_key_localize binds the result to an engine. Both halves go through
 * digest_begin, digest_add and digest_end, where require_success turns a refusal by OpenSSL into
 * an exception. A key of length 0 means that there is none, and it passes through the second half
 * unchanged.
 */
#include "modules/extension/trapdec/snmp/keys.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/support/error.h"
#include "common/support/handles.h"
#include "common/support/scope.h"

namespace {

// Must stay a multiple of the block size, as whole blocks are digested: 1048576 octets are 16384
// blocks of 64.
constexpr size_t STRETCHED_PASSWORD_SIZE = 1 << 20;
constexpr size_t STRETCH_BLOCK_SIZE = 64;

// Freeing a context wipes it.
using digest_ptr = ov_handle_t<EVP_MD_CTX, EVP_MD_CTX_free>;

const EVP_MD* algorithm_of(ov_snmp_auth_proto_t proto) {
  switch (proto) {
    case OV_SNMP_AUTH_MD5:
      return EVP_md5();
    case OV_SNMP_AUTH_SHA1:
      return EVP_sha1();
  }
  OV_THROW("Unknown auth type: %d", static_cast<int>(proto));
}

// A FIPS build of OpenSSL, for one, has no MD5.
void require_success(bool success) {
  if (!success) {
    ERR_clear_error();  // TLS code on this thread would take the errors for its own
    OV_THROW("OpenSSL couldn't compute the digest of the auth proto");
  }
}

digest_ptr digest_begin(ov_snmp_auth_proto_t proto) {
  digest_ptr digest(EVP_MD_CTX_new());
  require_success(digest && EVP_DigestInit_ex(digest.get(), algorithm_of(proto), nullptr) == 1);
  return digest;
}

void digest_add(const digest_ptr& digest, asn_octets_t octets) {
  require_success(EVP_DigestUpdate(digest.get(), octets.data(), octets.size()) == 1);
}

ov_snmp_key_t digest_end(const digest_ptr& digest) {
  ov_snmp_key_t key;
  // The call writes a whole digest, so the array must hold the longest one offered, the 20 octets
  // of SHA-1.
  require_success(EVP_DigestFinal_ex(digest.get(), key.data.data(), &key.len) == 1);
  return key;
}

ov_snmp_key_t password_to_key(ov_snmp_auth_proto_t proto, std::string_view password,
                              asn_octets_t engine_id) {
  return ov_snmp_key_localize(proto, ov_snmp_key_from_password(proto, password), engine_id);
}

}  // namespace

// Wipes the whole array and not just `len` octets, so that it doesn't depend on `len` being right.
ov_snmp_key_t::~ov_snmp_key_t() { OPENSSL_cleanse(data.data(), data.size()); }

ov_snmp_key_t ov_snmp_key_from_password(ov_snmp_auth_proto_t proto, std::string_view password) {
  if (password.empty()) {
    return {};
  }
  const digest_ptr digest = digest_begin(proto);
  std::array<uint8_t, STRETCH_BLOCK_SIZE> block;
  // The block holds the password in the clear. The guard wipes it also when digest_add throws.
  const ov_on_exit_t wipe([&block] { OPENSSL_cleanse(block.data(), block.size()); });
  for (size_t position = 0; position < STRETCHED_PASSWORD_SIZE;) {
    for (uint8_t& octet : block) {
      // The password repeats without a break across blocks: with 10 octets, position 10 takes the
      // first one again, and the second block starts at 64 % 10, the fifth.
      octet = password[position++ % password.size()];
    }
    digest_add(digest, block);
  }
  return digest_end(digest);
}

ov_snmp_key_t ov_snmp_key_localize(ov_snmp_auth_proto_t proto, const ov_snmp_key_t& key,
                                   asn_octets_t engine_id) {
  // The limit is 32 octets of engine ID with MD5 and 40 with SHA-1. Without the test for an absent
  // key, the digest of the engine ID alone would pass for a real key.
  if (key.len == 0 || engine_id.size() > 2 * key.len) {
    return {};
  }
  const digest_ptr digest = digest_begin(proto);
  // The key goes in on both sides of the engine ID. The other end digests the same order, so
  // changing it would make every signature differ.
  for (const asn_octets_t part : {key.octets(), engine_id, key.octets()}) {
    digest_add(digest, part);
  }
  return digest_end(digest);
}

ov_snmp_key_t password_to_key_md5(std::string_view password, asn_octets_t engine_id) {
  return password_to_key(OV_SNMP_AUTH_MD5, password, engine_id);
}

ov_snmp_key_t password_to_key_sha1(std::string_view password, asn_octets_t engine_id) {
  return password_to_key(OV_SNMP_AUTH_SHA1, password, engine_id);
}

ov_snmp_key_t ov_snmp_hmac(ov_snmp_auth_proto_t proto, const ov_snmp_key_t& key,
                           asn_octets_t message) {
  ov_snmp_key_t hmac;
  require_success(HMAC(algorithm_of(proto), key.data.data(), static_cast<int>(key.len),
                       message.data(), message.size(), hmac.data.data(), &hmac.len) != nullptr);
  return hmac;
}
