#pragma once

#include <cstdint>
#include <string_view>

// The length of the well-formed multi-byte UTF-8 sequence that starts the non-empty `text`, or 0.
// Overlong forms, surrogates and code points beyond U+10FFFF are not well-formed.
constexpr size_t ov_utf8_sequence_length(std::string_view text) {
  const auto lead = static_cast<uint8_t>(text[0]);
  const size_t length = lead >= 0xf0 ? 4 : (lead >= 0xe0 ? 3 : 2);
  if (lead < 0xc0 || lead > 0xf7 || text.size() < length) {
    return 0;
  }
  uint32_t code = lead & (0x7fU >> length);
  for (const char c : text.substr(1, length - 1)) {
    if ((c & 0xc0) != 0x80) {
      return 0;
    }
    code = code << 6 | (c & 0x3f);
  }
  constexpr uint32_t SMALLEST_CODE[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  return code >= SMALLEST_CODE[length] && code <= 0x10ffff && !surrogate ? length : 0;
}
