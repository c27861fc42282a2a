// JSON escaping, and the raw event text of a record.

#include "common/support/ascii.h"
#include "common/support/string.h"
#include "common/support/utf8.h"
#include "standin/host/internal.h"

namespace {

// How many bytes at the start of `text` stand in a JSON string as they are.
size_t plain_length(std::string_view text) {
  size_t length = 0;
  while (length < text.size()) {
    const auto c = static_cast<uint8_t>(text[length]);
    // Bytes from 0x80 up are judged as whole UTF-8 sequences, so a character of several bytes is
    // either kept entire or stopped at.
    const size_t step = c >= 0x80 ? ov_utf8_sequence_length(text.substr(length))
                                  : (c >= ' ' && c != '"' && c != '\\' ? 1 : 0);
    // Without this stop a step of 0 would repeat for ever at the same byte.
    if (step == 0) {
      break;
    }
    length += step;
  }
  return length;
}

void append_escape(std::string& json, char c) {
  // Paired by position: a newline is at index 4 here, and index 4 of NAMES is n.
  constexpr std::string_view NAMED = "\"\\\b\f\n\r\t";
  constexpr std::string_view NAMES = "\"\\bfnrt";
  if (const size_t index = NAMED.find(c); index != std::string_view::npos) {
    json += {'\\', NAMES[index]};
  } else {
    json += "\\u00" + ov_to_hex({&c, 1});
  }
}

void append_escaped(std::string& json, std::string_view text) {
  // For a"b the plain length is 1: a is copied, the quote is escaped, and both are cut off. The
  // remaining b is plain to its end, which ends the loop and leaves it to the last append.
  for (size_t plain = plain_length(text); plain < text.size(); plain = plain_length(text)) {
    json += text.substr(0, plain);
    append_escape(json, text[plain]);
    text.remove_prefix(plain + 1);
  }
  json += text;
}

void append_quoted(std::string& json, std::string_view text) {
  json += '"';
  append_escaped(json, text);
  json += '"';
}

void append_value(std::string& json, const ov_value_t& value) {
  // Comes before the type checks, so the content of an undefined value is not read.
  if (!value.defined) {
    json += "null";
  } else if (value.type == OV_VALUE_TYPE_INTEGER) {
    json += std::to_string(value.integer);
  } else if (value.type == OV_VALUE_TYPE_BOOLEAN) {
    json += value.boolean ? "true" : "false";
  } else if (value.type == OV_VALUE_TYPE_STRING) {
    append_quoted(json, ov_string_view(value.string));
  } else {
    append_quoted(json, value_text(value));
  }
}

ov_string_t* store(ov_string_t* string, const std::string& text) {
  // The size is checked before the cast to int; a longer text gives null and leaves the string as
  // it was.
  return text.size() <= OV_STRING_MAX_LENGTH
             ? ov_string_set(string, text.data(), static_cast<int>(text.size()))
             : nullptr;
}

}  // namespace

ov_string_t* ov_string_escape_json(ov_string_t* string) {
  std::string json;
  json.reserve(string->len + string->len / 8);
  // Builds in a separate buffer because the view being read points into the string that is
  // replaced afterwards.
  append_escaped(json, ov_string_view(string));
  return store(string, json);
}

void ov_record_set_raw_event(ov_record_t* record) {
  std::string json = "{";
  for (const ov_field_t* field : record->fields) {
    if (field != record->fields.first) {
      json += ',';
    }
    append_quoted(json, field->key);
    json += ':';
    append_value(json, *field->value);
  }
  json += '}';
  if (store(record->raw_event, json) == nullptr) {
    OV_PANIC("out of memory");
  }
}
