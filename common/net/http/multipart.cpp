// Turns a multipart body into parts. A delimiter is the innermost parent's boundary at the start
// of a line. It counts only once the two bytes behind it are there, which tell whether it is the
// last.

#include "common/net/http/internal.h"
#include "common/support/error.h"
#include "common/support/string.h"

namespace {

constexpr std::string_view CLOSING_MARK = "--";
constexpr size_t LOOKAHEAD = 2;
constexpr size_t NOWHERE = std::string_view::npos;

// The bytes of the body that can be parsed now.
struct cursor_t {
  ov_http_ctx_t* ctx;
  ov_input_t* buffer;
  int64_t* counter;
  std::string_view text;
  std::string_view boundary;

  void consume(size_t len) {
    ov_http_consume_body(buffer, counter, len);
    text.remove_prefix(len);
    ctx->scanned = 0;
  }

  void wait_for_more() const { ctx->scanned = text.size(); }

  bool has_lookahead(size_t boundary_at) const {
    return boundary_at != NOWHERE && boundary_at + boundary.size() + LOOKAHEAD <= text.size();
  }
};

void begin_part(ov_http_ctx_t* ctx) {
  if (++ctx->part_count > OV_HTTP_MAX_PARTS) {
    OV_THROW("Too many parts in multipart message body (more than %u)", OV_HTTP_MAX_PARTS);
  }
  ctx->current = ov_http_message_new(OV_HTTP_MESSAGE_BODY_PART);
  ctx->in_body = false;
  ctx->header_count = 0;
}

// The parent is current again. If it is a part, it joins its own parent at that one's next
// delimiter.
void close_parent(ov_http_ctx_t* ctx) {
  ov_http_message_t* parent = ctx->parents.last;
  ov_dlist_remove(ctx->parents, parent);
  ctx->current.reset(parent);
  ctx->in_body = true;
  ctx->content_taken = true;  // the closing delimiter ends no line
}

void take_delimiter(cursor_t& cursor, size_t boundary_at) {
  ov_http_ctx_t* ctx = cursor.ctx;
  const size_t end = boundary_at + cursor.boundary.size();
  const std::string_view behind = cursor.text.substr(end, LOOKAHEAD);
  cursor.consume(behind == CLOSING_MARK || behind == OV_HTTP_CRLF ? end + LOOKAHEAD : end);
  if (ctx->current != nullptr) {
    ov_http_message_append_body_part(ctx->parents.last, std::move(ctx->current));
  }
  if (behind == CLOSING_MARK) {
    close_parent(ctx);
  } else {
    begin_part(ctx);
  }
}

// A preamble has no current part, and the epilogue of a nested part one with a boundary.
void keep_content(ov_http_ctx_t* ctx, std::string_view content) {
  if (ctx->current != nullptr && ctx->current->boundary == nullptr) {
    ov_http_message_append_input(ctx, content.data(), content.size());
  }
}

// The first boundary that begins a line: at the start of the content, or behind a CR LF, which
// belongs to the delimiter.
size_t find_delimiter(const cursor_t& cursor) {
  const std::string_view text = cursor.text;
  for (size_t at = text.find(cursor.boundary); at != NOWHERE;
       at = text.find(cursor.boundary, at + 1)) {
    if (at == 0 ? !cursor.ctx->content_taken : text.substr(0, at).ends_with(OV_HTTP_CRLF)) {
      return at;
    }
  }
  return NOWHERE;
}

void parse_content(cursor_t& cursor) {
  const size_t boundary_at = find_delimiter(cursor);
  if (cursor.has_lookahead(boundary_at)) {
    std::string_view content = cursor.text.substr(0, boundary_at);
    if (boundary_at > 0) {
      content.remove_suffix(OV_HTTP_CRLF.size());
    }
    keep_content(cursor.ctx, content);
    // The delimiter would begin a part that is dropped.
    if (!cursor.ctx->cut) {
      take_delimiter(cursor, boundary_at);
    }
    return;
  }
  // The last bytes may yet turn out to be a delimiter and the line end before it.
  // A CR LF at the end of what is taken would be lost to the delimiter that may follow it.
  const size_t undecided = OV_HTTP_CRLF.size() + cursor.boundary.size() + LOOKAHEAD - 1;
  size_t len = cursor.text.size() - std::min(undecided, cursor.text.size());
  if (cursor.text.substr(0, len).ends_with(OV_HTTP_CRLF)) {
    len -= OV_HTTP_CRLF.size();
  } else if (cursor.text.substr(0, len).ends_with('\r')) {
    --len;
  }
  keep_content(cursor.ctx, cursor.text.substr(0, len));
  cursor.consume(len);
  cursor.ctx->content_taken = cursor.ctx->content_taken || len > 0;
  cursor.wait_for_more();
}

// Where a CR LF ends the line at the front of the text; 0 when the line is a delimiter.
size_t find_line_end(const cursor_t& cursor) {
  if (cursor.text.starts_with(cursor.boundary)) {
    return cursor.has_lookahead(0) ? 0 : NOWHERE;
  }
  const size_t scanned = cursor.ctx->scanned;
  return cursor.text.find(OV_HTTP_CRLF, scanned - std::min<size_t>(1, scanned));
}

bool is_header(std::string_view line) {
  try {
    ov_http_parsed_header_t parsed;
    ov_http_split_field_line(line, &parsed);
    return true;
  } catch (const ov_error_t&) {
    return false;
  }
}

void parse_part_header(cursor_t& cursor, bool skip_headers) {
  const size_t end = find_line_end(cursor);
  if (end == NOWHERE) {
    cursor.wait_for_more();
    return;
  }
  const std::string_view line = cursor.text.substr(0, end);
  if (!line.empty()) {
    if (!is_header(line)) {
      // The sender left out the empty line, so this one is content.
      cursor.consume(0);
      ov_http_begin_content(cursor.ctx);
      return;
    }
    if (ov_http_count_body(cursor.ctx, line.size()) < line.size()) {
      return;
    }
    ov_http_parse_header_line(cursor.ctx, line, skip_headers);
  }
  if (!cursor.text.substr(end).starts_with(OV_HTTP_CRLF)) {
    take_delimiter(cursor, end);
    return;
  }
  cursor.consume(end + OV_HTTP_CRLF.size());
  if (line.empty()) {
    ov_http_begin_content(cursor.ctx);
  }
}

}  // namespace

void ov_http_begin_content(ov_http_ctx_t* ctx) {
  ctx->in_body = true;
  ctx->content_taken = false;
  if (ctx->current->boundary == nullptr) {
    return;
  }
  // Freeing and detaching a message recurse into its parts.
  if (ov_dlist_size(ctx->parents) == OV_HTTP_MAX_NESTING) {
    OV_THROW("Multipart message body is nested too deeply");
  }
  ov_http_message_push(&ctx->parents, std::move(ctx->current));
}

void ov_http_parse_multipart(ov_http_ctx_t* ctx, ov_input_t* buffer, int64_t* counter,
                             bool skip_headers) {
  cursor_t cursor = {.ctx = ctx,
                     .buffer = buffer,
                     .counter = counter,
                     .text = ov_http_unread_body(buffer, *counter),
                     .boundary = ov_string_view(ctx->parents.last->boundary.get())};
  // A buffer with nothing new in it is given only at the end of the body.
  if (cursor.text.size() <= ctx->scanned) {
    OV_THROW("Incomplete mutlipart message body");
  }
  if (ctx->in_body) {
    parse_content(cursor);
  } else {
    parse_part_header(cursor, skip_headers);
  }
}
