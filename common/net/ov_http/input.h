// The second HTTP layer on a host input buffer.
#pragma once

#include "common/net/ov_http/parser.h"
#include "host/io.h"

// What an input needs to read requests. It lives as long as the input's pool.
struct ov_http_input_ctx_t {
  apr_pool_t* pool;  // a child of the input's pool
  ov_http_request_ptr message;
  ov_http_parser_ptr parser;
};

void ov_http_input_ctx_init(ov_input_t* input);
// The input must have been given one.
ov_http_input_ctx_t* ov_http_input_ctx_get(ov_input_t* input);

// ov_http_parser_execute on the unread bytes of `input`, for message after message: a complete one
// stays in `*http` until the next call, and what follows it stays unread. Call it with an empty
// input only when the connection has ended.
//
// A failure is logged. It drops the input, as an exception does, and so does every further call
// until the parser is cleared.
ov_http_parser_result_t ov_http_parse_input(ov_http_parser_t* parser, ov_http_request_ptr* http,
                                            ov_input_t* input);
