#include "common/net/http/ctx.h"

#include "common/net/tcp/tcp.h"
#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

}  // namespace

ov_http_ctx_t* ov_http_get_ctx(ov_module_t* module, apr_socket_t* sock) {
  if (void* known = ov_tcp_get_conn_opaque_ptr(module, sock, OV_HTTP_SLOT)) {
    return static_cast<ov_http_ctx_t*>(known);
  }
  apr_pool_t* pool = ov_tcp_get_conn_pool(module, sock);
  OV_ASSERT(pool != NULL);
  auto* ctx = new (apr_palloc(pool, sizeof(ov_http_ctx_t))) ov_http_ctx_t;
  apr_pool_cleanup_register(pool, ctx, ov_http_ctx_cleanup, apr_pool_cleanup_null);
  ov_tcp_set_conn_opaque_ptr(module, sock, OV_HTTP_SLOT, ctx);
  return ctx;
}

void ov_http_ctx_reset(ov_http_ctx_t* ctx) {
  OV_ASSERT(ctx != NULL);
  ctx->borrowers.clear();
  ctx->parents.clear();
  ctx->current.reset();
  ctx->in_body = false;
  ctx->close = false;
  ctx->keep_alive = false;
  ctx->is_http10 = false;
  ctx->content_length = 0;
  ctx->chunked = false;
  ctx->has_length = false;
  ctx->has_coding = false;
  ctx->codings.clear();
  ctx->after_chunk = false;
  ctx->in_trailers = false;
  ov_http_ctx_end_decoding(ctx);
  ctx->header_count = 0;
  ctx->part_count = 0;
  ctx->body_size = 0;
  ctx->cut = false;
  ctx->dropping = false;
  ctx->content_taken = false;
}

void ov_http_ctx_end_decoding(ov_http_ctx_t* ctx) {
  ctx->decompress.reset();
  ctx->mid_stream = false;
  if (ctx->plain != nullptr) {
    ctx->plain->bufstart = 0;
    ctx->plain->buflen = 0;
  }
  ctx->plain_length = 0;
  ctx->scanned = 0;
}

apr_status_t ov_http_ctx_cleanup(void* ctx) {
  auto* state = static_cast<ov_http_ctx_t*>(ctx);
  state->plain = nullptr;  // the host's own cleanups may have freed it already
  ov_http_ctx_reset(state);
  // The state lies in the pool, which runs no destructor: what they would free is freed here.
  std::vector<ov_http_message_t*>().swap(state->borrowers);
  std::string().swap(state->codings);
  return APR_SUCCESS;
}
