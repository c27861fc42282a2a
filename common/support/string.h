// Host strings from C++. What cannot be done throws an ov_error_t.
#pragma once

#include <string_view>

#include "common/support/handles.h"

inline std::string_view ov_string_view(const ov_string_t* string) {
  return {string->buf, string->len};
}

ov_string_ptr ov_string_make(std::string_view text = {});

// `text` must not lie inside `string`.
void ov_string_assign(ov_string_t* string, std::string_view text);
void ov_string_add(ov_string_t* string, std::string_view text);
void ov_string_add_front(ov_string_t* string, std::string_view text);

// Shortens the string to `len` bytes, which it must have.
void ov_string_truncate(ov_string_t* string, size_t len);

// Checks the result of a host call that gives NULL on failure and has no `_throw` twin:
//
//   ov_string_checked(ov_string_escape_json(string));
ov_string_t* ov_string_checked(ov_string_t* result);

// A NUL-terminated copy that lives as long as `pool`.
char* ov_pool_copy(apr_pool_t* pool, std::string_view text);

// The two arguments of a "%.*s" conversion.
#define OV_FMT_VIEW(view) static_cast<int>((view).size()), ((view).empty() ? "" : (view).data())
