#include "common/support/clock.h"

namespace {

ov_clock_t replacement = nullptr;

}  // namespace

apr_time_t ov_now() { return replacement != nullptr ? replacement() : apr_time_now(); }

void ov_clock_set(ov_clock_t clock) { replacement = clock; }
