// Dates as text. Times are APR times: microseconds since 1970.
#pragma once

#include <apr_time.h>

#include "host/api.h"

// Writes `time` in UTC, by the strftime `format`, or as ISO 8601 when that is NULL. Fails for a
// buffer that is too small and for a year outside 0 to 9999. `len` does not count the NUL.
OV_API apr_status_t ov_date_to_string(char* buffer, size_t size, const char* format, size_t* len,
                                      apr_time_t time);

// Reads an ISO 8601 date and time at the start of `text`, in UTC unless it names an offset. `end`
// receives the position after it. `flags` is 0.
OV_API apr_status_t ov_date_parse_iso(apr_time_t* time, const char* text, const char** end,
                                      int flags);
