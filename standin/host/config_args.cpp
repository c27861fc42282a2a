// The parsers of directive arguments. Their errors never quote an argument, which may be a secret.

#include <algorithm>

#include "common/support/ascii.h"
#include "common/support/string.h"
#include "standin/host/internal.h"

namespace {

// The cause that marks an exception whose message names file and line.
constexpr char CONF_ERROR_CAUSE[] = "configuration error";

constexpr uint16_t HTTP_PORT = 80;
constexpr uint16_t HTTPS_PORT = 443;

// Stores a borrowed slice, not a copy: it has no closing NUL, must be read with its length, and
// lives only as long as the directive's argument text.
void point_at(std::string_view text, const char** start, int32_t* len) {
  *start = text.data();
  *len = static_cast<int32_t>(text.size());
}

uint16_t parse_port(const ov_directive_t* directive, std::string_view text) {
  const auto port = ov_parse_number<uint16_t>(text);
  if (!port) {
    OV_CONF_ERROR(directive, "invalid port in '%s'", directive->keyword);
  }
  return *port;
}

// Returns 0 when no port is given, so that the caller can choose one. For [::1]:8080 the host
// becomes ::1 without its brackets and the result is 8080.
uint16_t parse_host_and_port(const ov_directive_t* directive, std::string_view text,
                             const char** host, int32_t* host_len) {
  const bool bracketed = ov_take_prefix(text, "[");
  const std::string_view name = ov_take_while(text, [bracketed](char c) {
    return bracketed ? c != ']' : ov_is_alnum(c) || c == '.' || c == '-' || c == '_';
  });
  // Only brackets admit colons in a host, and what they hold must be a valid IPv6 address. A bare
  // ::1 stops at its first colon with an empty name and is refused.
  const bool valid = bracketed ? ov_take_prefix(text, "]") &&
                                     ov_inet_pton_validate(OV_IP_V6, std::string(name).c_str())
                               : !name.empty();
  if (!valid || !(text.empty() || text.front() == ':')) {
    OV_CONF_ERROR(directive, "invalid host in '%s'", directive->keyword);
  }
  point_at(name, host, host_len);
  return ov_take_prefix(text, ":") ? parse_port(directive, text) : 0;
}

// Splits at the first colon, so a:b:c gives the user a and the password b:c. Without a colon the
// password stays as the reset in parse_url left it.
void parse_user_info(std::string_view text, ov_http_url_t* url) {
  point_at(ov_take_while(text, [](char c) { return c != ':'; }), &url->user, &url->user_len);
  if (ov_take_prefix(text, ":")) {
    point_at(text, &url->password, &url->password_len);
  }
}

void parse_url(const ov_directive_t* directive, ov_http_url_t* url) {
  std::string_view text = directive->args;
  *url = {};
  url->text = directive->args;
  url->https = ov_istarts_with(text, "https://");
  if (!url->https && !ov_istarts_with(text, "http://")) {
    OV_CONF_ERROR(directive, "'%s' must begin with http:// or https://", directive->keyword);
  }
  // This covers the whole text, because the user info and the path get no further check of their
  // characters.
  if (std::any_of(text.begin(), text.end(), [](char c) { return c == ' ' || ov_is_control(c); })) {
    OV_CONF_ERROR(directive, "'%s' holds a blank or a control character", directive->keyword);
  }
  text.remove_prefix(text.find("//") + 2);
  // The path keeps its leading slash and any query. As only a slash ends the authority, a question
  // mark straight after the host is refused by the host parser.
  std::string_view authority = ov_take_while(text, [](char c) { return c != '/'; });
  if (!text.empty()) {
    point_at(text, &url->path, &url->path_len);
  }
  // User info must go before the host is parsed, since its colon would pass for the start of a
  // port. An @ in the path has no effect here, the path being cut off already.
  if (const size_t at = authority.find('@'); at != std::string_view::npos) {
    parse_user_info(authority.substr(0, at), url);
    authority.remove_prefix(at + 1);
  }
  url->port = parse_host_and_port(directive, authority, &url->host, &url->host_len);
  if (url->port == 0) {
    url->port = url->https ? HTTPS_PORT : HTTP_PORT;
  }
}

void parse_header(const ov_directive_t* directive, ov_http_parsed_header_t* header) {
  std::string_view text = directive->args;
  // Bytes from 0x7f up fail one of the two comparisons whether char is signed or not.
  const std::string_view name =
      ov_take_while(text, [](char c) { return c > ' ' && c < '\x7f' && c != ':'; });
  text = ov_trim_front(text);
  // Blanks before the colon are accepted, and so is an empty value. Refusing control characters
  // other than the tab keeps CR and LF out, so one directive cannot yield two header lines.
  if (name.empty() || !ov_take_prefix(text, ":") ||
      std::any_of(text.begin(), text.end(), [](char c) { return ov_is_control(c) && c != '\t'; })) {
    OV_CONF_ERROR(directive, "'%s' takes a header as Name: value", directive->keyword);
  }
  point_at(name, &header->name, &header->name_len);
  point_at(ov_trim(text), &header->value, &header->value_len);
}

std::string unquote(const ov_directive_t* directive) {
  std::string_view text = directive->args;
  if (!text.starts_with('"') && !text.starts_with('\'')) {
    return std::string(text);
  }
  try {
    std::string content = take_quoted_text(text);
    // Text after the closing quote is an error. So is a NUL, since the result is handed on as a C
    // string, which would end there.
    if (!text.empty() || content.find('\0') != std::string::npos) {
      OV_THROW("one quoted text without NUL bytes was expected");
    }
    return content;
  } catch (const ov_error_t& error) {
    OV_CONF_ERROR(directive, "invalid '%s': %s", directive->keyword, error.what());
  }
}

}  // namespace

