// The text of a header: its line, the characters it may hold, and the parameters in its value.

#include <span>

#include "common/net/http/chars.h"
#include "common/net/http/header.h"
#include "common/support/ascii.h"
#include "common/support/error.h"
#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cuts a parameter's value off the front of `text`, and gives it without its quotes.
std::string_view take_param_value(std::string_view& text) {
  if (!ov_take_prefix(text, "\"")) {
    return ov_take_while(text, [](char c) { return c != ';'; });
  }
  size_t end = 0;
  while (end < text.size() && text[end] != '"') {
    end += text[end] == '\\' ? 2 : 1;
  }
  const std::string_view value = text.substr(0, end);
  text.remove_prefix(value.size());
  return value;
}

// Reads the parameter at the front of `text` if it is `param`. True, with the parameter cut off,
// when that settles it.
bool take_param(std::string_view& text, ov_http_header_param_t& param) {
  OV_ASSERT(param.name != NULL && param.name_len > 0);
  const std::string_view name(param.name, static_cast<size_t>(param.name_len));
  if (!ov_istarts_with(text, name)) {
    return false;
  }
  param.value = nullptr;
  param.value_len = 0;
  std::string_view rest = ov_trim_front(text.substr(name.size()));
  if (!ov_take_prefix(rest, "=")) {
    return false;
  }
  rest = ov_trim_front(rest);
  const std::string_view value = take_param_value(rest);
  if (value.empty()) {
    return false;
  }
  ++param.value_count;
  param.value = value.data();
  param.value_len = static_cast<int32_t>(value.size());
  if (param.max_len > 0 && param.value_len > param.max_len) {
    return false;
  }
  text = rest;
  return true;
}

}  // namespace

void ov_http_check_header_name(std::string_view name) {
  if (const size_t at = ov_http_span_of(name, OV_HTTP_TOKEN); at < name.size()) {
    OV_THROW("Invalid character (0x%02X) in HTTP header name", static_cast<uint8_t>(name[at]));
  }
}

void ov_http_check_header_value(std::string_view value) {
  if (const size_t at = ov_http_span_of(value, OV_HTTP_FIELD); at < value.size()) {
    OV_THROW("Invalid character (0x%02X) in HTTP header value", static_cast<uint8_t>(value[at]));
  }
}

void ov_http_check_header(std::string_view name, std::string_view value) {
  if (name.empty()) {
    OV_THROW("HTTP header name cannot be empty");
  }
  ov_http_check_header_name(name);
  ov_http_refuse_framing_header(name);
  ov_http_check_header_value(value);
}

void ov_http_parse_header(std::string_view line, ov_http_parsed_header_t* parsed) {
  OV_ASSERT(parsed != NULL);
  line = ov_trim_front(line);
  const std::string_view name =
      ov_take_while(line, [](char c) { return c != ':' && c != '\0' && !ov_is_space(c); });
  if (name.empty()) {
    OV_THROW("HTTP header name cannot be empty");
  }
  line = ov_trim_front(line);
  if (!ov_take_prefix(line, ":")) {
    OV_THROW("Missing ':' separator after HTTP header name");
  }
  // Only a blank may surround a value: a CR, say, that was trimmed here would end the line for
  // another reader.
  ov_take_while(line, is_blank);
  ov_http_check_header_value(line);
  std::string_view value = line;
  while (!value.empty() && is_blank(value.back())) {
    value.remove_suffix(1);
  }
  *parsed = {.name = name.data(),
             .name_len = static_cast<int32_t>(name.size()),
             .value = value.data(),
             .value_len = static_cast<int32_t>(value.size())};
}

void ov_http_parse_header_params(const char* value, int32_t len, ov_http_header_param_t* params,
                                 int32_t count) {
  OV_ASSERT(value != NULL && params != NULL && count > 0);
  std::string_view text = len < 0 ? value : std::string_view(value, static_cast<size_t>(len));
  while (!text.empty()) {
    ov_take_while(text, [](char c) { return c == ';' || ov_is_space(c); });
    for (ov_http_header_param_t& param : std::span(params, static_cast<size_t>(count))) {
      if (take_param(text, param)) {
        break;
      }
    }
    ov_take_while(text, [](char c) { return c != ';'; });
  }
}
