// Reads messages of the second HTTP layer. This is where the http-parser library is called.
#pragma once

#include <http_parser.h>

#include "common/net/ov_http/message.h"
#include "common/support/error.h"

enum ov_http_parser_result_t : int {
  OV_HTTP_PARSER_COMPLETE = 0,
  OV_HTTP_PARSER_INCOMPLETE = 1,
  OV_HTTP_PARSER_FAILED = 2,
};

enum class ov_http_parser_state_t : uint32_t {
  FIELD_NAME = 0,
  FIELD_VALUE = 1,
  HEADERS_COMPLETE = 2,
  CLEARED = 3,
  MESSAGE_COMPLETE = 4,
};

// The type of a request parser. Any other type reads responses.
constexpr int OV_HTTP_PARSER_REQUESTS = 0;
constexpr int OV_HTTP_PARSER_RESPONSES = 1;

struct ov_http_parser_t {
  int type = OV_HTTP_PARSER_REQUESTS;
  http_parser parser{};
  http_parser_settings settings{};
  ov_http_parser_state_t state = ov_http_parser_state_t::CLEARED;
  ov_string_ptr incomplete_field_name;
  ov_string_ptr incomplete_field_value;
  ov_string_ptr incomplete_payload;
  std::optional<std::string> bound;      // the delimiter, when the body is multipart
  ov_http_request_t* message = nullptr;  // the caller's; valid during a call only
  ov_deferred_error_t deferred;          // what a callback threw
  bool has_coding = false;               // a Transfer-Encoding header was seen
  // The first bytes of a response's status line, up to its end at most, which tell whether its
  // code has three digits.
  std::string status_line;
  bool after_interim = false;  // an interim answer has just been read past

  // These two describe the stream, not the message, and outlast a clear.
  bool at_message_start = true;   // no byte has come since the last complete message
  bool message_is_stale = false;  // the caller's object holds what a failed message left there
};

// Does nothing for NULL.
void ov_http_parser_free(ov_http_parser_t* parser);
using ov_http_parser_ptr = ov_handle_t<ov_http_parser_t, ov_http_parser_free>;

ov_http_parser_ptr ov_http_parser_new(int type);

// Makes the parser ready for a new message, also after a failure.
void ov_http_parser_clear(ov_http_parser_t* parser);

// OV_HTTP_PARSER_COMPLETE from the end of a message until the next clear, else _INCOMPLETE.
ov_http_parser_result_t ov_http_parser_status(const ov_http_parser_t* parser);

// Reads the next bytes of a message into `*http`, which is made when it is NULL, and stops at the
// message's end; `consumed` receives how many bytes that took. No bytes at all mean that the
// connection has ended: that completes a response without a length, and fails a message cut short.
//
// The message gets the headers (the last value of each name; no trailers), the status code (200
// for a request) and the body: one entry, or one for each part of a multipart/mixed body. It
// doesn't get the method or the URI.
//
// Throws for a bad boundary parameter, for a body that outgrows a host string, and for bytes after
// a complete message without a clear. Once a message has failed or thrown, every call fails until
// the parser is cleared.
ov_http_parser_result_t ov_http_parser_execute(ov_http_parser_t* parser, ov_http_request_ptr* http,
                                               std::string_view bytes, size_t* consumed);

// Why a message failed, and after how many bytes of its head.
const char* ov_http_parser_errmsg(const ov_http_parser_t* parser);
uint32_t ov_http_parser_nread(const ov_http_parser_t* parser);

// The library's constant texts for its numbers; "<unknown>" for any other.
const char* ov_http_method_name(uint32_t method);
const char* ov_http_status_name(uint32_t status_code);
