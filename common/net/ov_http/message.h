// The messages of the second HTTP layer: a request or response that owns copies of its header
// fields and of its body. This layer is independent of the transport and of common/net/http.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/support/handles.h"
#include "host/config.h"

// Neither text is empty or holds a line break.
struct ov_http_header_field_t {
  std::string name;
  std::string value;
};

// In the order in which they were added.
using ov_http_header_fields_t = std::vector<ov_http_header_field_t>;

struct ov_http_payload_entry_t {
  ov_string_ptr entry;                // the bytes
  ov_string_ptr part_content_length;  // as given when the entry was added; may be NULL
  ov_string_ptr header_text;          // the lines of the part headers at that time; NULL for none
};

struct ov_http_payload_t {
  std::vector<ov_http_payload_entry_t> entries;
  std::optional<size_t> cursor;  // the entry that the iteration gave last
};

// A request or a response. More than one payload entry make a multipart/mixed body.
struct ov_http_request_t {
  std::unique_ptr<ov_http_payload_t> payload;  // NULL until the first entry is added
  uint32_t method = 0;                         // as http-parser numbers them
  ov_http_header_fields_t headers;
  ov_http_header_fields_t part_headers;  // for the entries that are added from now on
  bool is_response = false;
  uint64_t content_length = 0;              // of the body that was last parsed or written
  std::optional<std::string> content_type;  // of the body, or of each of its parts
  std::string multipart_type;               // the Content-Type that the writer last made up
  std::string uri;                          // empty when there is none
  uint32_t status_code = 0;
};

// Messages.

// Does nothing for NULL.
void ov_http_request_free(ov_http_request_t* http);
using ov_http_request_ptr = ov_handle_t<ov_http_request_t, ov_http_request_free>;

ov_http_request_ptr ov_http_request_new(int method);
ov_http_request_ptr ov_http_new_response(int status_code);

// Throws for a blank or a control character, which would end the request line's target.
void ov_http_request_set_uri(ov_http_request_t* http, std::string_view uri);

// Leaves no entry, no part header, and "Content-Length: 0" as the only header.
void ov_http_reset(ov_http_request_t* http);

uint32_t ov_http_status_code(const ov_http_request_t* http);
uint64_t ov_http_content_length(const ov_http_request_t* http);

// Headers. A NULL name or value counts as an empty one. `part` selects the part headers.

// Names are the same whatever their letter case.
bool ov_http_header_name_equals(const char* name, const char* other);

// Appends a field when `add` is set or there is none of that name. Otherwise it replaces the value
// of the first one, or removes that field when the value is empty. Gives false when nothing was
// done, for want of a name or a value. Throws for a line break in either, and changes nothing.
//
// Transfer-Encoding is refused too: the writer frames every body with its length.
bool ov_http_header_set_ex(ov_http_request_t* http, bool add, const char* name, const char* value,
                           bool part);
// For a parser: ov_http_header_set for any name, Transfer-Encoding included.
bool ov_http_header_store(ov_http_request_t* http, const char* name, const char* value);
bool ov_http_header_set(ov_http_request_t* http, const char* name, const char* value);
bool ov_http_part_header_set(ov_http_request_t* http, const char* name, const char* value);
// The conversions are APR's.
bool ov_http_header_setf(ov_http_request_t* http, const char* name, const char* format, ...)
    OV_PRINTF(3, 4);

// Sets both `content_type` and the header; NULL removes both.
void ov_http_header_set_content_type(ov_http_request_t* http, const char* content_type);

// Sets the header that the argument gives as "name: value". Throws a configuration error.
void ov_http_header_set_from_directive(ov_http_request_t* http, const ov_directive_t* directive);

// The value of the first field of that name, or NULL. It is valid until the list changes.
const char* ov_http_header_get_ex(const ov_http_request_t* http, const char* name, bool part);
const char* ov_http_header_get(const ov_http_request_t* http, const char* name);
const char* ov_http_part_header_get(const ov_http_request_t* http, const char* name);

// Does nothing for NULL.
void ov_http_header_fields_clear(ov_http_header_fields_t* fields);

// Appends the field to `text` as a line of a message.
void ov_http_header_write(ov_string_t* text, const char* name, const char* value);

// Payload. What would outgrow a host string throws.

// Appends an entry that takes the string. `part_content_length` may be NULL.
void ov_http_payload_add_owned(ov_http_request_t* http, ov_string_ptr bytes,
                               const char* part_content_length);
// Each appends an entry with a copy of the bytes. `part_content_length` may be NULL.
void ov_http_payload_add_str(ov_http_request_t* http, std::string_view bytes,
                             const char* part_content_length);
void ov_http_payload_add_simple(ov_http_request_t* http, const char* text);
void ov_http_payload_add_string(ov_http_request_t* http, const ov_string_t* string,
                                const char* part_content_length);

// Extends the last entry by CR LF and `line`, which must be another string. Without an entry the
// line becomes the first.
void ov_http_payload_add_line(ov_http_request_t* http, const ov_string_t* line);

// The bytes of the first and of each following entry, which stay the message's; then NULL.
ov_string_t* ov_http_payload_begin(ov_http_request_t* http);
ov_string_t* ov_http_payload_next(ov_http_request_t* http);

bool ov_http_payload_exists(const ov_http_request_t* http);

// Both remove every entry, and do nothing for NULL. The second frees `payload` itself too.
void ov_http_payload_clear(ov_http_request_t* http);
void ov_http_payload_free(ov_http_request_t* http);
