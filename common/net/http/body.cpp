// The body of a parsed message: it points into the buffer being parsed for as long as it can.

#include <cstring>

#include "common/net/http/internal.h"
#include "common/support/error.h"
#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

constexpr size_t BLOCK_UNIT = 1024;

bool is_borrowed(const ov_http_buffer_t* buffer) { return buffer->free == nullptr; }

// Makes the buffer own its bytes, in a block of at least `size`, and gives the block. A block that
// has to grow grows by half, so that a body costs linear time where realloc has to copy.
char* reserve(ov_http_buffer_t* buffer, size_t size) {
  OV_ASSERT(buffer->owner == NULL && (is_borrowed(buffer) || buffer->free == ov_heap_free));
  char* block = is_borrowed(buffer) ? nullptr : const_cast<char*>(buffer->data);
  if (size <= buffer->capacity) {
    return block;
  }
  const size_t wanted = std::max(size, buffer->capacity + buffer->capacity / 2);
  const size_t capacity = (wanted + BLOCK_UNIT - 1) / BLOCK_UNIT * BLOCK_UNIT;
  auto* grown = static_cast<char*>(std::realloc(block, capacity));
  if (grown == nullptr) {
    OV_THROW("Out of memory for an HTTP message body");
  }
  if (is_borrowed(buffer)) {
    std::memcpy(grown, buffer->data, buffer->len);
  }
  buffer->data = grown;
  buffer->free = ov_heap_free;
  buffer->capacity = capacity;
  return grown;
}

void append(ov_http_ctx_t* ctx, ov_http_message_t* message, const char* data, size_t len) {
  len = ov_http_count_body(ctx, len);
  if (len == 0) {
    return;
  }
  ov_http_buffer_t* buffer = message->body.last;
  if (buffer == nullptr) {
    ctx->borrowers.push_back(message);
    ov_http_message_append_buffer_shared(message, data, static_cast<uint32_t>(len));
    return;
  }
  if (!is_borrowed(buffer) || buffer->data + buffer->len != data) {
    std::memcpy(reserve(buffer, buffer->len + len) + buffer->len, data, len);
  }
  buffer->len += static_cast<uint32_t>(len);
}

}  // namespace

size_t ov_http_count_body(ov_http_ctx_t* ctx, size_t len) {
  const uint64_t limit = std::min(ctx->body_limit, OV_HTTP_MAX_BODY_SIZE);
  const uint64_t room = limit - std::min(ctx->msg.body_size, limit);
  if (len > room) {
    if (ctx->body_limit >= OV_HTTP_MAX_BODY_SIZE) {
      OV_THROW("HTTP message body is too large (more than %" PRIu64 " bytes)",
               OV_HTTP_MAX_BODY_SIZE);
    }
    ctx->msg.must_drop = true;
    len = static_cast<size_t>(room);
  }
  ctx->msg.body_size += len;
  return len;
}

void ov_http_uncount_body(ov_http_ctx_t* ctx, size_t len) {
  OV_ASSERT(len <= ctx->msg.body_size);
  ctx->msg.body_size -= len;
}

void ov_http_append_content(ov_http_ctx_t* ctx, ov_http_message_t* message, const char* data,
                            size_t len) {
  OV_ASSERT(ctx != NULL && message != NULL);
  if (len > 0) {
    ov_http_reset_on_error(ctx, [&] { append(ctx, message, data, len); });
  }
}

size_t ov_http_message_append_input(ov_http_ctx_t* ctx, const char* data, size_t len) {
  OV_ASSERT(ctx != NULL && ctx->current != NULL);
  ov_http_append_content(ctx, ctx->current.get(), data, len);
  return len;
}

void ov_http_message_detach_buffers(ov_http_message_t* message) {
  OV_ASSERT(message != NULL);
  for (ov_http_message_t* part : message->parts) {
    ov_http_message_detach_buffers(part);
  }
  for (ov_http_buffer_t* buffer : message->body) {
    if (is_borrowed(buffer)) {
      reserve(buffer, buffer->len);
    }
  }
}

void ov_http_ctx_detach_buffers(ov_http_ctx_t* ctx) {
  OV_ASSERT(ctx != NULL);
  ov_http_reset_on_error(ctx, [ctx] {
    for (ov_http_message_t* message : ctx->borrowers) {
      ov_http_message_detach_buffers(message);
    }
  });
  ctx->borrowers.clear();
}

void ov_http_drop_rest_of_body(ov_http_ctx_t* ctx) {
  OV_ASSERT(ctx != NULL && ctx->msg.must_drop && ctx->phase != ov_http_phase_t::DROPPING);
  // `plain` is about to be emptied, and may hold what a message points to.
  ov_http_ctx_detach_buffers(ctx);
  while (ov_http_message_t* parent = ctx->parents.last) {
    ov_dlist_remove(ctx->parents, parent);
    if (ctx->current != nullptr) {
      ov_http_message_append_body_part(parent, std::move(ctx->current));
    }
    ctx->current.reset(parent);
  }
  ctx->current->is_cut = true;
  // Dropped bytes need not be decompressed: the raw body alone says where the message ends.
  ov_http_ctx_end_decoding(ctx);
  ctx->msg.must_drop = false;
  ctx->phase = ov_http_phase_t::DROPPING;
}
