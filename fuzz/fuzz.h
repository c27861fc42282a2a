// What a fuzz target defines, and how it reports a broken property.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tests/fixture/test_host.h"

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_DETECTS_LEAKS
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_DETECTS_LEAKS
#endif
#endif
#ifdef FUZZ_DETECTS_LEAKS
#include <sanitizer/lsan_interface.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

inline std::string_view fuzz_bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The one T that all inputs share. The leak check cannot look into APR pools, so it is told to
// ignore what the constructor allocates; whatever an input leaves in T is still reported.
template <class T>
T& fuzz_long_lived() {
#ifdef FUZZ_DETECTS_LEAKS
  const __lsan::ScopedDisabler held_by_pools;
#endif
  static T object;
  return object;
}

#define FUZZ_REQUIRE(condition)                                                          \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)
