// The lines of a message's head: the start line, and the headers that frame the message.

#include <algorithm>
#include <cinttypes>
#include <optional>
#include <utility>

#include "common/net/http/chars.h"
#include "common/net/http/internal.h"
#include "common/support/ascii.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/string.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

constexpr std::string_view STATUS_LINE_START = "HTTP/1.1 ";
constexpr std::string_view OLD_STATUS_LINE_START = "HTTP/1.0 ";
constexpr std::string_view REQUEST_LINE_END = " HTTP/1.1";
constexpr std::string_view MULTIPART_TYPES = "multipart/";
constexpr std::string_view BOUNDARY_PARAM = "boundary";
constexpr int32_t STANDARD_BOUNDARY_LENGTH = 70;
constexpr size_t STATUS_CODE_LENGTH = 3;

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A host string without the host's handler, which a string of a line's length cannot need.
ov_string_ptr line_text(std::string_view text) {
  return ov_string_ptr(ov_string_checked(
      ov_string_create(text.empty() ? "" : text.data(), static_cast<int>(text.size()))));
}

// The status text of nearly every answer, which all share rather than each copying it. NULL for
// any other.
const ov_string_t* common_status(std::string_view status) {
  static const ov_string_t OK = [] {
    ov_string_t text{};
    ov_string_init_const(&text, "OK");
    return text;
  }();
  return status == "OK" ? &OK : nullptr;
}

// A CR or LF in a line would end it for some readers and not for others.
void refuse_control_bytes(std::string_view line, const char* what) {
  if (const size_t at = ov_http_span_of(line, OV_HTTP_FIELD); at < line.size()) {
    OV_THROW("Invalid character (0x%02X) in HTTP %s", static_cast<uint8_t>(line[at]), what);
  }
}

