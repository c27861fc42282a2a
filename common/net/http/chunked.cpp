// The chunked transfer coding, undone in place in the connection's input.

#include <cstring>

#include "common/net/http/internal.h"
#include "common/support/ascii.h"
#include "common/support/error.h"

namespace {

// Leaves room in the signed count for the bytes of earlier chunks, which lie in the input.
constexpr int64_t MAX_CHUNK_SIZE = INT64_MAX - INT32_MAX;

struct size_line_t {
  enum { COMPLETE, INCOMPLETE, MALFORMED } state;
  size_t length = 0;  // with the CR LF of the chunk before it, and that after the last chunk
  int64_t size = 0;
};

size_line_t read_size_line(std::string_view text, bool read_eof) {
  std::string_view rest = text;
  ov_take_prefix(rest, OV_HTTP_CRLF);
  int64_t size = 0;
  for (const char c : ov_take_while(rest, [](char d) { return ov_hex_value(d) >= 0; })) {
    if (size > (MAX_CHUNK_SIZE - ov_hex_value(c)) / 16) {
      return {size_line_t::MALFORMED};
    }
    size = size * 16 + ov_hex_value(c);
  }
  if (!ov_take_prefix(rest, OV_HTTP_CRLF)) {
    return {rest.size() < OV_HTTP_CRLF.size() ? size_line_t::INCOMPLETE : size_line_t::MALFORMED};
  }
  // The CR LF after the last chunk may be missing, but only other bytes or the close can show that.
  // Were the message handed out before it, it would arrive as data that nobody expects.
  if (size == 0 && !ov_take_prefix(rest, OV_HTTP_CRLF) && OV_HTTP_CRLF.starts_with(rest) &&
      !read_eof) {
    return {size_line_t::INCOMPLETE};
  }
  return {size_line_t::COMPLETE, text.size() - rest.size(), size};
}

// Removes the unread bytes from offset `from` up to `to`. Moving the shorter side keeps the cost
// independent of how much of a body lies before the gap, or how many messages behind it.
void close_gap(ov_input_t* input, size_t from, size_t to) {
  char* unread = input->buf + input->bufstart;
  const size_t behind = static_cast<size_t>(input->buflen) - to;
  if (from <= behind) {
    std::memmove(unread + (to - from), unread, from);
    ov_http_consume(input, to - from);
  } else {
    std::memmove(unread + from, unread + to, behind);
    input->buflen -= static_cast<int32_t>(to - from);
  }
}

bool join_chunks(ov_http_ctx_t* ctx, ov_input_t* input) {
  const std::string_view text = ov_http_unread(input);
  char* unread = input->buf + input->bufstart;
  size_t joined = ov_http_unread_body(input, ctx->content_length).size();
  size_t next = joined;
  while (ctx->chunked) {
    const size_line_t line = read_size_line(text.substr(next), ctx->read_eof);
    if (line.state == size_line_t::MALFORMED && next == joined) {
      OV_THROW("Invalid chunk size");
    }
    if (line.state != size_line_t::COMPLETE) {
      break;
    }
    const std::string_view data = text.substr(next + line.length, static_cast<size_t>(line.size));
    std::memmove(unread + joined, data.data(), data.size());
    joined += data.size();
    next += line.length + data.size();
    ctx->content_length += line.size;
    ctx->chunked = line.size > 0;
  }
  if (next == joined) {
    return false;
  }
  close_gap(input, joined, next);
  return true;
}

}  // namespace

bool ov_http_parse_chunk_size(ov_http_ctx_t* ctx, ov_input_t* input) {
  return !ctx->chunked || ov_http_reset_on_error(ctx, [&] { return join_chunks(ctx, input); });
}
