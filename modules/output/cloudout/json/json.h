// Event records as JSON objects, and JSON objects as event records.
#pragma once

#include <yajl/yajl_gen.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/support/handles.h"

constexpr size_t JSON_KEYSTACK_SIZE = 1000;
constexpr size_t JSON_MAX_KEY_LENGTH = 499;

// The caller sets `jsondata` and the options; the rest is working state.
struct ov_json_parser_ctx_t {
  ov_record_t* jsondata = nullptr;  // the record to write or to fill; not owned

  // Options for writing.
  bool unflatten = false;             // dotted field names become nested objects
  bool detect_json = false;           // a string that holds an object or array is written as that
  bool include_hidden = false;        // fields whose names begin with '.' or '_' are written too
  const char* date_format = nullptr;  // for ov_date_to_string

  // Options for reading.
  bool flatten = false;     // members of nested objects become fields with dotted names
  bool parse_date = false;  // ISO 8601 strings become datetimes

  ov_string_ptr tmpstr{};  // the text of the nested value being read
  int32_t in_array = 0;
  int32_t in_map = 0;  // counts the top-level object
  std::string cur_key{};
  std::string flat_key{};
  bool key_pending = false;  // a member's name has been read, and its value not yet stored
  std::vector<std::string> keystack{};
};

// Testing text.

// Parsers refuse what is nested deeper than they like, many from 64 levels on. This leaves a level
// for the array or object around the text.
constexpr int JSON_MAX_EMBEDDED_DEPTH = 63;

// True when `text` can stand as an object inside other JSON text: it is one object of strict JSON
// (RFC 8259, so without comments) from its first byte to its last, in well-formed UTF-8, and not
// nested too deeply.
bool json_is_object_text(std::string_view text);
// The same for an array, which may have blanks around it.
bool json_is_array_text(std::string_view text);

// NULL when `string` is NULL or has only blanks.
const char* json_first_nonspace(const ov_string_t* string);
const char* json_last_nonspace(const ov_string_t* string);

// Record to JSON. The result is valid whatever the record holds: a byte that is not part of
// well-formed UTF-8 is written as \u00XX. The field raw_event is left out. These throw when the
// result is too long for a string.

ov_string_ptr ov_record_to_json_string_ex(ov_record_t* record);
// The string lives as long as `pool`.
ov_string_t* ov_record_to_json_pooled_string_ex(apr_pool_t* pool, ov_record_t* record);
// Stores the text in the record's field raw_event.
void ov_record_to_json_ex(ov_record_t* record);

// With the options of `ctx`. `pretty` adds blanks, but the text stays on one line.
ov_string_ptr record_to_json_ctx(ov_json_parser_ctx_t& ctx, bool pretty);
ov_string_t* record_to_json_ctx_pooled(apr_pool_t* pool, ov_json_parser_ctx_t& ctx, bool pretty);

// Writes the field's value.
void gen_json_from_field(const ov_json_parser_ctx_t& ctx, yajl_gen gen, const ov_field_t& field);

// JSON to record.

// Stores the members of the top-level object as fields of `ctx.jsondata`; any other top-level value
// gives no field. Bad text is logged, and the fields stored before the error stay.
void json_to_record_ctx(ov_json_parser_ctx_t& ctx, std::string_view text);

// The key stack. A push on a full stack and a pop on an empty one do nothing; a long name is cut.

void keystack_push(ov_json_parser_ctx_t& ctx, std::string_view name);
void keystack_pop(ov_json_parser_ctx_t& ctx);
void keystack_reset(ov_json_parser_ctx_t& ctx);
bool keystack_is_empty(const ov_json_parser_ctx_t& ctx);
