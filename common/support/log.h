// Logging and assertions with checked printf formats.
//
// A source file that uses these macros names its category once, in its unnamed namespace:
//
//   constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;
#pragma once

#include "host/log.h"

#define OV_LOG_DEBUG(...) ov_log(0, OV_LOGLEVEL_DEBUG, LOG_CATEGORY, __VA_ARGS__)
#define OV_LOG_INFO(...) ov_log(0, OV_LOGLEVEL_INFO, LOG_CATEGORY, __VA_ARGS__)
#define OV_LOG_WARNING(...) ov_log(0, OV_LOGLEVEL_WARNING, LOG_CATEGORY, __VA_ARGS__)
#define OV_LOG_ERROR(...) ov_log(0, OV_LOGLEVEL_ERROR, LOG_CATEGORY, __VA_ARGS__)

// Assertions and panics end the process, in every build. They are for broken invariants: no input
// may be able to reach one. The condition is reported as it is written, or as `text`.
#define OV_ASSERT(condition) OV_ASSERT_AS(condition, #condition)
#define OV_ASSERT_AS(condition, text) \
  ((condition) ? void() : ov_assertion_failed(LOG_CATEGORY, __FILE__, __LINE__, __func__, text))
#define OV_PANIC(...) _ov_panic(__FILE__, __LINE__, __func__, LOG_CATEGORY, __VA_ARGS__)

// The status under which the host knows an errno value or a Windows error code.
constexpr apr_status_t ov_system_status(int code) {
  return code == 0 ? APR_SUCCESS : APR_OS_START_SYSERR + code;
}
