// The wire text of a message.

#include <zlib.h>

#include <algorithm>
#include <string>

#include "common/net/http/http.h"
#include "common/net/http/random.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/string.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

constexpr size_t BOUNDARY_LENGTH = 10;
// The value of Content-Length: written behind the body, right-aligned in room that was left for it.
constexpr size_t LENGTH_WIDTH = 18;
constexpr int GZIP_WINDOW_BITS = MAX_WBITS + 16;

// Where bytes go: to a connection, through `compress` unless that is NULL.
struct sink_t {
  ov_module_t* module;
  apr_socket_t* sock;
  z_stream* compress;

  void put(std::string_view text) const {
    ov_http_fill(module, sock, compress, text.data(), text.size());
  }

  template <class... Args>
  void print(const char* format, Args... args) const {
    ov_http_sprintf(module, sock, compress, format, args...);
  }

  // Any write may move or replace the buffer: only offsets among its unsent bytes stay valid.
  ov_output_t* output() const {
    ov_output_t* output = ov_tcp_get_output(module, sock, 0);
    OV_ASSERT(output != NULL);
    return output;
  }
};

const ov_http_url_info_t* target_of(const sink_t& sink) {
  const ov_tcp_host_t* host = ov_tcp_get_current_host(sink.module, sink.sock);
  OV_ASSERT(host != NULL);
  const ov_http_url_info_t* url_info = ov_http_get_url_info(sink.module->tcp, host);
  OV_ASSERT(url_info != NULL);
  return url_info;
}

void write_start_line(const sink_t& sink, const ov_http_message_t* message) {
  if (message->type == OV_HTTP_MESSAGE_RESPONSE) {
    const std::string_view status = ov_string_view(message->response.status);
    sink.print("HTTP/1.1 %hu %.*s\r\n", message->response.code, OV_FMT_VIEW(status));
    return;
  }
  const ov_string_t* own_path = ov_http_message_get_path(message);
  const std::string_view path =
      ov_string_view(own_path != nullptr ? own_path : target_of(sink)->path);
  const std::string_view method = ov_string_view(message->request.method);
  sink.print("%.*s %.*s HTTP/1.1\r\n", OV_FMT_VIEW(method), OV_FMT_VIEW(path));
}

void write_headers(const sink_t& sink, const ov_http_message_t* message) {
  for (const ov_http_header_t* header : message->headers) {
    const std::string_view name = ov_string_view(header->shared->name.get());
    const std::string_view value = ov_string_view(header->shared->value.get());
    sink.print("%.*s: %.*s\r\n", OV_FMT_VIEW(name), OV_FMT_VIEW(value));
  }
}

// Chooses the boundary of a message that has parts, and writes the header that names it.
std::string announce_boundary(const sink_t& sink, const ov_http_message_t* message) {
  if (message->parts.first == nullptr) {
    return {};
  }
  std::string boundary(BOUNDARY_LENGTH, '\0');
  ov_http_random_string(boundary.data(), boundary.size());
  sink.print("Content-Type: multipart/mixed;boundary=ORVEK_%.*s\r\n", OV_FMT_VIEW(boundary));
  return boundary;
}

void write_part(const sink_t& sink, const ov_http_message_t* part);

void write_content(const sink_t& sink, const ov_http_message_t* message,
                   const std::string& boundary) {
  for (const ov_http_buffer_t* buffer : message->body) {
    sink.put({buffer->data, buffer->len});
  }
  for (const ov_http_message_t* part : message->parts) {
    sink.print("\r\n--ORVEK_%s\r\n", boundary.c_str());
    write_part(sink, part);
  }
  if (message->parts.first != nullptr) {
    sink.print("\r\n--ORVEK_%s--", boundary.c_str());
  }
}

void write_part(const sink_t& sink, const ov_http_message_t* part) {
  write_headers(sink, part);
  const std::string boundary = announce_boundary(sink, part);
  sink.put("\r\n");
  write_content(sink, part, boundary);
}

// Writes the last header, the empty line and the body.
void write_measured_body(const sink_t& plain, const sink_t& sink, const ov_http_message_t* message,
                         const std::string& boundary) {
  plain.put("Content-Length: ");
  plain.put(std::string(LENGTH_WIDTH, ' '));
  const uint64_t length_end = plain.output()->buflen;
  plain.put("\r\n\r\n");
  const uint64_t body_start = plain.output()->buflen;

  write_content(sink, message, boundary);
  if (sink.compress != nullptr) {
    ov_http_compress(sink.module, sink.sock, sink.compress, nullptr, 0);
  }

  const ov_output_t* output = plain.output();
  const std::string length = std::to_string(output->buflen - body_start);
  std::copy_backward(length.begin(), length.end(), output->buf + output->bufstart + length_end);
}

