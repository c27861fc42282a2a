// The chunked transfer coding, undone in place in the connection's input.

#include <cstring>

#include "common/net/http/chars.h"
#include "common/net/http/internal.h"
#include "common/support/ascii.h"
#include "common/support/error.h"

namespace {

// Leaves room in the signed count for the bytes of earlier chunks, which lie in the input.
constexpr int64_t MAX_CHUNK_SIZE = INT64_MAX - INT32_MAX;

// A size line, or a line of the trailers.
struct chunk_line_t {
  enum { COMPLETE, INCOMPLETE, MALFORMED } state;
  size_t length = 0;  // with the CR LF that ends the chunk before it
  int64_t size = 0;
  const char* error = nullptr;  // what is malformed
};

chunk_line_t malformed(const char* error) { return {chunk_line_t::MALFORMED, 0, 0, error}; }

enum skipped_t { SKIPPED, INCOMPLETE, MALFORMED };

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cuts a quoted string, its quotes included, off the front of `text`.
skipped_t skip_quoted(std::string_view& text) {
  for (size_t at = 1; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      text.remove_prefix(at + 1);
      return SKIPPED;
    }
    if (c == '\\') {
      ++at;
      if (at < text.size() && !ov_http_is_field_byte(text[at])) {
        return MALFORMED;
      }
    } else if (!ov_http_is_field_byte(c)) {
      return MALFORMED;
    }
  }
  return INCOMPLETE;
}

// Cuts the extensions of a chunk off the front of `text`, up to the CR LF that ends its size line:
// `*( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] )`. Nothing here steers the
// parser, and a recipient ignores what it does not understand; but the syntax is checked, so that
// no reader can find the line's end elsewhere.
skipped_t skip_extensions(std::string_view& text) {
  while (true) {
    std::string_view rest = text;
    ov_take_while(rest, is_blank);
    if (rest.empty()) {
      return INCOMPLETE;
    }
    if (!ov_take_prefix(rest, ";")) {
      return rest.front() == '\r' && rest.size() == text.size() ? SKIPPED : MALFORMED;
    }
    ov_take_while(rest, is_blank);
    if (ov_take_while(rest, ov_http_is_token_byte).empty()) {
      return rest.empty() ? INCOMPLETE : MALFORMED;
    }
    std::string_view value = rest;
    ov_take_while(value, is_blank);
    if (ov_take_prefix(value, "=")) {
      ov_take_while(value, is_blank);
      if (value.empty()) {
        return INCOMPLETE;
      }
      if (value.front() == '"') {
        if (const skipped_t quoted = skip_quoted(value); quoted != SKIPPED) {
          return quoted;
        }
      } else if (ov_take_while(value, ov_http_is_token_byte).empty()) {
        return MALFORMED;
      }
      rest = value;
    }
    text = rest;
  }
}

chunk_line_t read_size_line(std::string_view text, bool after_chunk) {
  std::string_view rest = text;
  if (after_chunk && !ov_take_prefix(rest, OV_HTTP_CRLF)) {
    return rest.size() < OV_HTTP_CRLF.size() ? chunk_line_t{chunk_line_t::INCOMPLETE}
                                             : malformed("Missing CR LF after chunk data");
  }
  int64_t size = 0;
  const std::string_view digits = ov_take_while(rest, [](char d) { return ov_hex_value(d) >= 0; });
  for (const char c : digits) {
    if (size > (MAX_CHUNK_SIZE - ov_hex_value(c)) / 16) {
      return malformed("Invalid chunk size");
    }
    size = size * 16 + ov_hex_value(c);
  }
  // An empty line is the last chunk; but extensions need a size to extend. They are read once
  // their line is complete: until then a read costs a search for the line's end, not a parse.
  if (!digits.empty() && !rest.starts_with('\r') && rest.find('\n') == std::string_view::npos) {
    return {chunk_line_t::INCOMPLETE};
  }
  const skipped_t extensions = digits.empty() ? SKIPPED : skip_extensions(rest);
  if (extensions == INCOMPLETE) {
    return {chunk_line_t::INCOMPLETE};
  }
  if (extensions == MALFORMED || !ov_take_prefix(rest, OV_HTTP_CRLF)) {
    return extensions == SKIPPED && rest.size() < OV_HTTP_CRLF.size()
               ? chunk_line_t{chunk_line_t::INCOMPLETE}
               : malformed("Invalid chunk size");
  }
  return {chunk_line_t::COMPLETE, text.size() - rest.size(), size};
}

// A trailer field is checked and dropped: it could otherwise change a header that was obeyed.
// Gives a length of 0 for the empty line that ends the trailers.
chunk_line_t read_trailer_line(ov_http_ctx_t* ctx, std::string_view text, bool is_first) {
  const size_t end = text.find(OV_HTTP_CRLF);
  if (end == std::string_view::npos) {
    // A peer that closes right after the last chunk has sent all there is.
    const bool is_end = ctx->read_eof && text.empty();
    return {is_end ? chunk_line_t::COMPLETE : chunk_line_t::INCOMPLETE};
  }
  if (end == 0) {
    return {chunk_line_t::COMPLETE, OV_HTTP_CRLF.size()};
  }
  try {
    ov_http_parsed_header_t parsed;
    ov_http_split_field_line(text.substr(0, end), &parsed);
    if (++ctx->msg.header_count > OV_HTTP_MAX_HEADERS) {
      OV_THROW("Too many HTTP headers (more than %u)", OV_HTTP_MAX_HEADERS);
    }
  } catch (const ov_error_t&) {
    if (is_first) {
      throw;
    }
    return {chunk_line_t::MALFORMED};
  }
  return {chunk_line_t::COMPLETE, end + OV_HTTP_CRLF.size(), 1};
}

// Reads the line at the front of `text`, and what it says into the state. The first error of the
// body throws; a later one waits until what precedes it has been parsed.
chunk_line_t take_line(ov_http_ctx_t* ctx, std::string_view text, bool is_first) {
  if (ctx->msg.in_trailers) {
    const chunk_line_t line = read_trailer_line(ctx, text, is_first);
    if (line.state == chunk_line_t::COMPLETE && line.size == 0) {
      ctx->msg.in_trailers = false;
      ctx->chunked = false;
    }
    return {line.state, line.length};
  }
  const chunk_line_t line = read_size_line(text, ctx->msg.after_chunk);
  if (line.state == chunk_line_t::MALFORMED && is_first) {
    OV_THROW("%s", line.error);
  }
  if (line.state == chunk_line_t::COMPLETE) {
    ctx->msg.after_chunk = line.size > 0;
    ctx->msg.in_trailers = line.size == 0;
  }
  return line;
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
    const chunk_line_t line = take_line(ctx, text.substr(next), next == joined);
    if (line.state != chunk_line_t::COMPLETE) {
      break;
    }
    const std::string_view data = text.substr(next + line.length, static_cast<size_t>(line.size));
    if (!ctx->msg.in_trailers && ctx->msg.after_chunk) {
      std::memmove(unread + joined, data.data(), data.size());
      joined += data.size();
      next += data.size();
      ctx->content_length += line.size;
    }
    next += line.length;
  }
  if (next == joined && ctx->chunked) {
    return false;
  }
  close_gap(input, joined, next);
  return true;
}

}  // namespace

bool ov_http_parse_chunk_size(ov_http_ctx_t* ctx, ov_input_t* input) {
  return !ctx->chunked || ov_http_reset_on_error(ctx, [&] { return join_chunks(ctx, input); });
}
