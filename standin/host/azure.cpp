#include "host/azure.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>

#include "common/support/ascii.h"
#include "common/support/clock.h"
#include "common/support/scope.h"
#include "common/support/string.h"
#include "standin/host/internal.h"

namespace {

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// OpenSSL's decoder takes blanks, and padding anywhere, so the form is checked here.
std::vector<uint8_t> decode_key(std::string_view text) {
  std::string_view padding = text;
  ov_take_while(padding, [](char c) { return ov_is_alnum(c) || c == '+' || c == '/'; });
  if (text.empty() || text.size() % 4 != 0 || !std::string_view("==").starts_with(padding)) {
    OV_THROW("the shared key is not valid Base64");
  }
  std::vector<uint8_t> key(text.size() / 4 * 3);
  EVP_DecodeBlock(key.data(), bytes_of(text), static_cast<int>(text.size()));
  key.resize(key.size() - padding.size());
  return key;
}

std::string sign(std::string_view shared_key, std::string_view message) {
  std::vector<uint8_t> key = decode_key(shared_key);
  const ov_on_exit_t wipe([&key] { OPENSSL_cleanse(key.data(), key.size()); });
  uint8_t mac[SHA256_DIGEST_LENGTH];
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes_of(message),
           message.size(), mac, nullptr) == nullptr) {
    OV_THROW("couldn't compute the request's signature");
  }
  uint8_t base64[2 * sizeof mac];
  return {base64, base64 + EVP_EncodeBlock(base64, mac, sizeof mac)};
}

}  // namespace

size_t ov_azure_auth_get_x_ms_date(char* buffer, size_t size) {
  if (size < APR_RFC822_DATE_LEN || apr_rfc822_date(buffer, ov_now()) != APR_SUCCESS) {
    return 0;
  }
  return std::strlen(buffer);
}

ov_string_t* ov_azure_generate_sentinel_key(const char* workspace_id, const char* shared_key,
                                            uint64_t content_length, const char* date) {
  return ov_at_border([&] {
    const std::string message = "POST\n" + std::to_string(content_length) +
                                "\napplication/json\nx-ms-date:" + date + "\n/api/logs";
    return ov_string_make(std::string("SharedKey ") + workspace_id + ":" +
                          sign(shared_key, message))
        .release();
  });
}
