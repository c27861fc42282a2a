/*
 * Keeps one parser state for each connection, allocated in the connection's pool and found again
 * through its opaque slot. The first lookup creates the state and registers its cleanup; later
 * ones return the same object. A reset drops the message being read and ends decoding, but keeps
 * buffers for the next message. The pool's cleanup resets too, then also releases the heap memory
 * that a reset retains.
 */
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
  // The borrowers are plain pointers to messages, so they go before the messages that they point
  // to.
  ctx->borrowers.clear();
  ctx->codings.clear();
  ctx->parents.clear();
  ctx->current.reset();
  ctx->phase = ov_http_phase_t::HEAD;
  ctx->close = false;
  ctx->content_length = 0;
  ctx->chunked = false;
  ov_http_ctx_end_decoding(ctx);
  ctx->msg = {};
}

void ov_http_ctx_end_decoding(ov_http_ctx_t* ctx) {
  ctx->decompress.reset();
  ctx->msg.mid_stream = false;
  // NULL until a body is first decompressed, and again during the cleanup.
  if (ctx->plain != nullptr) {
    ctx->plain->bufstart = 0;
    ctx->plain->buflen = 0;
  }
  ctx->plain_length = 0;
  ctx->msg.scanned = 0;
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
