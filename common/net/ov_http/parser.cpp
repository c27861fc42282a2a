#include "common/net/ov_http/parser.h"

#include <algorithm>
#include <cinttypes>
#include <type_traits>
#include <utility>

#include "common/net/ov_http/parts.h"
#include "common/support/ascii.h"
#include "common/support/log.h"
#include "common/support/string.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

using enum ov_http_parser_state_t;

constexpr size_t PAYLOAD_CAPACITY = 1024;

// For numbers past the end of the library's enumerations, which cannot be passed to it.
constexpr const char* UNKNOWN_NAME = "<unknown>";

ov_string_ptr new_payload() {
  return ov_string_ptr(ov_string_checked(ov_string_new_size(PAYLOAD_CAPACITY)));
}

[[noreturn]] void throw_unexpected_state(const ov_http_parser_t* parser) {
  OV_THROW("Unexpected state: %d", static_cast<int>(parser->state));
}

// What a callback tells the library.
enum verdict_t : int {
  ACCEPTED = 0,
  NO_BODY = 1,  // from on_headers_complete: the message has no body, whatever its headers say
  // Not 1 or 2, which on_headers_complete gives for a message without a body.
  FAILURE = -1,
};

// Runs the body of a callback. What it throws stops the library, and is thrown again outside it.
template <class Body>
int run_callback(http_parser* p, Body body) {
  OV_ASSERT(p != NULL);
  auto* parser = static_cast<ov_http_parser_t*>(p->data);
  OV_ASSERT(parser != NULL);
  int verdict = FAILURE;
  parser->deferred.run([&] {
    const auto result = body(parser);
    if constexpr (std::is_same_v<decltype(result), const bool>) {
      verdict = result ? ACCEPTED : FAILURE;
    } else {
      verdict = result;
    }
  });
  return verdict;
}

bool reads_responses(const ov_http_parser_t* parser) {
  return parser->type != OV_HTTP_PARSER_REQUESTS;
}

// An interim answer comes before the final one, which the client waits for. 101 is final: after
// it the connection speaks another protocol.
bool is_interim(const http_parser* p) {
  return p->status_code >= 100 && p->status_code < 200 && p->status_code != 101;
}

bool has_no_body(const http_parser* p) {
  return (p->status_code >= 100 && p->status_code < 200) || p->status_code == 204 ||
         p->status_code == 304;
}

constexpr std::string_view VERSION_SHAPE = "HTTP/1.1 ";
constexpr size_t STATUS_CODE_AT = VERSION_SHAPE.size();
constexpr size_t STATUS_CODE_LENGTH = 3;
// The version, the code and the byte after it, which is all that the code is judged by.
constexpr size_t STATUS_LINE_WANTED = STATUS_CODE_AT + STATUS_CODE_LENGTH + 1;

// Keeps the first bytes of a status line as they arrive, without the empty lines that the library
// skips before it, and never beyond the line's end: what follows the line is no part of the code.
void note_status_line(ov_http_parser_t* parser, std::string_view bytes) {
  std::string& line = parser->status_line;
  for (size_t at = 0; at < bytes.size() && line.size() < STATUS_LINE_WANTED; ++at) {
    if (line.ends_with('\n')) {
      return;
    }
    if (!line.empty() || (bytes[at] != '\r' && bytes[at] != '\n')) {
      line += bytes[at];
    }
  }
}

// The library takes codes of one to three digits, as many spaces before them as come, and "0200"
// for 200, where every other reader takes exactly three digits right after the version's space
// and followed by a space or the line's end. The line is complete when the headers are, so what
// was noted of it does not depend on where the reads ended.
bool has_three_digit_code(const ov_http_parser_t* parser) {
  const std::string_view line = parser->status_line;
  if (line.size() < STATUS_LINE_WANTED || line[STATUS_CODE_AT - 1] != ' ') {
    return false;
  }
  const std::string_view code = line.substr(STATUS_CODE_AT, STATUS_CODE_LENGTH);
  const char after = line[STATUS_CODE_AT + STATUS_CODE_LENGTH];
  return std::all_of(code.begin(), code.end(), ov_is_digit) &&
         (after == ' ' || after == '\r' || after == '\n');
}

void process_content_type_header(ov_http_parser_t* parser, const char* value) {
  parser->bound = ov_http_parts_delimiter(value);
}

void forget_header(ov_http_parser_t* parser) {
  ov_string_truncate(parser->incomplete_field_name.get(), 0);
  ov_string_truncate(parser->incomplete_field_value.get(), 0);
}

