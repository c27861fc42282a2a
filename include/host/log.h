// Logging, and the two ways in which a broken program ends.
#pragma once

#include <apr_errno.h>

#include "host/api.h"

enum ov_loglevel_t : int {
  OV_LOGLEVEL_DEBUG = 1,
  OV_LOGLEVEL_INFO = 2,
  OV_LOGLEVEL_WARNING = 3,
  OV_LOGLEVEL_ERROR = 4,
};

enum ov_logmodule_t : int {
  OV_LOGMODULE_CORE = 2,    // the TCP, HTTP and JSON code
  OV_LOGMODULE_MODULE = 3,  // the modules, the MIB parser, the key-value store and TLS
};

// Lines below the global level are dropped before they are formatted. `status` is 0.
OV_API void ov_log(apr_status_t status, ov_loglevel_t level, ov_logmodule_t category,
                   const char* format, ...) OV_PRINTF(4, 5);

// Adds the text of `status`: an APR status, or a system error number plus APR_OS_START_SYSERR.
OV_API void ov_log_aprerror(apr_status_t status, ov_loglevel_t level, ov_logmodule_t category,
                            const char* format, ...) OV_PRINTF(4, 5);

// A constant text.
OV_API const char* ov_loglevel_to_string(ov_loglevel_t level);

// Both end the process.
OV_API OV_NORETURN void ov_assertion_failed(ov_logmodule_t category, const char* file, int line,
                                            const char* func, const char* expression);
OV_API OV_NORETURN void _ov_panic(const char* file, int line, const char* func,
                                  ov_logmodule_t category, const char* format, ...) OV_PRINTF(5, 6);
