// The one place where the time is read, so that a test can move it.
#pragma once

#include <apr_time.h>

#include "host/api.h"

using ov_clock_t = apr_time_t (*)();

apr_time_t ov_now();

// NULL brings back the system's clock.
void ov_clock_set(ov_clock_t clock);
