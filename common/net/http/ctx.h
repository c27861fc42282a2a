// What the HTTP parser remembers of a connection between its calls.
#pragma once

#include <apr_network_io.h>

#include <string>
#include <vector>

#include "common/net/http/message.h"
#include "host/module.h"

struct z_stream_s;

// HTTP's opaque slot in every host and every connection of a transport context.
constexpr uint32_t OV_HTTP_SLOT = 0;

// What a peer can make the parser keep. More is a parse error.
constexpr uint64_t OV_HTTP_MAX_BODY_SIZE = UINT32_MAX;  // decompressed, over all parts
constexpr uint32_t OV_HTTP_MAX_HEADERS = 1000;          // lines stored in one message or part
constexpr uint32_t OV_HTTP_MAX_PARTS = 10000;           // over all levels
constexpr size_t OV_HTTP_MAX_NESTING = 32;
constexpr int32_t OV_HTTP_MAX_BOUNDARY_LENGTH = 1024;

// The length of a body that ends when the peer closes its side.
constexpr int64_t OV_HTTP_UNTIL_CLOSE = -1;

// Ends and frees an inflate stream.
void ov_http_inflate_free(z_stream_s* stream);

// Where the parser is in the message that it reads. Every phase but BODY and DROPPING ends at a
// line, or at a delimiter; those two end when the body counter reaches 0.
enum class ov_http_phase_t : uint8_t {
  HEAD,       // the start line, and then the headers; `current` is NULL until the start line
  BODY,       // the body of the outermost message, or what follows its last delimiter
  PART_HEAD,  // the headers of the part `current`, whose parent is the last of `parents`
  // The content of the part `current`; or, while `current` is NULL, what comes before the first
  // delimiter of the last of `parents`; or the epilogue of `current`, a part closed by its own
  // last delimiter.
  PART_CONTENT,
  DROPPING,  // the body has outgrown `body_limit`: the rest is read and dropped
};

// What the parser knows of the message that it reads, besides the members below. It goes with
// the message, as a whole, and holds nothing that a reset would have to free.
struct ov_http_message_state_t {
  bool keep_alive = false;  // "Connection: keep-alive" was seen
  bool is_http10 = false;   // the status line said HTTP/1.0
  bool has_length = false;  // a Content-Length header was seen
  bool has_coding = false;  // a Transfer-Encoding header was seen

  bool after_chunk = false;  // a chunk has been announced: a CR LF ends its data
  bool in_trailers = false;  // the last chunk has come, and the trailer fields follow
  bool mid_stream = false;   // `decompress` has begun a stream and not seen its end

  // Some of the content of the part, preamble or epilogue being read has been taken: the unread
  // bytes do not begin a line.
  bool content_taken = false;
  size_t scanned = 0;  // bytes at the front of the buffer to parse that wait for more to follow

  // What the limits of parser.h apply to.
  uint32_t header_count = 0;  // of `current`
  uint32_t part_count = 0;
  uint64_t body_size = 0;  // stored so far, over all parts, headers of parts included
  // The body has just outgrown `body_limit`: the parser closes what is open and enters DROPPING
  // before it reads on.
  bool must_drop = false;
};

struct ov_http_ctx_t {
  ov_http_messages_t parents;   // the open multipart messages, outermost first
  ov_http_message_ptr current;  // the message or part being parsed; NULL before one begins
  ov_http_phase_t phase = ov_http_phase_t::HEAD;
  // The connection ends after `current`: "Connection: close" was seen or, once the head is
  // complete, HTTP/1.0 was spoken without "keep-alive".
  bool close = false;
  // The bytes of the body, as it was sent, that have yet to leave the input: OV_HTTP_UNTIL_CLOSE,
  // or in a chunked body those of the chunks announced so far.
  int64_t content_length = 0;
  bool chunked = false;  // the end of the chunks, the empty line after the trailers, is to come
  ov_handle_t<z_stream_s, ov_http_inflate_free> decompress;
  ov_input_t* plain = nullptr;  // decompressed bytes; made on first use, in the connection's pool
  int64_t plain_length = 0;     // how many of them are not taken yet
  ov_http_message_state_t msg;

  // These outlast a message. `plain` above is only emptied.
  bool read_eof = false;  // no more bytes will come; known only while a body needs to know
  // The most of a body that the caller wants kept, as the last parse call gave it.
  uint64_t body_limit = OV_HTTP_MAX_BODY_SIZE;

  // These two go with the message too, but are only emptied with it, so that they keep their room.
  // The messages whose body lies in the input or in `plain`.
  std::vector<ov_http_message_t*> borrowers;
  std::string codings;  // the Content-Encoding list, over all its lines
};

// The state of a connection, which must exist. It lives as long as the connection.
ov_http_ctx_t* ov_http_get_ctx(ov_module_t* module, apr_socket_t* sock);

// Frees the message being parsed; the next byte of the input begins a new one.
void ov_http_ctx_reset(ov_http_ctx_t* ctx);

// Ends the inflate stream and empties `plain`, whose bytes no message may point to.
void ov_http_ctx_end_decoding(ov_http_ctx_t* ctx);

// The cleanup of the connection's pool: resets the state and frees all its heap memory.
apr_status_t ov_http_ctx_cleanup(void* ctx);

// Runs a step of the parser, and resets the state before an exception leaves it.
template <class Step>
auto ov_http_reset_on_error(ov_http_ctx_t* ctx, Step step) {
  try {
    return step();
  } catch (...) {
    ov_http_ctx_reset(ctx);
    throw;
  }
}
