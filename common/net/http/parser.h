// Parses HTTP/1.1 messages from the input buffer of a connection, as their bytes arrive. The result
// does not depend on how they were split across reads.
//
// The connection must exist; a NULL socket names the module's only one. Malformed input throws,
// after the connection's state has been reset. A line must fit the input buffer; a body need not.
#pragma once

#include "common/net/http/ctx.h"

// What a peer can make the parser keep. More is a parse error.
constexpr uint64_t OV_HTTP_MAX_BODY_SIZE = UINT32_MAX;  // decompressed, over all parts
constexpr uint32_t OV_HTTP_MAX_HEADERS = 1000;          // lines stored in one message or part
constexpr uint32_t OV_HTTP_MAX_PARTS = 10000;           // over all levels
constexpr size_t OV_HTTP_MAX_NESTING = 32;
constexpr int32_t OV_HTTP_MAX_BOUNDARY_LENGTH = 1024;

// Gives the next complete message, or NULL when more bytes are needed. Call it after each read
// until it gives NULL, also after the one that finds the peer's side closed: ov_tcp_read may then
// give nothing, but the close completes a body that has no length.
//
// With `skip_headers` the headers are obeyed but not stored; with `skip_body` the body is dropped.
// A multipart body gives parts and no bytes of its own.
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
