// The classes of bytes that HTTP's syntax tells apart, looked up in one table, so that checking a
// byte costs one load whatever the rule.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

enum ov_http_char_class_t : uint8_t {
  OV_HTTP_TOKEN = 1,  // a letter, a digit or one of !#$%&'*+-.^_`|~: the bytes of a name
  // A blank, a visible byte or one from 0x80 up: the bytes of a header's value. Every other
  // control byte could end a line or a field for some reader and not for others.
  OV_HTTP_FIELD = 2,
};

constexpr std::array<uint8_t, 256> ov_http_char_classes = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool is_visible = c > ' ' && c != 0x7f;
    const bool is_field = is_visible || c == ' ' || c == '\t';
    const bool is_token =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c < 0x80 &&
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos);
    classes[static_cast<size_t>(c)] =
        static_cast<uint8_t>((is_token ? OV_HTTP_TOKEN : 0) | (is_field ? OV_HTTP_FIELD : 0));
  }
  return classes;
}();

constexpr bool ov_http_char_is(char c, ov_http_char_class_t char_class) {
  return (ov_http_char_classes[static_cast<uint8_t>(c)] & char_class) != 0;
}

constexpr bool ov_http_is_token_byte(char c) { return ov_http_char_is(c, OV_HTTP_TOKEN); }
constexpr bool ov_http_is_field_byte(char c) { return ov_http_char_is(c, OV_HTTP_FIELD); }

// The offset of the first byte of `text` outside the class, or the size of `text`.
constexpr size_t ov_http_span_of(std::string_view text, ov_http_char_class_t char_class) {
  size_t at = 0;
  while (at < text.size() && ov_http_char_is(text[at], char_class)) {
    ++at;
  }
  return at;
}

constexpr bool ov_http_is_token(std::string_view text) {
  return !text.empty() && ov_http_span_of(text, OV_HTTP_TOKEN) == text.size();
}