// Hands the header that has been collected to the message.
void add_header(ov_http_parser_t* parser) {
  const char* name = parser->incomplete_field_name->buf;
  const char* value = parser->incomplete_field_value->buf;
  ov_http_header_store(parser->message, name, value);
  if (ov_iequals(name, "Content-Type")) {
    process_content_type_header(parser, value);
  }
  parser->has_coding = parser->has_coding || ov_iequals(name, "Transfer-Encoding");
  forget_header(parser);
}

// Fields after the headers are a chunked body's trailers. They are dropped, so that they cannot
// replace a header that a proxy has checked.
bool in_trailers(const ov_http_parser_t* parser) { return parser->state == HEADERS_COMPLETE; }

int on_field_name(http_parser* p, const char* bytes, size_t length) {
  return run_callback(p, [=](ov_http_parser_t* parser) {
    OV_LOG_DEBUG("%s", "on_field_name");
    if (in_trailers(parser)) {
      return true;
    }
    if (parser->state == FIELD_VALUE) {
      add_header(parser);
    }
    ov_string_add(parser->incomplete_field_name.get(), {bytes, length});
    parser->state = FIELD_NAME;
    return true;
  });
}

int on_field_value(http_parser* p, const char* bytes, size_t length) {
  return run_callback(p, [=](ov_http_parser_t* parser) {
    OV_LOG_DEBUG("%s", "on_field_value");
    if (in_trailers(parser)) {
      return true;
    }
    if (parser->state != FIELD_NAME && parser->state != FIELD_VALUE) {
      throw_unexpected_state(parser);
    }
    const std::string_view piece(bytes, length);
    ov_string_add(parser->incomplete_field_value.get(), piece);
    parser->state = FIELD_VALUE;
    // The library lets a NUL pass as a value's first byte, where it would cut off the rest.
    return piece.find('\0') == std::string_view::npos;
  });
}

int on_headers_complete(http_parser* p) {
  return run_callback(p, [p](ov_http_parser_t* parser) {
    OV_LOG_DEBUG("%s", "on_headers_complete");
    OV_LOG_DEBUG("Content-Length: %" PRIu64, p->content_length);
    if (parser->incomplete_field_name->len > 0) {
      add_header(parser);
    }
    parser->state = HEADERS_COMPLETE;
    const bool no_body = reads_responses(parser) && has_no_body(p);
    if (reads_responses(parser) && !has_three_digit_code(parser)) {
      return FAILURE;
    }
    // The library reads a coding that it does not take for chunked, ",chunked" say, up to the
    // close, where others find chunks: the rest of the stream would be taken for this body.
    if (!no_body && parser->has_coding && (p->flags & F_CHUNKED) == 0) {
      return FAILURE;
    }
    // The library would take the bytes that a length names, which belong to the next answer.
    return no_body ? NO_BODY : ACCEPTED;
  });
}

int on_body(http_parser* p, const char* bytes, size_t length) {
  return run_callback(p, [=](ov_http_parser_t* parser) {
    ov_string_add(parser->incomplete_payload.get(), {bytes, length});
    return true;
  });
}

int on_message_complete(http_parser* p) {
  return run_callback(p, [p](ov_http_parser_t* parser) {
    OV_LOG_DEBUG("%s", "on_message_complete");
    if (reads_responses(parser) && is_interim(p)) {
      // Its headers are not those of the answer that follows.
      parser->message->headers.clear();
      parser->bound.reset();
      forget_header(parser);
      parser->has_coding = false;
      parser->status_line.clear();
      parser->state = CLEARED;
      parser->after_interim = true;
      http_parser_pause(p, 1);
      return true;
    }
    // The message takes the body, or its parts, so that it is not kept twice.
    ov_string_ptr body = std::exchange(parser->incomplete_payload, new_payload());
    parser->message->content_length = body->len;
    if (!parser->bound) {
      ov_http_payload_add_owned(parser->message, std::move(body), nullptr);
    } else if (!ov_http_parts_add(parser->message, *parser->bound, ov_string_view(body.get()))) {
      return false;
    }
    parser->state = MESSAGE_COMPLETE;
    // The library would run on into a pipelined message.
    http_parser_pause(p, 1);
    return true;
  });
}

