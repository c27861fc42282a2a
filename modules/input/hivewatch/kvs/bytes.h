// The packed little-endian fields of which the store's files and hivewatch's records are made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

template <class T>
void kvs_append_number(std::string& bytes, T number) {
  for (size_t i = 0; i < sizeof(T); ++i) {
    bytes += static_cast<char>(static_cast<uint64_t>(number) >> (8 * i));
  }
}

// Appends a 32-bit length and the bytes that it counts.
inline void kvs_append_counted(std::string& bytes, std::string_view content) {
  kvs_append_number(bytes, static_cast<uint32_t>(content.size()));
  bytes += content;
}

// The same for a text, whose NUL is counted and written too.
inline void kvs_append_text(std::string& bytes, const char* text) {
  kvs_append_counted(bytes, {text, std::char_traits<char>::length(text) + 1});
}

// Takes fields off the front of `rest`. One that isn't all there reads as zero or empty.
struct kvs_reader_t {
  std::string_view rest;
  bool overrun = false;  // some field wasn't all there
};

inline std::string_view kvs_take_bytes(kvs_reader_t& reader, size_t size) {
  if (size > reader.rest.size()) {
    reader = {.rest = {}, .overrun = true};
    return {};
  }
  const std::string_view bytes = reader.rest.substr(0, size);
  reader.rest.remove_prefix(size);
  return bytes;
}

template <class T>
T kvs_take_number(kvs_reader_t& reader) {
  const std::string_view bytes = kvs_take_bytes(reader, sizeof(T));
  uint64_t number = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    number |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
  }
  return static_cast<T>(number);
}

inline std::string_view kvs_take_counted(kvs_reader_t& reader) {
  return kvs_take_bytes(reader, kvs_take_number<uint32_t>(reader));
}

// The text before the field's first NUL; nothing when it has none.
inline std::optional<std::string_view> kvs_text_of(std::string_view field) {
  const size_t end = field.find('\0');
  return end != std::string_view::npos ? std::optional(field.substr(0, end)) : std::nullopt;
}
