// The host's growable byte string.
//
// A length of -1 means up to the text's NUL. A call fails when the result would outgrow
// OV_STRING_MAX_LENGTH or memory: the plain call then gives NULL and leaves its string as it was,
// and its `_throw` twin throws. Calls that change a string return it.
#pragma once

#include <apr_pools.h>

#include "host/api.h"

constexpr uint32_t OV_STRING_MAX_LENGTH = INT32_MAX - 1;

struct ov_string_t {
  char* buf;         // buf[len] is NUL; the bytes before it may hold NULs too
  uint32_t bufsize;  // capacity, the NUL included; 0 for a string that refers to constant text
  uint32_t len;
  apr_pool_t* pool;  // the owner of a pooled string, else NULL
};

// Heap strings, which the caller frees with ov_string_free.
OV_API ov_string_t* ov_string_new();
OV_API ov_string_t* ov_string_new_size(size_t capacity);
OV_API ov_string_t* ov_string_create(const char* text, int len);
OV_API ov_string_t* ov_string_create_throw(const char* text, int len);
OV_API ov_string_t* ov_string_clone(const ov_string_t* string);

// Does nothing for NULL and for a pooled string.
OV_API void ov_string_free(ov_string_t* string);

// Strings that live as long as `pool`.
OV_API ov_string_t* ov_string_pooled_new(apr_pool_t* pool);
OV_API ov_string_t* ov_string_pooled_create(apr_pool_t* pool, const char* text, int len);
OV_API ov_string_t* ov_string_pooled_create_throw(apr_pool_t* pool, const char* text, int len);

// Makes the caller's own record refer to `text`. Such a string is neither changed nor freed.
OV_API void ov_string_init_const(ov_string_t* string, const char* text);

// `text` must not lie inside `string`.
OV_API ov_string_t* ov_string_set(ov_string_t* string, const char* text, int len);
OV_API ov_string_t* ov_string_set_throw(ov_string_t* string, const char* text, int len);
OV_API ov_string_t* ov_string_append(ov_string_t* string, const char* text, int len);
OV_API ov_string_t* ov_string_append_throw(ov_string_t* string, const char* text, int len);
OV_API ov_string_t* ov_string_prepend(ov_string_t* string, const char* text, int len);
OV_API ov_string_t* ov_string_sprintf(ov_string_t* string, const char* format, ...) OV_PRINTF(2, 3);
OV_API ov_string_t* ov_string_sprintf_append(ov_string_t* string, const char* format, ...)
    OV_PRINTF(2, 3);

// Makes room for `len` bytes and the NUL; the text stays.
OV_API ov_string_t* ov_string_ensure_size_throw(ov_string_t* string, size_t len);

// Escapes the text in place for use inside a JSON string; any bytes give valid JSON.
OV_API ov_string_t* ov_string_escape_json(ov_string_t* string);

// Removes every CR and LF.
OV_API ov_string_t* ov_string_strip_crlf(ov_string_t* string);

// Flag of ov_string_split: both parts lose the blanks at their ends.
constexpr int OV_STRING_SPLIT_TRIM = 4;

// Splits `text` at the first `separator` into new heap strings; either address may be NULL.
// Without a separator it gives false and stores nothing.
OV_API bool ov_string_split(const char* text, const char* separator, int flags, ov_string_t** first,
                            ov_string_t** rest);
