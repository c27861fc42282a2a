// The host's exceptions, which travel by setjmp and longjmp.
//
// A try block saves the thread's `handler`, installs its own, runs its body and restores the saved
// one. A thrower copies its record into the thread's context, sets `caught` and jumps to `handler`;
// without a handler it logs the record and ends the process.
#pragma once

#include <csetjmp>

#include "host/log.h"

constexpr size_t OV_EXCEPTION_MESSAGE_SIZE = 2048;

// Plain data, copied by value. The pointers refer to constant text.
struct ov_exception_t {
  char message[OV_EXCEPTION_MESSAGE_SIZE];  // empty when there is none
  const char* cause;                        // the text of the call that failed, or NULL
  const char* file;
  int line;
  const char* func;
  apr_status_t status;
};

struct ov_exception_context_t {
  std::jmp_buf* handler;  // the innermost one, or NULL
  bool caught;            // `exception` is on its way to `handler`
  ov_exception_t exception;
};

// The calling thread's context; fetch it afresh at each step.
OV_API ov_exception_context_t* ov_get_exception_context();

// `cause` and `format` may be NULL. A long message is cut.
OV_API void ov_exception_init(ov_exception_t* exception, const char* cause, const char* file,
                              int line, const char* func, apr_status_t status, const char* format,
                              ...) OV_PRINTF(7, 8);

// Throws `exception` again. `context` is NULL, or a text to put before its message.
OV_API OV_NORETURN void ov_exception_rethrow(const ov_exception_t* exception, const char* file,
                                             int line, const char* func, const char* context);

// The message, or the cause when there is no message; valid as long as the record. `flags` is 0.
OV_API const char* ov_exception_get_message(const ov_exception_t* exception, int flags);

// One line at error level. `prefix` may be NULL.
OV_API void ov_log_exception(ov_logmodule_t category, const ov_exception_t* exception,
                             const char* prefix);
