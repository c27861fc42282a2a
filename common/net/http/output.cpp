// Puts bytes into the output buffer of a connection, plain or through a deflate stream.

#include <apr_strings.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <string>

#include "common/net/http/writer.h"
#include "common/net/tcp/tcp.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/scope.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

// The output, with at least `size` free bytes at its end. The transport grows it by a fixed step,
// which would copy a large message over and over, so it is asked to double instead.
ov_output_t* reserve(ov_module_t* module, apr_socket_t* sock, uint64_t size) {
  ov_output_t* output = ov_tcp_get_output(module, sock, 0);
  OV_ASSERT(output != NULL);
  if (OV_BUFFER_AVAIL(output) >= size) {
    return output;
  }
  return ov_tcp_get_output(module, sock, std::max(size, output->buflen));
}

char* end_of(const ov_output_t* output) { return output->buf + output->bufstart + output->buflen; }

uInt zlib_count(uint64_t len) {
  return static_cast<uInt>(std::min<uint64_t>(len, std::numeric_limits<uInt>::max()));
}

// Z_BUF_ERROR only says that there was nothing to do, or no room for it.
void check_deflate(const z_stream* stream, int result) {
  if (result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR) {
    return;
  }
  const char* text = stream->msg != nullptr ? stream->msg : "";
  if (result == Z_STREAM_ERROR) {
    OV_THROW("zlib compression error, stream error (Z_STREAM_ERROR) %s", text);
  }
  OV_THROW("zlib compression error (%d) %s", result, text);
}

size_t format_into(char* buffer, size_t size, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int len = apr_vsnprintf(buffer, size, format, copy);
  va_end(copy);
  OV_ASSERT(len >= 0);
  return static_cast<size_t>(len);
}

}  // namespace

void ov_http_compress(ov_module_t* module, apr_socket_t* sock, z_stream* compress, const char* data,
                      size_t len) {
  OV_ASSERT(compress != NULL);
  const int flush = len == 0 ? Z_FINISH : Z_NO_FLUSH;
  compress->next_in = reinterpret_cast<const Bytef*>(data);
  int result = Z_OK;
  do {
    ov_output_t* output = reserve(module, sock, 1);
    const uInt offered = zlib_count(len);
    const uInt room = zlib_count(OV_BUFFER_AVAIL(output));
    compress->avail_in = offered;
    compress->next_out = reinterpret_cast<Bytef*>(end_of(output));
    compress->avail_out = room;
    result = deflate(compress, flush);
    check_deflate(compress, result);
    output->buflen += room - compress->avail_out;
    len -= offered - compress->avail_in;
  } while (result != Z_STREAM_END && (compress->avail_out == 0 || (len > 0 && result == Z_OK)));
}

void ov_http_fill(ov_module_t* module, apr_socket_t* sock, z_stream* compress, const char* data,
                  size_t len) {
  if (len == 0) {
    return;
  }
  if (compress != nullptr) {
    ov_http_compress(module, sock, compress, data, len);
    return;
  }
  ov_output_t* output = reserve(module, sock, len);
  std::memcpy(end_of(output), data, len);
  output->buflen += len;
}

void ov_http_sprintf(ov_module_t* module, apr_socket_t* sock, z_stream* compress,
                     const char* format, ...) {
  va_list args;
  va_start(args, format);
  const ov_on_exit_t end_args([&args] { va_end(args); });
  const size_t len = format_into(nullptr, 0, format, args);
  const auto format_to = [&](char* buffer) {
    const size_t written = format_into(buffer, len + 1, format, args);
    OV_ASSERT(written == len);
  };
  if (compress != nullptr) {
    std::string text(len, '\0');
    format_to(text.data());
    ov_http_fill(module, sock, compress, text.data(), len);
  } else {
    ov_output_t* output = reserve(module, sock, len + 1);
    format_to(end_of(output));
    output->buflen += len;
  }
}
