// Writes HTTP/1.1 messages into the output buffer of a connection, for the transport to send.
//
// The connection must exist; a NULL socket names the module's only one. The writer adds Host,
// Accept-Encoding, Content-Encoding and Content-Length, and Content-Type for a multipart body.
#pragma once

#include <apr_network_io.h>

#include "common/net/http/message.h"
#include "host/module.h"

struct z_stream_s;

constexpr int32_t OV_HTTP_COMPRESSION_GZIP = 0;
constexpr int32_t OV_HTTP_COMPRESSION_DEFLATE = 1;

struct ov_http_compression_t {
  int32_t format;        // anything but gzip means deflate
  int32_t level;         // -1 (zlib's default) to 9
  int32_t memory_level;  // 1 to 9
};

// Writes the oldest message of the queue, or `all`, and gives how many. They stay in the queue.
int32_t ov_http_messages_fill_output(ov_module_t* module, apr_socket_t* sock,
                                     const ov_http_messages_t* messages, bool all,
                                     const ov_http_compression_t* compression);

// The message is written plain without `compression`, and when compressing fails, which is logged.
// Throws only for want of memory or of random bytes for a boundary, and then writes nothing.
void ov_http_message_fill_output(ov_module_t* module, apr_socket_t* sock,
                                 const ov_http_message_t* message,
                                 const ov_http_compression_t* compression);

// The steps of the above. They write through the deflate stream `compress`, or plain when it is
// NULL, and throw when zlib fails.

// `format` is that of the stream.
void ov_http_message_fill_output_internal(ov_module_t* module, apr_socket_t* sock,
                                          const ov_http_message_t* message, z_stream_s* compress,
                                          int32_t format);
// The conversions are APR's.
void ov_http_sprintf(ov_module_t* module, apr_socket_t* sock, z_stream_s* compress,
                     const char* format, ...) OV_PRINTF(4, 5);
void ov_http_fill(ov_module_t* module, apr_socket_t* sock, z_stream_s* compress, const char* data,
                  size_t len);
// Needs a stream; a `len` of 0 finishes it.
void ov_http_compress(ov_module_t* module, apr_socket_t* sock, z_stream_s* compress,
                      const char* data, size_t len);