size_t feed(ov_http_parser_t* parser, std::string_view bytes) {
  http_parser* p = &parser->parser;
  p->data = parser;
  size_t consumed = 0;
  // The library stops behind each interim answer, so that the next status line is noted from its
  // first byte.
  do {
    const std::string_view rest = bytes.substr(consumed);
    if (reads_responses(parser) && parser->state == CLEARED) {
      note_status_line(parser, rest);
    }
    // For a connection that ends too early the library counts a byte that it was never given.
    consumed +=
        std::min(http_parser_execute(p, &parser->settings, rest.data(), rest.size()), rest.size());
    if (HTTP_PARSER_ERRNO(p) == HPE_PAUSED) {
      http_parser_pause(p, 0);
    }
  } while (std::exchange(parser->after_interim, false) && consumed < bytes.size() &&
           HTTP_PARSER_ERRNO(p) == HPE_OK);
  if (!bytes.empty() || parser->state == MESSAGE_COMPLETE) {
    parser->at_message_start = parser->state == MESSAGE_COMPLETE;
  }
  return consumed;
}

bool has_failed(const ov_http_parser_t* parser) {
  return HTTP_PARSER_ERRNO(&parser->parser) != HPE_OK;
}

}  // namespace

ov_http_parser_ptr ov_http_parser_new(int type) {
  ov_http_parser_ptr parser(new ov_http_parser_t);
  parser->type = type;
  parser->incomplete_field_name = ov_string_make();
  parser->incomplete_field_value = ov_string_make();
  parser->incomplete_payload = new_payload();
  http_parser_settings_init(&parser->settings);
  parser->settings.on_header_field = on_field_name;
  parser->settings.on_header_value = on_field_value;
  parser->settings.on_headers_complete = on_headers_complete;
  parser->settings.on_body = on_body;
  parser->settings.on_message_complete = on_message_complete;
  ov_http_parser_clear(parser.get());
  return parser;
}

void ov_http_parser_free(ov_http_parser_t* parser) { delete parser; }

void ov_http_parser_clear(ov_http_parser_t* parser) {
  OV_ASSERT(parser != NULL);
  if (has_failed(parser)) {
    parser->message_is_stale = true;
  }
  http_parser_init(&parser->parser,
                   parser->type == OV_HTTP_PARSER_REQUESTS ? HTTP_REQUEST : HTTP_RESPONSE);
  parser->state = CLEARED;
  forget_header(parser);
  ov_string_truncate(parser->incomplete_payload.get(), 0);
  parser->bound.reset();
  parser->has_coding = false;
  parser->status_line.clear();
  parser->after_interim = false;
}

ov_http_parser_result_t ov_http_parser_status(const ov_http_parser_t* parser) {
  OV_ASSERT(parser != NULL);
  return parser->state == MESSAGE_COMPLETE ? OV_HTTP_PARSER_COMPLETE : OV_HTTP_PARSER_INCOMPLETE;
}

ov_http_parser_result_t ov_http_parser_execute(ov_http_parser_t* parser, ov_http_request_ptr* http,
                                               std::string_view bytes, size_t* consumed) {
  OV_ASSERT(parser != NULL);
  if (parser->state == MESSAGE_COMPLETE && !bytes.empty()) {
    throw_unexpected_state(parser);
  }
  if (*http == nullptr) {
    *http = reads_responses(parser) ? ov_http_new_response(0) : ov_http_request_new(HTTP_POST);
  }
  ov_http_request_t* message = http->get();
  parser->message = message;

  *consumed = feed(parser, bytes);
  parser->deferred.rethrow();

  message->status_code = HTTP_STATUS_OK;
  if (reads_responses(parser) || message->is_response) {
    message->status_code = parser->parser.status_code;
  }
  return has_failed(parser) ? OV_HTTP_PARSER_FAILED : ov_http_parser_status(parser);
}

const char* ov_http_parser_errmsg(const ov_http_parser_t* parser) {
  OV_ASSERT(parser != NULL);
  return http_errno_description(HTTP_PARSER_ERRNO(&parser->parser));
}

uint32_t ov_http_parser_nread(const ov_http_parser_t* parser) {
  OV_ASSERT(parser != NULL);
  return parser->parser.nread;
}

const char* ov_http_method_name(uint32_t method) {
  return method <= HTTP_SOURCE ? http_method_str(static_cast<http_method>(method)) : UNKNOWN_NAME;
}

const char* ov_http_status_name(uint32_t status_code) {
  return status_code <= HTTP_STATUS_NETWORK_AUTHENTICATION_REQUIRED
             ? http_status_str(static_cast<http_status>(status_code))
             : UNKNOWN_NAME;
}
