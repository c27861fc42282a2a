/*
 * Turns a Content-Type into a multipart delimiter, and a multipart body into payload entries of a
 * message. ov_http_parts_add runs the incremental parser over the whole body in one call, with a
 * context on its stack that the callbacks reach through the parser's data pointer. For each part,
 * begin_part resets that context, the header callbacks fill it, and read_body creates the entry
 * with the first piece of data and appends the later pieces.
 */
#include "common/net/ov_http/parts.h"

#include <cinttypes>

#include "common/net/ov_http/multipart.h"
#include "common/support/ascii.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/string.h"
#include "host/text.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

// Cuts the text up to `separator`, or all of it, off the front of `text` and gives it trimmed.
std::string_view take_item(std::string_view& text, char separator) {
  const std::string_view item = ov_take_while(text, [separator](char c) { return c != separator; });
  // Drops the separator itself. Left in place, it would make the next call return an empty item
  // without advancing, and the loop over the parameters would not end.
  ov_take_prefix(text, {&separator, 1});
  return ov_trim(item);
}

// Strips one pair of quotes. A lone quote is too short to be a pair and stays, while a pair with
// nothing inside becomes empty, which the caller rejects.
std::string_view unquoted(std::string_view text) {
  const bool is_quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
  return is_quoted ? text.substr(1, text.size() - 2) : text;
}

bool mentions_boundary(std::string_view text) {
  // strcasestr needs a terminated string, which a view does not promise, hence the copy.
  return strcasestr(std::string(text).c_str(), "boundary") != nullptr;
}

// The part being read. The body is parsed in one call, so names and values arrive whole.
struct ov_http_multipart_ctx_t {
  ov_http_request_t* http = nullptr;
  size_t part_count = 0;
  std::string header_name;  // of the part's last header so far
  std::string header_value;
  ov_string_t* entry = nullptr;  // the message's; NULL until the part's data begins
};

ov_http_multipart_ctx_t* ctx_of(const ov_multipart_parser_t* parser) {
  auto* ctx = static_cast<ov_http_multipart_ctx_t*>(ov_multipart_parser_get_data(parser));
  OV_ASSERT(ctx != NULL);
  return ctx;
}

int begin_part(ov_multipart_parser_t* parser) {
  ov_http_multipart_ctx_t* ctx = ctx_of(parser);
  // Clearing the name is enough: read_body looks at the value only when the name is
  // Content-Length.
  ctx->header_name.clear();
  ctx->entry = nullptr;
  ++ctx->part_count;
  return 0;
}

int read_header_name(ov_multipart_parser_t* parser, std::string_view bytes) {
  OV_LOG_DEBUG("%s", "read_header_name");
  ctx_of(parser)->header_name = bytes;
  return 0;
}

int read_header_value(ov_multipart_parser_t* parser, std::string_view bytes) {
  OV_LOG_DEBUG("%s", "read_header_value");
  ctx_of(parser)->header_value = bytes;
  return 0;
}

int read_body(ov_multipart_parser_t* parser, std::string_view bytes) {
  OV_LOG_DEBUG("%s", "read_body");
  ov_http_multipart_ctx_t* ctx = ctx_of(parser);
  if (ctx->entry != nullptr) {
    ov_string_add(ctx->entry, bytes);
    return 0;
  }
  const bool has_length = ov_iequals(ctx->header_name, "Content-Length");
  ov_http_payload_add_str(ctx->http, bytes, has_length ? ctx->header_value.c_str() : nullptr);
  // The new entry was appended last. The message owns its string, and the pointer is used only
  // until the next part begins.
  ctx->entry = ctx->http->payload->entries.back().entry.get();
  return 0;
}

// There is no callback for a part's end, as begin_part does the resetting. Being a constant at
// namespace scope, the table outlives each parser that points to it.
constexpr ov_multipart_callbacks_t CALLBACKS = {.on_header_name = read_header_name,
                                                .on_header_value = read_header_value,
                                                .on_part_data = read_body,
                                                .on_part_begin = begin_part};

}  // namespace

std::optional<std::string> ov_http_parts_delimiter(std::string_view content_type) {
  std::string_view rest = content_type;
  // Takes the media type off the front, so that only the parameters remain: "multipart/mixed;
  // boundary=abc" leaves " boundary=abc".
  if (!ov_iequals(take_item(rest, ';'), "multipart/mixed")) {
    return std::nullopt;
  }
  std::optional<std::string> delimiter;
  while (!rest.empty()) {
    std::string_view parameter = take_item(rest, ';');
    // Must be found out before the name is cut off, which removes the '=' as well.
    const bool has_value = parameter.find('=') != std::string_view::npos;
    const std::string_view name = take_item(parameter, '=');
    // Without a '=' the name is the whole parameter and nothing is left for a value, so a bare
    // "boundary" reaches the throw below instead of being ignored.
    if (has_value ? ov_iequals(name, "boundary") : mentions_boundary(name)) {
      // What is left follows the first '=' only, so "boundary=a=b" names "a=b".
      const std::string_view boundary = unquoted(ov_trim(parameter));
      // Of two, readers that took the other would split the body elsewhere.
      if (boundary.empty() || delimiter) {
        OV_THROW("Bad boundary param in %.*s", OV_FMT_VIEW(content_type));
      }
      // For boundary=abc this is "--abc", with the hyphens that the multipart parser expects in
      // its delimiter.
      delimiter = std::string("--").append(boundary);
    }
  }
  return delimiter;
}

bool ov_http_parts_add(ov_http_request_t* http, std::string_view delimiter, std::string_view body) {
  // Declared before the parser, so it is destroyed after it.
  ov_http_multipart_ctx_t ctx;
  ctx.http = http;
  const ov_multipart_parser_ptr parser = ov_multipart_parser_new(delimiter, &CALLBACKS);
  ov_multipart_parser_set_data(parser.get(), &ctx);
  const size_t consumed = ov_multipart_parser_execute(parser.get(), body);
  if (consumed < body.size()) {
    OV_LOG_WARNING("Invalid multipart body at byte %" PRIu64, static_cast<uint64_t>(consumed));
    return false;
  }
  // Taken whole for a preamble, the body would be lost.
  if (ctx.part_count == 0) {
    OV_LOG_WARNING("Invalid multipart body: no delimiter in %" PRIu64 " bytes",
                   static_cast<uint64_t>(body.size()));
    return false;
  }
  return true;
}