void write_message(const sink_t& sink, const ov_http_message_t* message, int32_t format) {
  const sink_t plain = {.module = sink.module, .sock = sink.sock, .compress = nullptr};
  const bool is_request = message->type == OV_HTTP_MESSAGE_REQUEST;
  const bool has_body = message->body.first != nullptr || message->parts.first != nullptr;
  write_start_line(plain, message);
  write_headers(plain, message);
  if (is_request) {
    const std::string_view host = ov_string_view(target_of(plain)->host);
    plain.print("Host: %.*s\r\n", OV_FMT_VIEW(host));
  }
  const std::string boundary = announce_boundary(plain, message);
  // Even an empty stream has bytes, and behind a length of 0 they would pass for the next message.
  if (sink.compress != nullptr && has_body) {
    plain.put(format == OV_HTTP_COMPRESSION_GZIP ? "Content-Encoding: gzip\r\n"
                                                 : "Content-Encoding: deflate\r\n");
  }
  if (is_request) {
    plain.put("Accept-Encoding: deflate, gzip\r\n");
  }
  if (has_body) {
    write_measured_body(plain, sink, message, boundary);
  } else {
    plain.put("Content-Length: 0\r\n\r\n");
  }
}

// Leaves nothing of the message in the output when it throws.
void write_whole(const sink_t& sink, const ov_http_message_t* message, int32_t format) {
  const uint64_t start = sink.output()->buflen;
  try {
    ov_http_message_fill_output_internal(sink.module, sink.sock, message, sink.compress, format);
  } catch (...) {
    sink.output()->buflen = start;
    throw;
  }
}

// An unfinished stream gives Z_DATA_ERROR, and is freed all the same.
void end_deflate(z_stream* stream) {
  const int result = deflateEnd(stream);
  OV_ASSERT(result != Z_STREAM_ERROR);
}

// False when compressing failed, which has been logged.
bool write_compressed(ov_module_t* module, apr_socket_t* sock, const ov_http_message_t* message,
                      const ov_http_compression_t* compression) {
  OV_ASSERT(compression->level >= -1 && compression->level <= 9);
  OV_ASSERT(compression->memory_level >= 1 && compression->memory_level <= 9);
  z_stream stream{};
  const int window_bits =
      compression->format == OV_HTTP_COMPRESSION_GZIP ? GZIP_WINDOW_BITS : MAX_WBITS;
  const int result = deflateInit2(&stream, compression->level, Z_DEFLATED, window_bits,
                                  compression->memory_level, Z_DEFAULT_STRATEGY);
  if (result != Z_OK) {
    OV_LOG_DEBUG("zlib compression error (%d) %s; generating non-compressed HTTP message", result,
                 stream.msg != nullptr ? stream.msg : "");
    return false;
  }
  const ov_handle_t<z_stream, end_deflate> started(&stream);
  try {
    write_whole({.module = module, .sock = sock, .compress = &stream}, message,
                compression->format);
    return true;
  } catch (const ov_error_t& error) {
    OV_LOG_EXCEPTION(error, nullptr);
    return false;
  }
}

}  // namespace

void ov_http_message_fill_output_internal(ov_module_t* module, apr_socket_t* sock,
                                          const ov_http_message_t* message, z_stream* compress,
                                          int32_t format) {
  OV_ASSERT(message != NULL);
  const sink_t sink = {.module = module, .sock = sock, .compress = compress};
  if (message->type == OV_HTTP_MESSAGE_BODY_PART) {
    write_part(sink, message);
  } else {
    write_message(sink, message, format);
  }
}

void ov_http_message_fill_output(ov_module_t* module, apr_socket_t* sock,
                                 const ov_http_message_t* message,
                                 const ov_http_compression_t* compression) {
  if (compression == nullptr || !write_compressed(module, sock, message, compression)) {
    write_whole({.module = module, .sock = sock, .compress = nullptr}, message, 0);
  }
}

int32_t ov_http_messages_fill_output(ov_module_t* module, apr_socket_t* sock,
                                     const ov_http_messages_t* messages, bool all,
                                     const ov_http_compression_t* compression) {
  OV_ASSERT(messages != NULL);
  int32_t count = 0;
  for (const ov_http_message_t* message : *messages) {
    ov_http_message_fill_output(module, sock, message, compression);
    ++count;
    if (!all) {
      break;
    }
  }
  return count;
}
