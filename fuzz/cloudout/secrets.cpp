// Whatever a page holds, what is logged of it holds no secret that a reader of JSON could read out
// of it, nor, for a cut page, the first part of one at its end; and a page without a secret or an
// escape is logged as it came.

#include "fuzz/fuzz.h"
#include "modules/output/cloudout/cloudout.h"

namespace {

// Base64, as the key and the signature are; the short one is met more often.
constexpr std::string_view SECRETS[] = {"Zm9v/+8=", "QQ=="};

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// As a JSON reader takes escapes; anything else stays as it is.
std::string unescape(std::string_view text) {
  std::string plain;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\' || at + 1 == text.size()) {
      plain += text[at];
    } else if (text[at + 1] == '\\' || text[at + 1] == '/') {
      plain += text[++at];
    } else if (text[at + 1] == 'u' && at + 6 <= text.size()) {
      int code = 0;
      for (size_t digit = at + 2; digit < at + 6 && code >= 0; ++digit) {
        code = hex_value(text[digit]) < 0 ? -1 : code * 16 + hex_value(text[digit]);
      }
      plain += code >= 0 && code < 0x80 ? static_cast<char>(code) : '?';
      at += code >= 0 ? 5 : 0;
    } else {
      plain += text[at];
    }
  }
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool is_cut = (data[0] & 1) != 0;
  const std::string_view secret = SECRETS[(data[0] >> 1) & 1];
  const std::string_view text = fuzz_bytes(data + 1, size - 1);
  const std::string logged = cloudout_hide_secret(text, secret, is_cut);

  const std::string plain = unescape(logged);
  FUZZ_REQUIRE(plain.find(secret) == std::string::npos);
  for (size_t length = 1; is_cut && length < secret.size(); ++length) {
    FUZZ_REQUIRE(!plain.ends_with(secret.substr(0, length)));
  }
  if (text.find('\\') == std::string_view::npos && text.find(secret) == std::string_view::npos &&
      !is_cut) {
    FUZZ_REQUIRE(logged == text);
  }
  return 0;
}
