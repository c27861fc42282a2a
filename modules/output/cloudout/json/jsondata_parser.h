// Reads a JSON object into a tree of named values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/support/handles.h"

struct ov_jsondata_parser_ctx_t;

enum ov_json_value_type_t : int {
  OV_JSON_VALUE_TYPE_BOOLEAN = 1,
  OV_JSON_VALUE_TYPE_INTEGER = 2,
  OV_JSON_VALUE_TYPE_DOUBLE = 3,
  OV_JSON_VALUE_TYPE_STRING = 4,
  OV_JSON_VALUE_TYPE_OBJECT = 5,
};

// The value owns its payload.
struct ov_json_value_t {
  ov_json_value_type_t type;
  union {
    int64_t integer;
    bool boolean;
    double real;
    ov_string_t* string;  // NULL for a JSON null
    ov_jsondata_parser_ctx_t* object;
  };
};

// Frees the payload.
void ov_json_value_kill(ov_json_value_t* value);
// Frees payload and value.
void ov_json_value_free(ov_json_value_t* value);
using ov_json_value_ptr = ov_handle_t<ov_json_value_t, ov_json_value_free>;

// The payload is zero.
ov_json_value_ptr ov_json_value_new(ov_json_value_type_t type);

struct ov_jsondata_field_t {
  std::string name;
  ov_json_value_ptr value;
};

// The members of an object in their order; a name may occur more than once.
using ov_jsondata_t = std::vector<ov_jsondata_field_t>;

// Appends a member.
void ov_jsondata_set_field_value(ov_jsondata_t& jsondata, std::string_view name,
                                 ov_json_value_ptr value);

// `jsondata` is the result; the rest is working state.
struct ov_jsondata_parser_ctx_t {
  ov_jsondata_t jsondata;
  ov_string_ptr tmpstr;  // the text of the object or array being read
  int32_t in_array = 0;
  int32_t in_map = 0;              // does not count the top-level object
  std::optional<std::string> key;  // of the member whose value comes next
};

// Frees a context that was made with `new`, and its members.
void ov_jsondata_parser_ctx_free(ov_jsondata_parser_ctx_t* ctx);

// Reads the top-level object of `text` into a new context. A member that is an object, or a string
// that begins with '{', becomes an object value. Arrays, and numbers that are not 64-bit integers,
// stay text.
//
// A text that is no JSON (comments aside) is logged, and the members read before the error stay.
// Throws for a top-level value that is no object, and for an object inside an array.
void ov_jsondata_parse(ov_jsondata_parser_ctx_t& ctx, std::string_view text);