bool is_conf_error(const ov_exception_t& exception) { return exception.cause == CONF_ERROR_CAUSE; }

// Looks along one level only, not into children, and ignores case. Starting again from the next
// pointer of a hit finds the following one, which is how find_single detects repeats.
const ov_directive_t* find_directive(const ov_directive_t* first, const char* keyword) {
  while (first != nullptr && !ov_iequals(first->keyword, keyword)) {
    first = first->next;
  }
  return first;
}

// The source position goes into the exception record, while the message starts with the
// directive's place in the configuration. Control does not come back, and callers such as
// parse_port rely on that when they use their result straight after.
void _ov_conf_error(const ov_directive_t* directive, const char* file, int line, const char* func,
                    const char* format, ...) {
  ov_exception_t exception;
  va_list args;
  va_start(args, format);
  ov_exception_init(&exception, CONF_ERROR_CAUSE, file, line, func, APR_SUCCESS, "%s:%d: %s",
                    directive->filename, directive->line, format_text(format, args).c_str());
  va_end(args);
  ov_jump_to_host_handler(exception);
}

const char* ov_cfg_get_value(const ov_directive_t* first, const char* keyword) {
  const ov_directive_t* directive = find_directive(first, keyword);
  return directive != nullptr ? directive->args : nullptr;
}

bool ov_cfg_boolean(const ov_directive_t* directive) {
  return ov_at_border([directive] {
    const bool flag = ov_iequals(directive->args, "TRUE");
    if (!flag && !ov_iequals(directive->args, "FALSE")) {
      OV_CONF_ERROR(directive, "'%s' must be TRUE or FALSE", directive->keyword);
    }
    return flag;
  });
}

// An absent directive leaves `flag` alone, so the caller sets the default beforehand.
void ov_cfg_get_boolean(const ov_directive_t* first, const char* keyword, bool* flag) {
  if (const ov_directive_t* directive = find_directive(first, keyword)) {
    *flag = ov_cfg_boolean(directive);
  }
}

const char* ov_cfg_unquote_string(const ov_directive_t* directive, apr_pool_t* pool) {
  return ov_at_border([&] { return ov_pool_copy(pool, unquote(directive)); });
}

// Null means that the directive is absent; an empty quoted text gives an empty string.
const char* ov_cfg_get_string_unquoted(const ov_directive_t* first, const char* keyword,
                                       apr_pool_t* pool) {
  const ov_directive_t* directive = find_directive(first, keyword);
  return directive != nullptr ? ov_cfg_unquote_string(directive, pool) : nullptr;
}

uint16_t ov_cfg_port(const ov_directive_t* directive) {
  return ov_at_border([&] { return parse_port(directive, directive->args); });
}

uint16_t ov_cfg_host_and_port(const ov_directive_t* directive, const char** host,
                              int32_t* host_len) {
  return ov_at_border(
      [&] { return parse_host_and_port(directive, directive->args, host, host_len); });
}

void ov_cfg_url(const ov_directive_t* directive, ov_http_url_t* url) {
  ov_at_border([&] { parse_url(directive, url); });
}

void ov_cfg_http_header(const ov_directive_t* directive, ov_http_parsed_header_t* header) {
  ov_at_border([&] { parse_header(directive, header); });
}
