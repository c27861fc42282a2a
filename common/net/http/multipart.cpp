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
    ctx->msg.scanned = 0;
  }

  void wait_for_more() const { ctx->msg.scanned = text.size(); }
};

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The bytes that a delimiter at `boundary_at` takes, or NOWHERE until those that tell them are
// there: the boundary, and "--" behind it for the last, or else the blanks of transport padding
// and a CR LF. Other bytes behind a boundary are left to what follows it.
size_t delimiter_length(const cursor_t& cursor, size_t boundary_at) {
  const size_t end = boundary_at + cursor.boundary.size();
  const std::string_view behind = cursor.text.substr(end);
  if (behind.size() < LOOKAHEAD) {
    return NOWHERE;
  }
  if (behind.starts_with(CLOSING_MARK)) {
    return end + CLOSING_MARK.size() - boundary_at;
  }
  const size_t padding = std::find_if_not(behind.begin(), behind.end(), is_blank) - behind.begin();
  const std::string_view rest = behind.substr(padding);
  if (rest.starts_with(OV_HTTP_CRLF)) {
    return end + padding + OV_HTTP_CRLF.size() - boundary_at;
  }
  return rest.empty() || rest == "\r" ? NOWHERE : end - boundary_at;
}

// Content is that of a part while a parent is open, else the outermost message's body.
ov_http_phase_t content_phase(const ov_http_ctx_t* ctx) {
  return ctx->parents.first == nullptr ? ov_http_phase_t::BODY : ov_http_phase_t::PART_CONTENT;
}

void begin_part(ov_http_ctx_t* ctx) {
  if (++ctx->msg.part_count > OV_HTTP_MAX_PARTS) {
    OV_THROW("Too many parts in multipart message body (more than %u)", OV_HTTP_MAX_PARTS);
  }
  ctx->current = ov_http_message_new(OV_HTTP_MESSAGE_BODY_PART);
  ctx->phase = ov_http_phase_t::PART_HEAD;
  ctx->msg.header_count = 0;
}

// The parent is current again. If it is a part, it joins its own parent at that one's next
// delimiter.
void close_parent(ov_http_ctx_t* ctx) {
  ov_http_message_t* parent = ctx->parents.last;
  ov_dlist_remove(ctx->parents, parent);
  ctx->current.reset(parent);
  ctx->phase = content_phase(ctx);
  ctx->msg.content_taken = true;  // the closing delimiter ends no line
}

void take_delimiter(cursor_t& cursor, size_t boundary_at, size_t length) {
  ov_http_ctx_t* ctx = cursor.ctx;
  const bool is_last =
      cursor.text.substr(boundary_at + cursor.boundary.size()).starts_with(CLOSING_MARK);
  cursor.consume(boundary_at + length);
  ov_http_message_t* parent = ctx->parents.last;
  if (ctx->current != nullptr) {
    ov_http_message_append_body_part(parent, std::move(ctx->current));
  } else {
    // The first delimiter: what came before it was a preamble after all.
    ov_http_uncount_body(ctx, ov_http_message_get_body(parent, nullptr));
    ov_http_message_clear_body(parent);
  }
  if (is_last) {
    close_parent(ctx);
  } else {
    begin_part(ctx);
  }
}

// Before the first delimiter, the content is kept by the parent, whose body it is if no delimiter
// follows. The epilogue of a nested part, which has a boundary, is dropped.
void keep_content(ov_http_ctx_t* ctx, std::string_view content) {
  if (ctx->current == nullptr) {
    ov_http_append_content(ctx, ctx->parents.last, content.data(), content.size());
  } else if (ctx->current->boundary == nullptr) {
    ov_http_message_append_input(ctx, content.data(), content.size());
  }
}

// The first boundary that begins a line: at the start of the content, or behind a CR LF, which
// belongs to the delimiter.
size_t find_delimiter(const cursor_t& cursor) {
  const std::string_view text = cursor.text;
  for (size_t at = text.find(cursor.boundary); at != NOWHERE;
       at = text.find(cursor.boundary, at + 1)) {
    if (at == 0 ? !cursor.ctx->msg.content_taken : text.substr(0, at).ends_with(OV_HTTP_CRLF)) {
      return at;
    }
  }
  return NOWHERE;
}

