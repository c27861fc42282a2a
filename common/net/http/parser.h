// Parses HTTP/1.1 messages from the input buffer of a connection, as their bytes arrive. The result
// does not depend on how they were split across reads.
//
// The connection must exist; a NULL socket names the module's only one. Malformed input throws,
// after the connection's state has been reset. A line must fit the input buffer; a body need not.
#pragma once

#include "common/net/http/ctx.h"

struct ov_http_parse_options_t {
  bool skip_headers = false;  // the headers are obeyed but not stored
  bool skip_body = false;     // the body is dropped
  // The answer is to a HEAD request, so it has no body whatever its headers say. The parser cannot
  // know it: the caller, who sent the request, must say so.
  bool answers_head = false;
  // The most of a body that is stored, counted after decompression, over all parts and the headers
  // of parts. What comes past it is read and dropped as it arrives, without being decompressed, and
  // the message completes marked as cut (ov_http_message_is_cut). At OV_HTTP_MAX_BODY_SIZE or
  // above, a longer body is a parse error instead.
  uint64_t max_body_size = OV_HTTP_MAX_BODY_SIZE;
};

// Gives the next complete message, or NULL when more bytes are needed. Call it after each read
// until it gives NULL, also after the one that finds the peer's side closed: ov_tcp_read may then
// give nothing, but the close completes a body that has no length. Give the same options in every
// call on a connection.
//
// A multipart body gives parts and no bytes of its own. A response reads past interim (1xx)
// answers, which are dropped, except 101, which has no body and is given. See also
// ov_http_message_closes_connection.
ov_http_message_ptr ov_http_parse_input(ov_module_t* module, apr_socket_t* sock,
                                        ov_http_message_type_t type,
                                        const ov_http_parse_options_t& options);
ov_http_message_ptr ov_http_parse_response(ov_module_t* module, apr_socket_t* sock,
                                           const ov_http_parse_options_t& options);
ov_http_message_ptr ov_http_parse_request(ov_module_t* module, apr_socket_t* sock,
                                          const ov_http_parse_options_t& options);
// The same with no limit but the parser's own.
ov_http_message_ptr ov_http_parse_input(ov_module_t* module, apr_socket_t* sock,
                                        ov_http_message_type_t type, bool skip_headers,
                                        bool skip_body);
ov_http_message_ptr ov_http_parse_response(ov_module_t* module, apr_socket_t* sock,
                                           bool skip_headers, bool skip_body);
ov_http_message_ptr ov_http_parse_request(ov_module_t* module, apr_socket_t* sock,
                                          bool skip_headers, bool skip_body);

// The steps of the above. A line comes without its CR LF.

// Begins the current message, unless the line is empty.
void ov_http_parse_first_line(ov_http_ctx_t* ctx, ov_http_message_type_t type,
                              std::string_view line);
// Stores a header in the current message and obeys it.
void ov_http_parse_header_line(ov_http_ctx_t* ctx, std::string_view line, bool skip_headers);
