#include "common/net/http/random.h"

#include <string_view>

#include "common/support/error.h"

// After APR, whose platform headers define names that OpenSSL takes back.
#include <openssl/err.h>
#include <openssl/rand.h>

namespace {

constexpr std::string_view ALPHABET =
    "1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Bytes from here up would favour the start of the alphabet.
constexpr size_t UNBIASED_LIMIT = 256 - 256 % ALPHABET.size();

}  // namespace

size_t ov_http_random_string(char* buf, size_t len) {
  size_t written = 0;
  while (written < len) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
      ERR_clear_error();  // or the next TLS call would take the failure for its own
      OV_THROW("couldn't generate random bytes");
    }
    for (const unsigned char byte : bytes) {
      if (byte < UNBIASED_LIMIT && written < len) {
        buf[written++] = ALPHABET[byte % ALPHABET.size()];
      }
    }
  }
  return len;
}
