#include "common/support/string.h"

#include "common/support/error.h"
#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

// The host takes lengths as an int, in which a longer one could pass for -1.
int host_length(std::string_view text) {
  if (text.size() > OV_STRING_MAX_LENGTH) {
    OV_THROW("string too long");
  }
  return static_cast<int>(text.size());
}

const char* host_text(std::string_view text) { return text.empty() ? "" : text.data(); }

}  // namespace

ov_string_ptr ov_string_make(std::string_view text) {
  return ov_string_ptr(ov_host_call(ov_string_create_throw, host_text(text), host_length(text)));
}

void ov_string_assign(ov_string_t* string, std::string_view text) {
  ov_host_call(ov_string_set_throw, string, host_text(text), host_length(text));
}

void ov_string_add(ov_string_t* string, std::string_view text) {
  ov_host_call(ov_string_append_throw, string, host_text(text), host_length(text));
}

void ov_string_add_front(ov_string_t* string, std::string_view text) {
  ov_string_checked(ov_string_prepend(string, host_text(text), host_length(text)));
}

void ov_string_truncate(ov_string_t* string, size_t len) {
  OV_ASSERT(len <= string->len);
  string->len = static_cast<uint32_t>(len);
  string->buf[len] = '\0';
}

ov_string_t* ov_string_checked(ov_string_t* result) {
  if (result == nullptr) {
    OV_THROW("string too long");
  }
  return result;
}

char* ov_pool_copy(apr_pool_t* pool, std::string_view text) {
  auto* copy = static_cast<char*>(apr_palloc(pool, text.size() + 1));
  copy[text.copy(copy, text.size())] = '\0';
  return copy;
}
