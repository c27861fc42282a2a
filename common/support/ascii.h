// ASCII classes and comparisons. Unlike <cctype> they take any char and ignore the locale.
#pragma once

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

constexpr bool ov_is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool ov_is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool ov_is_control(char c) { return (c >= '\0' && c < ' ') || c == '\x7f'; }
constexpr char ov_to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr bool ov_is_alpha(char c) { return ov_to_lower(c) >= 'a' && ov_to_lower(c) <= 'z'; }
constexpr bool ov_is_alnum(char c) { return ov_is_alpha(c) || ov_is_digit(c); }

// The value of a hexadecimal digit, or -1.
constexpr int ov_hex_value(char c) {
  if (ov_is_digit(c)) {
    return c - '0';
  }
  const char lower = ov_to_lower(c);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Two lower-case digits for each byte.
inline std::string ov_to_hex(std::string_view bytes) {
  constexpr std::string_view DIGITS = "0123456789abcdef";
  std::string hex;
  for (const char byte : bytes) {
    hex += {DIGITS[byte >> 4 & 0xf], DIGITS[byte & 0xf]};
  }
  return hex;
}

constexpr bool ov_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ov_to_lower(x) == ov_to_lower(y); });
}

constexpr bool ov_istarts_with(std::string_view text, std::string_view prefix) {
  return ov_iequals(text.substr(0, prefix.size()), prefix);
}

constexpr std::string_view ov_trim_front(std::string_view text) {
  while (!text.empty() && ov_is_space(text.front())) {
    text.remove_prefix(1);
  }
  return text;
}

constexpr std::string_view ov_trim_back(std::string_view text) {
  while (!text.empty() && ov_is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

constexpr std::string_view ov_trim(std::string_view text) {
  return ov_trim_back(ov_trim_front(text));
}

// Cuts the longest run of accepted characters off the front of `text` and gives it.
template <class Accept>
constexpr std::string_view ov_take_while(std::string_view& text, Accept accept) {
  const auto end = std::find_if_not(text.begin(), text.end(), accept);
  const std::string_view run = text.substr(0, static_cast<size_t>(end - text.begin()));
  text.remove_prefix(run.size());
  return run;
}

// Cuts `prefix` off the front of `text` if it is there.
constexpr bool ov_take_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

// The number, when the whole text is one that fits T. No blank or plus sign is skipped.
template <class T>
std::optional<T> ov_parse_number(std::string_view text) {
  T number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}
