// What the files of the HTTP parser share.
#pragma once

#include <algorithm>

#include "common/net/http/input.h"
#include "common/net/http/parser.h"

constexpr std::string_view OV_HTTP_CRLF = "\r\n";

// True once the headers of the outermost message are complete.
inline bool ov_http_is_past_head(const ov_http_ctx_t* ctx) {
  return ctx->phase != ov_http_phase_t::HEAD;
}

inline std::string_view ov_http_unread(const ov_input_t* buffer) {
  return {buffer->buf + buffer->bufstart, static_cast<size_t>(buffer->buflen)};
}

// Those unread bytes that belong to a body with `counter` bytes to go.
inline std::string_view ov_http_unread_body(const ov_input_t* buffer, int64_t counter) {
  const std::string_view bytes = ov_http_unread(buffer);
  return counter == OV_HTTP_UNTIL_CLOSE ? bytes : bytes.substr(0, static_cast<size_t>(counter));
}

// ov_http_get_input for the connection's state and input, which a parse call looks up once.
ov_input_t* ov_http_next_input(ov_module_t* module, apr_socket_t* sock, ov_http_ctx_t* ctx,
                               ov_input_t* input, int64_t** counter);

// Removes `len` unread bytes from the front of the buffer. They stay where they are in memory.
void ov_http_consume(ov_input_t* buffer, size_t len);
// The same for body bytes, which are counted off.
void ov_http_consume_body(ov_input_t* buffer, int64_t* counter, size_t len);

// Accounts for `len` more bytes of a body that are to be stored, and gives how many of them may be:
// fewer past the caller's limit, which cuts the message. Throws past the parser's own.
size_t ov_http_count_body(ov_http_ctx_t* ctx, size_t len);

// Gives back the count of stored bytes that have been dropped after all.
void ov_http_uncount_body(ov_http_ctx_t* ctx, size_t len);
// ov_http_message_append_input for a message that is not the current one.
void ov_http_append_content(ov_http_ctx_t* ctx, ov_http_message_t* message, const char* data,
                            size_t len);

// Once the body has been cut: closes the open parents, so that the outermost message is current
// again, and undoes no more of the content coding. What is left of the body is then dropped.
void ov_http_drop_rest_of_body(ov_http_ctx_t* ctx);

// Makes the state's inflate stream, unless it has one. Throws.
void ov_http_start_inflate(ov_http_ctx_t* ctx);
// Decompresses body bytes of the input into `plain`, which must not be full. False when that takes
// more bytes. Throws for a bad stream, but not in a call that adds to `plain`.
bool ov_http_inflate(ov_http_ctx_t* ctx, ov_input_t* input);

// Splits a header line or trailer field as a recipient must: the name is a token followed at once
// by the colon, and the line does not begin with a blank, which would fold it into the one before.
// Throws for anything else.
void ov_http_split_field_line(std::string_view line, ov_http_parsed_header_t* parsed);

// Ends the headers of the current message or part. One with a boundary becomes a parent.
void ov_http_begin_content(ov_http_ctx_t* ctx);
// Parses the next line or stretch of a multipart body from what ov_http_get_input gave.
void ov_http_parse_multipart(ov_http_ctx_t* ctx, ov_input_t* buffer, int64_t* counter,
                             bool skip_headers);