void parse_content(cursor_t& cursor) {
  const size_t boundary_at = find_delimiter(cursor);
  const size_t length = boundary_at == NOWHERE ? NOWHERE : delimiter_length(cursor, boundary_at);
  if (length != NOWHERE) {
    std::string_view content = cursor.text.substr(0, boundary_at);
    if (boundary_at > 0) {
      content.remove_suffix(OV_HTTP_CRLF.size());
    }
    keep_content(cursor.ctx, content);
    // The delimiter would begin a part that is dropped.
    if (!cursor.ctx->msg.must_drop) {
      take_delimiter(cursor, boundary_at, length);
    }
    return;
  }
  size_t len = 0;
  if (boundary_at != NOWHERE) {
    // What follows the boundary will tell whether it is a delimiter.
    len = boundary_at - std::min(boundary_at, OV_HTTP_CRLF.size());
  } else {
    // The last bytes may yet turn out to be a delimiter and the line end before it.
    // A CR LF at the end of what is taken would be lost to the delimiter that may follow it.
    const size_t undecided = OV_HTTP_CRLF.size() + cursor.boundary.size() + LOOKAHEAD - 1;
    len = cursor.text.size() - std::min(undecided, cursor.text.size());
    if (cursor.text.substr(0, len).ends_with(OV_HTTP_CRLF)) {
      len -= OV_HTTP_CRLF.size();
    } else if (cursor.text.substr(0, len).ends_with('\r')) {
      --len;
    }
  }
  keep_content(cursor.ctx, cursor.text.substr(0, len));
  cursor.consume(len);
  cursor.ctx->msg.content_taken = cursor.ctx->msg.content_taken || len > 0;
  cursor.wait_for_more();
}

// The body has ended before the closing delimiter of every parent: what is left is content, and
// each parent keeps the parts it has. A parent that met no delimiter keeps its content whole, as
// a plain body.
void end_without_delimiter(cursor_t& cursor) {
  ov_http_ctx_t* ctx = cursor.ctx;
  if (ctx->phase == ov_http_phase_t::PART_HEAD) {
    ov_http_begin_content(ctx);
  }
  keep_content(ctx, cursor.text);
  cursor.consume(cursor.text.size());
  while (ov_http_message_t* parent = ctx->parents.last) {
    if (ctx->current != nullptr) {
      ov_http_message_append_body_part(parent, std::move(ctx->current));
    } else {
      parent->boundary.reset();
    }
    close_parent(ctx);
  }
}

// Where a CR LF ends the line at the front of the text; 0 when the line is a delimiter.
size_t find_line_end(const cursor_t& cursor) {
  if (cursor.text.starts_with(cursor.boundary)) {
    return delimiter_length(cursor, 0) != NOWHERE ? 0 : NOWHERE;
  }
  const size_t scanned = cursor.ctx->msg.scanned;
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
    take_delimiter(cursor, end, delimiter_length(cursor, end));
    return;
  }
  cursor.consume(end + OV_HTTP_CRLF.size());
  if (line.empty()) {
    ov_http_begin_content(cursor.ctx);
  }
}

}  // namespace

void ov_http_begin_content(ov_http_ctx_t* ctx) {
  ctx->msg.content_taken = false;
  if (ctx->current->boundary == nullptr) {
    ctx->phase = content_phase(ctx);
    return;
  }
  // Freeing and detaching a message recurse into its parts.
  if (ov_dlist_size(ctx->parents) == OV_HTTP_MAX_NESTING) {
    OV_THROW("Multipart message body is nested too deeply");
  }
  ov_http_message_push(&ctx->parents, std::move(ctx->current));
  ctx->phase = ov_http_phase_t::PART_CONTENT;
}

void ov_http_parse_multipart(ov_http_ctx_t* ctx, ov_input_t* buffer, int64_t* counter,
                             bool skip_headers) {
  cursor_t cursor = {.ctx = ctx,
                     .buffer = buffer,
                     .counter = counter,
                     .text = ov_http_unread_body(buffer, *counter),
                     .boundary = ov_string_view(ctx->parents.last->boundary.get())};
  // A buffer with nothing new in it is given only at the end of the body.
  if (cursor.text.size() <= ctx->msg.scanned) {
    end_without_delimiter(cursor);
  } else if (ctx->phase == ov_http_phase_t::PART_CONTENT) {
    parse_content(cursor);
  } else {
    parse_part_header(cursor, skip_headers);
  }
}
