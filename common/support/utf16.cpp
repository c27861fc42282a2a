#include "common/support/utf16.h"

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t ESCAPED_BYTES = 0xDC00;  // plus the byte, which is 0x80 or more

bool is_high(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool is_surrogate(char32_t unit) { return is_high(unit) || is_low(unit); }

void append_utf8(std::string& text, char32_t code) {
  const auto byte = [&](char32_t bits) { text += static_cast<char>(bits); };
  if (code < 0x80) {
    byte(code);
  } else if (code < 0x800) {
    byte(0xC0 | code >> 6);
    byte(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    byte(0xE0 | code >> 12);
    byte(0x80 | (code >> 6 & 0x3F));
    byte(0x80 | (code & 0x3F));
  } else {
    byte(0xF0 | code >> 18);
    byte(0x80 | (code >> 12 & 0x3F));
    byte(0x80 | (code >> 6 & 0x3F));
    byte(0x80 | (code & 0x3F));
  }
}

void append_utf16(std::u16string& text, char32_t code) {
  if (code >= 0x10000) {
    text += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
    text += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
  } else {
    text += static_cast<char16_t>(code);
  }
}

// The code at `i`, where a surrogate and its partner make one; `i` is left at the last unit of it.
char32_t code_at(std::u16string_view text, size_t& i) {
  const char32_t unit = text[i];
  if (is_high(unit) && i + 1 < text.size() && is_low(text[i + 1])) {
    return 0x10000 + ((unit - 0xD800) << 10 | (text[++i] - 0xDC00));
  }
  return unit;
}

struct sequence_t {
  char32_t code = 0;
  size_t length = 0;  // 0: no sequence starts here
};

// The sequence at the start of the non-empty `text`, in the shortest form of a number up to
// U+10FFFF. Encoded surrogates are taken here; callers that refuse them look at the code.
sequence_t decode_utf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    return {.code = lead, .length = 1};
  }
  // Below 0xC2 a byte is a continuation or begins an overlong form; above 0xF4 it begins a number
  // beyond U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) {
    return {};
  }
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (text.size() < length) {
    return {};
  }
  char32_t code = lead & (0x7FU >> length);
  for (const char each : text.substr(1, length - 1)) {
    if ((static_cast<unsigned char>(each) & 0xC0) != 0x80) {
      return {};
    }
    code = code << 6 | (static_cast<unsigned char>(each) & 0x3F);
  }
  constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < SMALLEST[length] || code > 0x10FFFF) {
    return {};
  }
  return {.code = code, .length = length};
}

}  // namespace

std::string ov_utf8_of(std::u16string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    append_utf8(utf8, code_at(text, i));
  }
  return utf8;
}

std::u16string ov_utf16_of(std::string_view text) {
  std::u16string utf16;
  utf16.reserve(text.size());
  while (!text.empty()) {
    const sequence_t sequence = decode_utf8(text);
    append_utf16(utf16, sequence.length != 0 ? sequence.code : REPLACEMENT);
    text.remove_prefix(sequence.length != 0 ? sequence.length : 1);
  }
  return utf16;
}

std::u16string ov_utf16_of_bytes(std::string_view bytes) {
  std::u16string utf16;
  utf16.reserve(bytes.size());
  while (!bytes.empty()) {
    const sequence_t sequence = decode_utf8(bytes);
    if (sequence.length == 0 || is_surrogate(sequence.code)) {
      utf16 += static_cast<char16_t>(ESCAPED_BYTES + static_cast<unsigned char>(bytes[0]));
      bytes.remove_prefix(1);
    } else {
      append_utf16(utf16, sequence.code);
      bytes.remove_prefix(sequence.length);
    }
  }
  return utf16;
}

std::optional<std::string> ov_bytes_of(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t code = code_at(text, i);
    if (code >= ESCAPED_BYTES + 0x80 && code <= ESCAPED_BYTES + 0xFF) {
      bytes += static_cast<char>(code - ESCAPED_BYTES);
    } else if (is_surrogate(code)) {
      return std::nullopt;
    } else {
      append_utf8(bytes, code);
    }
  }
  return bytes;
}
