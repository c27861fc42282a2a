/*
 * Checks a text against strict JSON by recursive descent and records where each value lies. The
 * whole text must first pass as UTF-8; then take_value and take_items call each other, one level
 * deeper for each container. The take functions shorten the view they are given by what they
 * accept, and a value that fails ends the whole parse, so nothing is put back. The results are
 * views into the caller's text, which has to outlive them.
 */
#include "fuzz/cloudout/strict_json.h"

#include <cstdint>

#include "common/support/ascii.h"

namespace {

bool take_byte_in(std::string_view& text, int low, int high) {
  if (text.empty() || static_cast<uint8_t>(text[0]) < low || static_cast<uint8_t>(text[0]) > high) {
    return false;
  }
  text.remove_prefix(1);
  return true;
}

bool take_one_of(std::string_view& text, std::string_view characters) {
  return !text.empty() && characters.find(text[0]) != std::string_view::npos &&
         take_byte_in(text, 0, 0xff);
}

// By the table of well-formed byte sequences in RFC 3629.
bool is_utf8(std::string_view text) {
  struct form_t {
    int lead_low, lead_high, second_low, second_high, more;
  };
  // The first form whose lead fits decides, so 0xED has to come before the range 0xE1 to 0xEF that
  // also covers it. Its second byte ends at 0x9F, which refuses surrogates: ED A0 80 would be
  // U+D800.
  constexpr form_t FORMS[] = {{0xc2, 0xdf, 0x80, 0xbf, 0}, {0xe0, 0xe0, 0xa0, 0xbf, 1},
                              {0xed, 0xed, 0x80, 0x9f, 1}, {0xe1, 0xef, 0x80, 0xbf, 1},
                              {0xf0, 0xf0, 0x90, 0xbf, 2}, {0xf1, 0xf3, 0x80, 0xbf, 2},
                              {0xf4, 0xf4, 0x80, 0x8f, 2}};
  while (!text.empty()) {
    bool valid = take_byte_in(text, 0, 0x7f);
    for (const form_t& form : FORMS) {
      if (!valid && take_byte_in(text, form.lead_low, form.lead_high)) {
        valid = take_byte_in(text, form.second_low, form.second_high);
        for (int i = 0; i < form.more; ++i) {
          valid = valid && take_byte_in(text, 0x80, 0xbf);
        }
        break;
      }
    }
    if (!valid) {
      return false;
    }
  }
  return true;
}

// The readers take no control character in a comment either, but the blanks.
bool take_comment(std::string_view& text, std::string_view start, std::string_view end) {
  const size_t at = text.starts_with(start) ? text.find(end, start.size()) : std::string_view::npos;
  if (at == std::string_view::npos) {
    return false;
  }
  for (const char c : text.substr(0, at)) {
    if (static_cast<uint8_t>(c) < ' ' && c != '\t' && c != '\n' && c != '\r') {
      return false;
    }
  }
  text.remove_prefix(at + end.size());
  return true;
}

// Set for each parse; the fuzz targets run one at a time.
struct {
  bool comments;
} options;

void skip_blanks(std::string_view& text) {
  while (take_one_of(text, " \t\r\n") ||
         (options.comments && (take_comment(text, "//", "\n") || take_comment(text, "/*", "*/")))) {
  }
}

bool take_token(std::string_view& text, std::string_view token) {
  skip_blanks(text);
  return ov_take_prefix(text, token);
}

bool take_digits(std::string_view& text) { return !ov_take_while(text, ov_is_digit).empty(); }

bool take_number(std::string_view& text) {
  ov_take_prefix(text, "-");
  // A leading zero stands alone: of 01 the 1 is left over, which no caller accepts.
  if (!(ov_take_prefix(text, "0") || take_digits(text)) ||
      (ov_take_prefix(text, ".") && !take_digits(text))) {
    return false;
  }
  if (!take_one_of(text, "eE")) {
    return true;
  }
  take_one_of(text, "+-");
  return take_digits(text);
}

bool take_escape(std::string_view& text) {
  bool valid = ov_take_prefix(text, "u");
  for (int i = 0; valid && i < 4; ++i) {
    if (!take_one_of(text, "0123456789abcdefABCDEF")) {
      return false;
    }
  }
  return valid || take_one_of(text, "\"\\/bfnrt");
}

bool take_rest_of_string(std::string_view& text) {
  // The opening quote is already gone. Bytes from 0x80 up pass unexamined because is_utf8 has seen
  // them; at the end of the text no branch takes anything, which refuses an unclosed string.
  while (!ov_take_prefix(text, "\"")) {
    if (!(ov_take_prefix(text, "\\") ? take_escape(text) : take_byte_in(text, ' ', 0xff))) {
      return false;
    }
  }
  return true;
}

bool take_value(std::string_view& text, int levels, strict_json_t& value);

bool take_items(std::string_view& text, std::string_view end, int levels, strict_json_t& value) {
  // With no level left even an empty container is refused: a depth of 1 takes [] but not [[]].
  if (levels == 0 || take_token(text, end)) {
    return levels > 0;
  }
  const auto take_item = [&] { return take_value(text, levels - 1, value.items.emplace_back()); };
  do {
    // A name is read as a value of any kind and then has to be a string, so {"a":1} leaves the two
    // items "a" and 1.
    if (end == "}" &&
        !(take_item() && value.items.back().text[0] == '"' && take_token(text, ":"))) {
      return false;
    }
    if (!take_item()) {
      return false;
    }
  } while (take_token(text, ","));
  return take_token(text, end);
}

bool take_value(std::string_view& text, int levels, strict_json_t& value) {
  skip_blanks(text);
  const char* start = text.data();
  const bool valid = ov_take_prefix(text, "{")   ? take_items(text, "}", levels, value)
                     : ov_take_prefix(text, "[") ? take_items(text, "]", levels, value)
                     : ov_take_prefix(text, "\"")
                         ? take_rest_of_string(text)
                         : ov_take_prefix(text, "true") || ov_take_prefix(text, "false") ||
                               ov_take_prefix(text, "null") || take_number(text);
  // Blanks around the value stay outside: start is set after those in front, and those behind are
  // not yet skipped.
  value.text = {start, text.data()};
  return valid;
}

}  // namespace

std::optional<strict_json_t> strict_json_parse(std::string_view text, int max_depth,
                                               bool comments) {
  options.comments = comments;
  strict_json_t value;
  if (!is_utf8(text) || !take_value(text, max_depth, value)) {
    return std::nullopt;
  }
  skip_blanks(text);
  return text.empty() ? std::optional(std::move(value)) : std::nullopt;
}
