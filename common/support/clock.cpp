#include "common/support/clock.h"

#include <chrono>

namespace {

ov_clock_t replacement = nullptr;
ov_clock_t monotonic_replacement = nullptr;

}  // namespace

apr_time_t ov_now() { return replacement != nullptr ? replacement() : apr_time_now(); }

apr_time_t ov_monotonic_now() {
  if (monotonic_replacement != nullptr) {
    return monotonic_replacement();
  }
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

void ov_clock_set(ov_clock_t clock) { replacement = clock; }

void ov_monotonic_clock_set(ov_clock_t clock) { monotonic_replacement = clock; }
