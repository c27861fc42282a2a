/*
 * Keeps a message's body as a list of entries, which is created with the first one added. The
 * functions that add an entry all end in ov_http_payload_add_owned, which also stores the part
 * headers set on the message at that moment. Reading goes through a cursor kept in the payload
 * itself, so a message supports one walk at a time.
 */
#include "common/net/ov_http/message.h"
#include "common/support/log.h"
#include "common/support/string.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

// Gives NULL rather than an empty string when there are no fields, which the writer tests for
// before it adds the text.
ov_string_ptr header_text_of(const ov_http_header_fields_t& fields) {
  if (fields.empty()) {
    return nullptr;
  }
  ov_string_ptr text = ov_string_make();
  for (const ov_http_header_field_t& field : fields) {
    ov_http_header_write(text.get(), field.name.c_str(), field.value.c_str());
  }
  return text;
}

// Past the last entry the cursor is emptied, so further calls of ov_http_payload_next keep giving
// NULL until ov_http_payload_begin starts again. The string returned still belongs to its entry.
ov_string_t* move_cursor(ov_http_payload_t& payload, size_t position) {
  if (position >= payload.entries.size()) {
    payload.cursor.reset();
    return nullptr;
  }
  payload.cursor = position;
  return payload.entries[position].entry.get();
}

}  // namespace

void ov_http_payload_add_str(ov_http_request_t* http, std::string_view bytes,
                             const char* part_content_length) {
  ov_http_payload_add_owned(http, ov_string_make(bytes), part_content_length);
}

void ov_http_payload_add_owned(ov_http_request_t* http, ov_string_ptr bytes,
                               const char* part_content_length) {
  OV_ASSERT(http != NULL && bytes != NULL);
  if (http->payload == nullptr) {
    http->payload = std::make_unique<ov_http_payload_t>();
  }
  ov_http_payload_entry_t entry;
  entry.entry = std::move(bytes);
  if (part_content_length != nullptr) {
    entry.part_content_length = ov_string_make(part_content_length);
  }
  // The fields are rendered now, so a later change to part_headers affects only entries added
  // after it.
  entry.header_text = header_text_of(http->part_headers);
  http->payload->entries.push_back(std::move(entry));
}

void ov_http_payload_add_simple(ov_http_request_t* http, const char* text) {
  ov_http_payload_add_str(http, text, nullptr);
}

void ov_http_payload_add_string(ov_http_request_t* http, const ov_string_t* string,
                                const char* part_content_length) {
  ov_http_payload_add_str(http, ov_string_view(string), part_content_length);
}

// Extends the last entry, whoever added it, and puts the line end between lines, not behind them:
// "a" and then "b" give one entry, "a\r\nb".
void ov_http_payload_add_line(ov_http_request_t* http, const ov_string_t* line) {
  if (!ov_http_payload_exists(http)) {
    ov_http_payload_add_string(http, line, nullptr);
    return;
  }
  ov_string_t* bytes = http->payload->entries.back().entry.get();
  ov_string_add(bytes, "\r\n");
  ov_string_add(bytes, ov_string_view(line));
}

ov_string_t* ov_http_payload_begin(ov_http_request_t* http) {
  OV_ASSERT(http != NULL);
  return http->payload != nullptr ? move_cursor(*http->payload, 0) : nullptr;
}

ov_string_t* ov_http_payload_next(ov_http_request_t* http) {
  OV_ASSERT(http != NULL);
  // The cursor is empty before a walk begins and after it has ended.
  if (http->payload == nullptr || !http->payload->cursor) {
    return nullptr;
  }
  // The cursor is an index, so entries appended during a walk are still reached.
  return move_cursor(*http->payload, *http->payload->cursor + 1);
}

// A payload that was cleared exists as an object but has no entries, and counts as absent.
bool ov_http_payload_exists(const ov_http_request_t* http) {
  return http->payload != nullptr && !http->payload->entries.empty();
}

// Keeps the payload object and empties it, whereas ov_http_payload_free drops the object too.
// Strings obtained from a walk are gone after either.
void ov_http_payload_clear(ov_http_request_t* http) {
  if (http != nullptr && http->payload != nullptr) {
    *http->payload = {};
  }
}

void ov_http_payload_free(ov_http_request_t* http) {
  if (http != nullptr) {
    http->payload.reset();
  }
}
