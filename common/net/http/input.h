// What the HTTP parser reads from: a connection's input without the chunk-size lines, decompressed
// where it has to be. What throws here resets the connection's state first.
#pragma once

#include "common/net/http/ctx.h"

// The buffer to parse next, or NULL when more bytes are needed. In a body, `counter` receives the
// address of the count of body bytes still to take from that buffer, which may hold fewer, or more.
//
// A buffer is given only when it has more than the state's `scanned` bytes to parse, or when the
// body has ended. An error is thrown only after all that precedes it has been scanned, so that a
// message's first error is the one reported, however its bytes arrive.
ov_input_t* ov_http_get_input(ov_module_t* module, apr_socket_t* sock, int64_t** counter);

// Cuts the complete chunk-size lines and trailer fields out of the input, which joins the chunks,
// and adds the sizes to `content_length`. False when more bytes are needed; true also for a body
// without chunks. Throws when the first of those lines is malformed, and stops at a later one that
// is.
bool ov_http_parse_chunk_size(ov_http_ctx_t* ctx, ov_input_t* input);

// Appends bytes of the buffer being parsed to the body of the current message, without a copy as
// long as the body lies there in one piece. Gives `len`. Throws when the body grows too large.
size_t ov_http_message_append_input(ov_http_ctx_t* ctx, const char* data, size_t len);

// Copies every body that a parsed message or its parts do not own.
void ov_http_message_detach_buffers(ov_http_message_t* message);
// The same for the message being parsed. Due before the input or `plain` is written to.
void ov_http_ctx_detach_buffers(ov_http_ctx_t* ctx);
