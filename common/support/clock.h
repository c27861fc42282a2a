// The one place where the time is read, so that a test can move it.
#pragma once

#include <apr_time.h>

#include "host/api.h"

using ov_clock_t = apr_time_t (*)();

// The wall clock, which may be set in either direction.
apr_time_t ov_now();
// Microseconds from some fixed moment, which only ever goes forward: for measuring delays.
apr_time_t ov_monotonic_now();

// NULL brings back the system's clocks.
void ov_clock_set(ov_clock_t clock);
void ov_monotonic_clock_set(ov_clock_t clock);
