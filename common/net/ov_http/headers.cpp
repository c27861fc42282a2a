#include <apr_strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "common/net/http/header.h"
#include "common/net/ov_http/message.h"
#include "common/net/ov_http/secrets.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/string.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

bool has_line_break(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

template <class Fields>
auto find_field(Fields& fields, const char* name) {
  return std::find_if(fields.begin(), fields.end(), [name](const ov_http_header_field_t& field) {
    return ov_http_header_name_equals(field.name.c_str(), name);
  });
}

}  // namespace

bool ov_http_header_name_equals(const char* name, const char* other) {
  return apr_strnatcasecmp(name, other) == 0;
}

namespace {

bool set_field(ov_http_request_t* http, bool add, const char* name, const char* value, bool part) {
  OV_ASSERT(http != NULL);
  name = or_empty(name);
  value = or_empty(value);
  if (has_line_break(name) || has_line_break(value)) {
    OV_THROW("line break in HTTP header field");
  }
  OV_LOG_DEBUG("set header '%s': '%s'", name, ov_http_loggable_value(name, value));
  if (*name == '\0') {
    return false;
  }

  ov_http_header_fields_t& fields = part ? http->part_headers : http->headers;
  const auto found = add ? fields.end() : find_field(fields, name);
  if (found == fields.end()) {
    if (*value == '\0') {
      return false;
    }
    fields.push_back({.name = name, .value = value});
  } else if (*value == '\0') {
    fields.erase(found);
  } else {
    found->value = value;
  }
  return true;
}

}  // namespace

bool ov_http_header_set_ex(ov_http_request_t* http, bool add, const char* name, const char* value,
                           bool part) {
  // A coding beside the length that the writer sets would make readers split the stream
  // differently.
  if (ov_http_header_name_equals(or_empty(name), "Transfer-Encoding")) {
    OV_THROW("HTTP header '%s' cannot be set: the writer frames the body with its length", name);
  }
  // A name that is no token, "Content-Length " say, is another header to some readers and the
  // same to others; a control byte in a value ends a field or a line for some of them.
  ov_http_check_header_name(or_empty(name));
  ov_http_check_header_value(or_empty(value));
  return set_field(http, add, name, value, part);
}

bool ov_http_header_store(ov_http_request_t* http, const char* name, const char* value) {
  return set_field(http, false, name, value, false);
}

bool ov_http_header_set(ov_http_request_t* http, const char* name, const char* value) {
  return ov_http_header_set_ex(http, false, name, value, false);
}

bool ov_http_part_header_set(ov_http_request_t* http, const char* name, const char* value) {
  return ov_http_header_set_ex(http, false, name, value, true);
}

bool ov_http_header_setf(ov_http_request_t* http, const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = apr_vsnprintf(nullptr, 0, format, args);
  va_end(args);

  std::string value(static_cast<size_t>(length), '\0');
  va_start(args, format);
  apr_vsnprintf(value.data(), value.size() + 1, format, args);
  va_end(args);
  return ov_http_header_set(http, name, value.c_str());
}

void ov_http_header_set_content_type(ov_http_request_t* http, const char* content_type) {
  OV_ASSERT(http != NULL);
  if (http->content_type && content_type == http->content_type->c_str()) {
    return;
  }
  // Copied first, since it may be the value of the header that is about to change.
  std::optional<std::string> copy;
  if (content_type != nullptr) {
    copy = content_type;
  }
  ov_http_header_set(http, "Content-Type", content_type);
  http->content_type = std::move(copy);
}

void ov_http_header_set_from_directive(ov_http_request_t* http, const ov_directive_t* directive) {
  OV_ASSERT(directive != NULL);
  ov_string_t* first = nullptr;
  ov_string_t* rest = nullptr;
  if (!ov_string_split(or_empty(directive->args), ":", OV_STRING_SPLIT_TRIM, &first, &rest)) {
    OV_CONF_ERROR(directive, "%s: Missing ':' from header field definition", directive->keyword);
  }
  const ov_string_ptr name(first);
  const ov_string_ptr value(rest);
  if (name->len == 0) {
    OV_CONF_ERROR(directive, "%s:  empty field name", directive->keyword);
  }
  if (!ov_http_header_set(http, name->buf, value->buf)) {
    OV_LOG_WARNING("%s: operation has no effect in file '%s' at line %d", directive->keyword,
                   directive->filename, directive->line);
  }
}

const char* ov_http_header_get_ex(const ov_http_request_t* http, const char* name, bool part) {
  OV_ASSERT(http != NULL);
  if (*or_empty(name) == '\0') {
    return nullptr;
  }
  const ov_http_header_fields_t& fields = part ? http->part_headers : http->headers;
  const auto found = find_field(fields, name);
  return found != fields.end() ? found->value.c_str() : nullptr;
}

const char* ov_http_header_get(const ov_http_request_t* http, const char* name) {
  return ov_http_header_get_ex(http, name, false);
}

const char* ov_http_part_header_get(const ov_http_request_t* http, const char* name) {
  return ov_http_header_get_ex(http, name, true);
}

void ov_http_header_fields_clear(ov_http_header_fields_t* fields) {
  if (fields != nullptr) {
    fields->clear();
  }
}

void ov_http_header_write(ov_string_t* text, const char* name, const char* value) {
  ov_string_checked(ov_string_sprintf_append(text, "%s: %s\r\n", name, value));
}
