// Finds the next bytes to parse, behind the chunked and the compressed coding of a body.

#include "common/net/http/internal.h"
#include "common/net/tcp/tcp.h"
#include "common/support/error.h"
#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

// True when all that is left of the body, as it was sent, lies in the input.
bool has_arrived(const ov_http_ctx_t* ctx, const ov_input_t* input) {
  return !ctx->chunked && ctx->content_length != OV_HTTP_UNTIL_CLOSE &&
         ctx->content_length <= input->buflen;
}

// The test of `chunked` comes first because ov_http_parse_chunk_size gives true for a body without
// chunks, which would keep the loops of the callers running for ever.
bool read_next_chunks(ov_http_ctx_t* ctx, ov_input_t* input) {
  return ctx->chunked && ov_http_parse_chunk_size(ctx, input);
}

void notice_close(ov_module_t* module, apr_socket_t* sock, ov_http_ctx_t* ctx,
                  const ov_input_t* input) {
  const bool until_close = ctx->content_length == OV_HTTP_UNTIL_CLOSE;
  if (until_close || ctx->chunked) {
    ctx->read_eof = ov_tcp_conn_is_read_eof(module, sock);
  }
  if (until_close && ctx->read_eof) {
    // The close marks the end of the body, so what is unread becomes its length. has_arrived can
    // then hold, and ov_http_consume_body counts down from here on.
    ctx->content_length = input->buflen;
  }
}

// Each round adds chunk sizes to `content_length`, which widens the view of the body. With 10
// bytes to go, 12 unread and 10 scanned, has_arrived ends the loop, and the input without news in
// it tells the parser that the body is over.
ov_input_t* get_raw(ov_http_ctx_t* ctx, ov_input_t* input) {
  while (ov_http_unread_body(input, ctx->content_length).size() <= ctx->msg.scanned &&
         !has_arrived(ctx, input)) {
    if (!read_next_chunks(ctx, input)) {
      return nullptr;
    }
  }
  return input;
}

ov_input_t* get_plain(ov_module_t* module, apr_socket_t* sock, ov_http_ctx_t* ctx,
                      ov_input_t* input) {
  if (ctx->plain == nullptr) {
    ctx->plain = ov_module_input_new(module, ov_tcp_get_conn_pool(module, sock));
  }
  while (static_cast<size_t>(ctx->plain_length) <= ctx->msg.scanned) {
    // Everything in `plain` has been scanned and none of it consumed, so waiting would not make
    // room. ov_http_inflate also requires that there is some.
    if (ctx->plain->buflen == ctx->plain->bufsize) {
      OV_THROW("Decompressed too much HTTP data from %s; please increase BufferSize",
               ov_tcp_get_remote_conn_str(module, sock));
    }
    // Bytes at hand are inflated before the next chunk-size line is read, so a bad line is
    // reported only after the data in front of it.
    if (ov_http_inflate(ctx, input) || read_next_chunks(ctx, input)) {
      continue;
    }
    if (!has_arrived(ctx, input)) {
      return nullptr;
    }
    if (ctx->msg.mid_stream) {
      OV_THROW("Error decompressing data: incomplete or truncated stream");
    }
    break;
  }
  return ctx->plain;
}

}  // namespace

void ov_http_consume(ov_input_t* buffer, size_t len) {
  OV_ASSERT(len <= static_cast<size_t>(buffer->buflen));
  buffer->buflen -= static_cast<int32_t>(len);
  // An emptied buffer starts at 0 again, which regains its whole size without moving bytes. From
  // start 100 with 20 unread, taking 5 gives 105 and 15, taking 20 gives 0 and 0.
  buffer->bufstart = buffer->buflen > 0 ? buffer->bufstart + static_cast<int32_t>(len) : 0;
}

void ov_http_consume_body(ov_input_t* buffer, int64_t* counter, size_t len) {
  ov_http_consume(buffer, len);
  // OV_HTTP_UNTIL_CLOSE is a marker, not a count, and must survive the subtraction.
  if (*counter != OV_HTTP_UNTIL_CLOSE) {
    *counter -= static_cast<int64_t>(len);
  }
}

ov_input_t* ov_http_get_input(ov_module_t* module, apr_socket_t* sock, int64_t** counter) {
  return ov_http_next_input(module, sock, ov_http_get_ctx(module, sock),
                            ov_tcp_get_input(module, sock), counter);
}

ov_input_t* ov_http_next_input(ov_module_t* module, apr_socket_t* sock, ov_http_ctx_t* ctx,
                               ov_input_t* input, int64_t** counter) {
  OV_ASSERT(input != NULL);
  *counter = &ctx->content_length;
  // The head has no length yet, so any unread byte beyond `scanned` is news.
  if (!ov_http_is_past_head(ctx)) {
    return ov_http_unread(input).size() > ctx->msg.scanned ? input : nullptr;
  }
  notice_close(module, sock, ctx, input);
  if (ctx->decompress != nullptr) {
    *counter = &ctx->plain_length;
  }
  return ov_http_reset_on_error(ctx, [&] {
    return ctx->decompress != nullptr ? get_plain(module, sock, ctx, input) : get_raw(ctx, input);
  });
}