ov_http_message_ptr parse_status_line(ov_http_ctx_t* ctx, std::string_view line) {
  std::string_view rest = line;
  ctx->msg.is_http10 = ov_take_prefix(rest, OLD_STATUS_LINE_START);
  if (!(ctx->msg.is_http10 || ov_take_prefix(rest, STATUS_LINE_START)) || rest.empty()) {
    OV_THROW("Invalid HTTP version in status line: %.*s", OV_FMT_VIEW(line));
  }
  refuse_control_bytes(line, "status line");
  // Three digits, as every reader counts them: "0200" is no 200.
  const std::string_view digits = rest.substr(0, std::min(STATUS_CODE_LENGTH + 1, rest.size()));
  if (digits.size() < STATUS_CODE_LENGTH || !ov_is_digit(digits[0]) || !ov_is_digit(digits[1]) ||
      !ov_is_digit(digits[2]) ||
      !(digits.size() == STATUS_CODE_LENGTH || ov_is_space(digits.back()))) {
    OV_THROW("Invalid HTTP response code in status line: %.*s", OV_FMT_VIEW(line));
  }
  rest.remove_prefix(STATUS_CODE_LENGTH);
  const auto code =
      static_cast<uint16_t>((digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0'));
  ov_http_message_ptr message = ov_http_message_new(OV_HTTP_MESSAGE_RESPONSE);
  const std::string_view status = rest.substr(rest.empty() ? 0 : 1);
  const ov_string_t* common = common_status(status);
  if (common == nullptr) {
    message->parsed_text = line_text(status);
  }
  message->response = {.code = code,
                       .status = common != nullptr ? common : message->parsed_text.get()};
  return message;
}

ov_http_message_ptr parse_request_line(std::string_view line) {
  // A NUL would also cut the method or the path short for whoever reads them as C strings.
  refuse_control_bytes(line, "request line");
  std::string_view rest = line;
  const std::string_view method = ov_take_while(rest, ov_http_is_token_byte);
  // One space on each side of the target, which holds visible ASCII only: a reader that split
  // the line at another blank would take another target.
  const auto is_visible = [](char c) { return c > ' ' && c < '\x7f'; };
  if (method.empty() || !rest.starts_with(" /") || !rest.ends_with(REQUEST_LINE_END) ||
      !std::all_of(rest.begin() + 1, rest.end() - REQUEST_LINE_END.size(), is_visible)) {
    OV_THROW("Invalid HTTP request line: %.*s", OV_FMT_VIEW(line));
  }
  rest.remove_suffix(REQUEST_LINE_END.size());
  ov_http_message_ptr message = ov_http_message_new(OV_HTTP_MESSAGE_REQUEST);
  message->parsed_text = line_text(method);
  message->request.method = message->parsed_text.get();
  ov_http_set_path(&message->request.path, line_text(ov_trim(rest)));
  return message;
}

void store_header(ov_http_ctx_t* ctx, const ov_http_parsed_header_t* parsed) {
  if (++ctx->msg.header_count > OV_HTTP_MAX_HEADERS) {
    OV_THROW("Too many HTTP headers (more than %u)", OV_HTTP_MAX_HEADERS);
  }
  ov_http_headers_t* headers = &ctx->current->headers;
  const std::string_view name = ov_http_parsed_name(parsed);
  // Cookies may hold commas, so they cannot be joined into a list.
  const ov_http_header_t* earlier =
      ov_iequals(name, "Set-Cookie") ? nullptr : ov_http_get_header(headers, name, true);
  if (earlier == nullptr) {
    // Not through the setters, which keep the framing headers for the writer.
    ov_dlist_append(*headers, ov_http_header_new(ov_string_make(name),
                                                 ov_string_make(ov_http_parsed_value(parsed)))
                                  .release());
    return;
  }
  ov_string_add(earlier->shared->value.get(), ", ");
  ov_string_add(earlier->shared->value.get(), ov_http_parsed_value(parsed));
}

void obey_content_type(ov_http_ctx_t* ctx, std::string_view value) {
  if (value.size() <= MULTIPART_TYPES.size() || !ov_istarts_with(value, MULTIPART_TYPES)) {
    return;
  }
  ov_http_header_param_t boundary = {.name = BOUNDARY_PARAM.data(),
                                     .name_len = static_cast<int32_t>(BOUNDARY_PARAM.size()),
                                     .max_len = STANDARD_BOUNDARY_LENGTH};
  ov_http_parse_header_params(value.data(), static_cast<int32_t>(value.size()), &boundary, 1);
  // A label cannot make a message that is framed well invalid: a body that cannot be split is
  // kept whole. Looking for a longer boundary could cost its whole length at every byte of the
  // body; and of two, readers that took the other would split the body elsewhere.
  if (boundary.value == nullptr || boundary.value_count > 1 ||
      boundary.value_len > OV_HTTP_MAX_BOUNDARY_LENGTH) {
    return;
  }
  ctx->current->boundary = ov_string_make("--");
  ov_string_add(ctx->current->boundary.get(),
                {boundary.value, static_cast<size_t>(boundary.value_len)});
}

// The value is a list of options.
void obey_connection(ov_http_ctx_t* ctx, std::string_view value) {
  while (!value.empty()) {
    const std::string_view option = ov_trim(ov_take_while(value, [](char c) { return c != ','; }));
    ov_take_prefix(value, ",");
    ctx->close = ctx->close || ov_iequals(option, "close");
    ctx->msg.keep_alive = ctx->msg.keep_alive || ov_iequals(option, "keep-alive");
  }
}

// Readers that obeyed different ones would split the stream in different places.
void refuse_two_framings(const ov_http_ctx_t* ctx) {
  if (ctx->msg.has_length && ctx->msg.has_coding) {
    OV_THROW("Conflicting Content-Length and Transfer-Encoding headers");
  }
}

// Digits alone, of a number that fits.
std::optional<int64_t> decimal_of(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  int64_t number = 0;
  for (const char c : text) {
    if (!ov_is_digit(c) || number > (INT64_MAX - (c - '0')) / 10) {
      return std::nullopt;
    }
    number = number * 10 + (c - '0');
  }
  return number;
}

void obey_content_length(ov_http_ctx_t* ctx, std::string_view value) {
  ctx->msg.has_length = true;
  refuse_two_framings(ctx);
  const std::optional<int64_t> length = decimal_of(value);
  if (!length) {
    OV_THROW("Invalid Content-Length header value: %.*s", OV_FMT_VIEW(value));
  }
  // Readers that took different ones would disagree on where the message ends, and on which
  // response answers which request.
  if (ctx->content_length != OV_HTTP_UNTIL_CLOSE && ctx->content_length != *length) {
    OV_THROW("Conflicting Content-Length header values: %" PRId64 " and %" PRId64,
             ctx->content_length, *length);
  }
  ctx->content_length = *length;
}

void obey_transfer_encoding(ov_http_ctx_t* ctx, std::string_view value) {
  // A second line adds a coding to the list, and only one is supported.
  if (std::exchange(ctx->msg.has_coding, true)) {
    OV_THROW(
        "Unsupported Transfer-Encoding header value: '%s, %.*s'; only 'chunked' and 'identity' are "
        "supported",
        ctx->chunked ? "chunked" : "identity", OV_FMT_VIEW(value));
  }
  refuse_two_framings(ctx);
  // Such a peer may not know the coding, so its framing cannot be trusted.
  if (ctx->msg.is_http10) {
    OV_THROW("Transfer-Encoding header in an HTTP/1.0 response");
  }
  // A list may hold empty elements, which count for nothing.
  std::string_view coding;
  size_t count = 0;
  for (std::string_view rest = value; !rest.empty();) {
    const std::string_view element = ov_trim(ov_take_while(rest, [](char c) { return c != ','; }));
    ov_take_prefix(rest, ",");
    if (!element.empty()) {
      coding = element;
      ++count;
    }
  }
  // A request whose last coding is not chunked has no length that a reader can trust. Some readers
  // take a list that ends in an empty element for one whose last coding is not chunked.
  const bool is_request = ctx->current->type == OV_HTTP_MESSAGE_REQUEST;
  if (ov_trim(value).ends_with(',')) {
    count = 0;
  }
  if (count == 1 && ov_iequals(coding, "chunked")) {
    ctx->chunked = true;
    ctx->content_length = 0;
  } else if (count != 1 || !ov_iequals(coding, "identity") || is_request) {
    OV_THROW(
        "Unsupported Transfer-Encoding header value: '%.*s'; only 'chunked' and 'identity' are "
        "supported",
        OV_FMT_VIEW(value));
  }
}

// Lines of one name make one list, and only one coding is supported: taking the first of two
// lines would hand out bytes still coded by the second.
void obey_content_encoding(ov_http_ctx_t* ctx, std::string_view value) {
  if (!ctx->codings.empty()) {
    ctx->codings += ", ";
  }
  ctx->codings += value;
  const std::string_view codings = ctx->codings;
  // "x-gzip" is gzip's old name, which a recipient takes as gzip.
  if (ov_iequals(codings, "gzip") || ov_iequals(codings, "x-gzip") ||
      ov_iequals(codings, "deflate")) {
    ov_http_start_inflate(ctx);
  } else if (!ov_iequals(codings, "identity")) {
    OV_THROW(
        "Unsupported Content-Encoding header value: '%.*s'; only 'chunked' and 'identity' are "
        "supported",
        OV_FMT_VIEW(codings));
  }
}

// The headers that say where a message and its parts end, and how to read their bodies.
struct framing_header_t {
  std::string_view name;
  void (*obey)(ov_http_ctx_t* ctx, std::string_view value);
  bool in_parts;  // it counts in a body part too
};

constexpr framing_header_t FRAMING_HEADERS[] = {
    {"Content-Type", obey_content_type, true},
    {"Connection", obey_connection, false},
    {"Content-Length", obey_content_length, false},
    {"Transfer-Encoding", obey_transfer_encoding, false},
    {"Content-Encoding", obey_content_encoding, false},
};

void obey_header(ov_http_ctx_t* ctx, const ov_http_parsed_header_t* parsed) {
  const bool in_part = ctx->current->type == OV_HTTP_MESSAGE_BODY_PART;
  for (const framing_header_t& header : FRAMING_HEADERS) {
    if (ov_iequals(ov_http_parsed_name(parsed), header.name) && (header.in_parts || !in_part)) {
      header.obey(ctx, ov_http_parsed_value(parsed));
      return;
    }
  }
}

}  // namespace

void ov_http_split_field_line(std::string_view line, ov_http_parsed_header_t* parsed) {
  // A sound line in one pass: a token, the colon, blanks and the value. Anything else takes the
  // way below, which says what is wrong.
  const size_t colon = ov_http_span_of(line, OV_HTTP_TOKEN);
  if (colon > 0 && colon < line.size() && line[colon] == ':') {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && is_blank(value.front())) {
      value.remove_prefix(1);
    }
    if (ov_http_span_of(value, OV_HTTP_FIELD) == value.size()) {
      while (!value.empty() && is_blank(value.back())) {
        value.remove_suffix(1);
      }
      *parsed = {.name = line.data(),
                 .name_len = static_cast<int32_t>(colon),
                 .value = value.data(),
                 .value_len = static_cast<int32_t>(value.size())};
      return;
    }
  }
  if (line.starts_with(' ') || line.starts_with('\t')) {
    OV_THROW("HTTP header line cannot begin with white space");
  }
  ov_http_parse_header(line, parsed);
  ov_http_check_header_name(line.substr(0, line.find(':')));
}

void ov_http_parse_first_line(ov_http_ctx_t* ctx, ov_http_message_type_t type,
                              std::string_view line) {
  OV_ASSERT(ctx != NULL && ctx->current == NULL);
  if (line.empty()) {
    return;
  }
  ctx->current = ov_http_reset_on_error(ctx, [&] {
    return type == OV_HTTP_MESSAGE_RESPONSE ? parse_status_line(ctx, line)
                                            : parse_request_line(line);
  });
  ctx->content_length = OV_HTTP_UNTIL_CLOSE;
}

void ov_http_parse_header_line(ov_http_ctx_t* ctx, std::string_view line, bool skip_headers) {
  OV_ASSERT(ctx != NULL && ctx->current != NULL);
  ov_http_reset_on_error(ctx, [&] {
    ov_http_parsed_header_t parsed;
    ov_http_split_field_line(line, &parsed);
    if (!skip_headers) {
      store_header(ctx, &parsed);
    }
    obey_header(ctx, &parsed);
  });
}
