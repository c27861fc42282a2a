/*
 * Supplies strlcpy, strlcat and strcasestr where the build asks for them.
 */
#include "host/text.h"

#include <string_view>

#include "common/support/ascii.h"

#ifdef OV_HOST_SUPPLIES_STRLCPY
size_t strlcpy(char* destination, const char* source, size_t size) {
  const std::string_view text = source;
  if (size > 0) {
    // Copying "hello" into 4 bytes stores "hel" and returns 5, which tells the caller of the
    // truncation.
    destination[text.copy(destination, size - 1)] = '\0';
  }
  return text.size();
}

size_t strlcat(char* destination, const char* source, size_t size) {
  // Without a NUL within size, used equals size and strlcpy writes nothing.
  const size_t used = strnlen(destination, size);
  return used + strlcpy(destination + used, source, size - used);
}
#endif

#ifdef OV_HOST_SUPPLIES_STRCASESTR
char* strcasestr(const char* haystack, const char* needle) {
  for (std::string_view rest = haystack;; rest.remove_prefix(1)) {
    if (ov_istarts_with(rest, needle)) {
      return const_cast<char*>(rest.data());
    }
    if (rest.empty()) {
      return nullptr;
    }
  }
}
#endif
