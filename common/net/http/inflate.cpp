// The gzip and deflate content codings, undone into the state's `plain` buffer.

#include <zlib.h>

#include <cstring>

#include "common/net/http/internal.h"
#include "common/support/error.h"
#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

// The largest window, behind either a zlib or a gzip header.
constexpr int ANY_HEADER_WINDOW_BITS = MAX_WBITS + 32;

const char* message_of(const z_stream& stream) { return stream.msg != nullptr ? stream.msg : ""; }

[[noreturn]] void throw_inflate_error(const z_stream& stream, int result) {
  const char* text = message_of(stream);
  switch (result) {
    case Z_DATA_ERROR:
      OV_THROW("zlib decompression error, data error (Z_DATA_ERROR) %s", text);
    case Z_STREAM_ERROR:
      OV_THROW("zlib decompression error, stream error (Z_STREAM_ERROR) %s", text);
    case Z_MEM_ERROR:
      OV_THROW("zlib decompression error, insufficient memory (Z_MEM_ERROR) %s", text);
    default:
      OV_THROW("zlib decompression error (%d) %s", result, text);
  }
}

// Gathers the free space of `plain` at its end, over bytes that a body may still point to.
void make_room(ov_http_ctx_t* ctx) {
  ov_http_ctx_detach_buffers(ctx);
  ov_input_t* plain = ctx->plain;
  if (plain->bufstart > 0) {
    std::memmove(plain->buf, plain->buf + plain->bufstart, static_cast<size_t>(plain->buflen));
    plain->bufstart = 0;
  }
}

}  // namespace

void ov_http_inflate_free(z_stream* stream) {
  inflateEnd(stream);
  delete stream;
}

void ov_http_start_inflate(ov_http_ctx_t* ctx) {
  if (ctx->decompress != nullptr) {
    return;
  }
  auto stream = std::make_unique<z_stream>();
  if (const int result = inflateInit2(stream.get(), ANY_HEADER_WINDOW_BITS); result != Z_OK) {
    OV_THROW("zlib decompression error (%d) %s", result, message_of(*stream));
  }
  ctx->decompress.reset(stream.release());
}

bool ov_http_inflate(ov_http_ctx_t* ctx, ov_input_t* input) {
  const std::string_view source = ov_http_unread_body(input, ctx->content_length);
  // In mid-stream zlib may hold output, or an error, that needs no more input.
  if (source.empty() && !ctx->msg.mid_stream) {
    return false;
  }
  make_room(ctx);
  ov_input_t* plain = ctx->plain;
  const auto room = static_cast<uInt>(plain->bufsize - plain->buflen);
  z_stream& stream = *ctx->decompress;
  stream.next_in = reinterpret_cast<const Bytef*>(source.data());
  stream.avail_in = static_cast<uInt>(source.size());
  stream.next_out = reinterpret_cast<Bytef*>(plain->buf + plain->buflen);
  stream.avail_out = room;
  const int result = inflate(&stream, Z_SYNC_FLUSH);

  const size_t consumed = source.size() - stream.avail_in;
  const auto produced = static_cast<int32_t>(room - stream.avail_out);
  ov_http_consume_body(input, &ctx->content_length, consumed);
  plain->buflen += produced;
  ctx->plain_length += produced;
  ctx->msg.mid_stream = result != Z_STREAM_END;
  if (result == Z_STREAM_END) {
    const int reset_result = inflateReset(&stream);  // for a stream that follows in the same body
    OV_ASSERT(reset_result == Z_OK);
  } else if (result != Z_OK && result != Z_BUF_ERROR && produced == 0) {
    // zlib repeats an error in every call, so one that comes behind output can wait for the next.
    throw_inflate_error(stream, result);
  }
  return consumed > 0 || produced > 0;
}
