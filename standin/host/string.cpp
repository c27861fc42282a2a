/*
 * Implements counted strings that also keep a terminating NUL, with their buffers on the heap or
 * in an APR pool. Setting, appending and formatting go through write_at, which has reserve make
 * room before it copies; prepending calls reserve itself. When there is no room they give NULL and
 * leave the old content as it was, and the throwing variants hand that result to or_throw.
 */
#include "common/support/string.h"

#include <cstring>

#include "common/support/ascii.h"
#include "standin/host/internal.h"

namespace {

// A negative len means that the text ends at its NUL; otherwise exactly len bytes count, NULs
// included.
std::string_view text_of(const char* text, int len) {
  return len < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(len));
}

// Grows by doubling, so that appending costs linear time.
bool reserve(ov_string_t* string, size_t len) {
  // ov_string_init_const leaves a buffer with bufsize 0, and such text must be neither written nor
  // reallocated.
  OV_ASSERT_AS(string->buf == nullptr || string->bufsize > 0, "the string is not a constant");
  if (len > OV_STRING_MAX_LENGTH) {
    return false;
  }
  // Strictly less, because bufsize counts the NUL and len does not.
  if (len < string->bufsize) {
    return true;
  }
  // A new string that needs 5 characters gets max(5, 0) + 1 = 6 bytes; one character more then
  // makes it max(6, 12) + 1 = 13.
  const size_t size =
      std::max(len, std::min<size_t>(string->bufsize * 2ULL, OV_STRING_MAX_LENGTH)) + 1;
  void* buf = nullptr;
  if (string->pool != nullptr) {
    // A pool cannot free or grow a single block, so the old buffer stays behind until the pool is
    // cleared.
    buf = apr_palloc(string->pool, size);
    std::copy_n(string->buf, string->len, static_cast<char*>(buf));
  } else if (buf = std::realloc(string->buf, size); buf == nullptr) {
    // A failed realloc leaves the old block valid, and the string still owns it.
    return false;
  }
  string->buf = static_cast<char*>(buf);
  string->bufsize = static_cast<uint32_t>(size);
  // The pool copy leaves out the old NUL, and a first buffer has none yet.
  string->buf[string->len] = '\0';
  return true;
}

// Puts `text` at `offset`, in place of everything from there on.
ov_string_t* write_at(ov_string_t* string, size_t offset, std::string_view text) {
  if (!reserve(string, offset + text.size())) {
    return nullptr;
  }
  string->len = static_cast<uint32_t>(offset + text.copy(string->buf + offset, text.size()));
  string->buf[string->len] = '\0';
  return string;
}

// Empty text still gets a buffer of one byte, for the NUL, so buf is not NULL afterwards.
ov_string_t* create(std::string_view text) {
  ov_string_ptr string(new ov_string_t{});
  return write_at(string.get(), 0, text) != nullptr ? string.release() : nullptr;
}

ov_string_t* or_throw(ov_string_t* result) {
  return ov_at_border([result] { return ov_string_checked(result); });
}

}  // namespace

ov_string_t* ov_string_new() { return create({}); }

// The capacity excludes the NUL: 10 allocates 11 bytes, and len stays 0.
ov_string_t* ov_string_new_size(size_t capacity) {
  ov_string_ptr string(new ov_string_t{});
  return reserve(string.get(), capacity) ? string.release() : nullptr;
}

ov_string_t* ov_string_create(const char* text, int len) { return create(text_of(text, len)); }

ov_string_t* ov_string_create_throw(const char* text, int len) {
  return or_throw(ov_string_create(text, len));
}

ov_string_t* ov_string_clone(const ov_string_t* string) { return create(ov_string_view(string)); }

// A pooled string and its buffer go with their pool, so they are left alone here.
void ov_string_free(ov_string_t* string) {
  if (string != nullptr && string->pool == nullptr) {
    std::free(string->buf);
    delete string;
  }
}

ov_string_t* ov_string_pooled_new(apr_pool_t* pool) { return ov_string_pooled_create(pool, "", 0); }

ov_string_t* ov_string_pooled_create(apr_pool_t* pool, const char* text, int len) {
  auto* string = ov_pool_new<ov_string_t>(pool);
  // Must come before the text is set, since reserve chooses the allocator by it.
  string->pool = pool;
  return ov_string_set(string, text, len);
}

ov_string_t* ov_string_pooled_create_throw(apr_pool_t* pool, const char* text, int len) {
  return or_throw(ov_string_pooled_create(pool, text, len));
}

// Borrows the text without copying it, so the text must outlive the string.
void ov_string_init_const(ov_string_t* string, const char* text) {
  *string = {.buf = const_cast<char*>(text),
             .bufsize = 0,
             .len = static_cast<uint32_t>(std::strlen(text)),
             .pool = nullptr};
}

ov_string_t* ov_string_set(ov_string_t* string, const char* text, int len) {
  return write_at(string, 0, text_of(text, len));
}

ov_string_t* ov_string_set_throw(ov_string_t* string, const char* text, int len) {
  return or_throw(ov_string_set(string, text, len));
}

ov_string_t* ov_string_append(ov_string_t* string, const char* text, int len) {
  return write_at(string, string->len, text_of(text, len));
}

ov_string_t* ov_string_append_throw(ov_string_t* string, const char* text, int len) {
  return or_throw(ov_string_append(string, text, len));
}

ov_string_t* ov_string_prepend(ov_string_t* string, const char* text, int len) {
  const std::string_view front = text_of(text, len);
  if (!reserve(string, string->len + front.size())) {
    return nullptr;
  }
  // The regions may overlap, hence memmove; the extra byte is the NUL. Putting "ab" before "cd"
  // moves 3 bytes to offset 2, then fills the front, and len becomes 4.
  std::memmove(string->buf + front.size(), string->buf, string->len + 1);
  string->len += static_cast<uint32_t>(front.copy(string->buf, front.size()));
  return string;
}

ov_string_t* ov_string_sprintf(ov_string_t* string, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Formatted in full before the string is touched, so an argument may point into the string's own
  // buffer.
  const std::string text = format_text(format, args);
  va_end(args);
  return write_at(string, 0, text);
}

ov_string_t* ov_string_sprintf_append(ov_string_t* string, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  return write_at(string, string->len, text);
}

ov_string_t* ov_string_ensure_size_throw(ov_string_t* string, size_t len) {
  return or_throw(reserve(string, len) ? string : nullptr);
}

// Removes every CR and LF, not just those at the end: "a\r\nb" becomes "ab".
ov_string_t* ov_string_strip_crlf(ov_string_t* string) {
  const char* end = std::remove_if(string->buf, string->buf + string->len,
                                   [](char c) { return c == '\r' || c == '\n'; });
  ov_string_truncate(string, static_cast<size_t>(end - string->buf));
  return string;
}

// Splits at the first separator only: "a=b=c" at "=" gives "a" and "b=c". Without a separator
// neither output is touched; a caller may pass NULL for a part that it does not want, and frees
// those that it gets.
bool ov_string_split(const char* text, const char* separator, int flags, ov_string_t** first,
                     ov_string_t** rest) {
  const char* found = std::strstr(text, separator);
  if (found == nullptr) {
    return false;
  }
  const auto store = [flags](ov_string_t** part, std::string_view content) {
    if (part != nullptr) {
      *part = create((flags & OV_STRING_SPLIT_TRIM) != 0 ? ov_trim(content) : content);
    }
  };
  store(first, {text, found});
  store(rest, found + std::strlen(separator));
  return true;
}
