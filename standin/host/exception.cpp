/*
 * Fills in exceptions, passes them on with added context, and words them for the log. The text
 * shown is the formatted message or, when that is empty, the cause, and both rethrowing and
 * logging go through this one choice. A rethrow puts its context in front of that text, then
 * leaves through the host's jump.
 */
#include <cstdio>

#include "standin/host/internal.h"

std::string exception_text(const ov_exception_t& exception) {
  std::string text = ov_exception_get_message(&exception, 0);
  if (exception.status != APR_SUCCESS) {
    text += "; " + status_text(exception.status);
  }
  return text;
}

// Each thread has its own context, so the pointer is good only until the calling thread ends.
ov_exception_context_t* ov_get_exception_context() {
  thread_local ov_exception_context_t context;
  return &context;
}

// The cause, file and func pointers are kept, not copied, so they must outlive the exception. A
// null format leaves the message empty.
void ov_exception_init(ov_exception_t* exception, const char* cause, const char* file, int line,
                       const char* func, apr_status_t status, const char* format, ...) {
  *exception = {
      .message = "", .cause = cause, .file = file, .line = line, .func = func, .status = status};
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(exception->message, sizeof exception->message, format, args);
    va_end(args);
  }
}

void ov_exception_rethrow(const ov_exception_t* exception, const char* file, int line,
                          const char* func, const char* context) {
  // Works on a copy because ov_exception_init empties the message before it formats, while the
  // text to format is still read from the original.
  ov_exception_t thrown = *exception;
  if (context != nullptr) {
    ov_exception_init(&thrown, exception->cause, file, line, func, exception->status, "%s; %s",
                      context, ov_exception_get_message(exception, 0));
  }
  ov_jump_to_host_handler(thrown);
}

const char* ov_exception_get_message(const ov_exception_t* exception, int /*flags*/) {
  const bool use_cause = exception->message[0] == '\0' && exception->cause != nullptr;
  return use_cause ? exception->cause : exception->message;
}

void ov_log_exception(ov_logmodule_t category, const ov_exception_t* exception,
                      const char* prefix) {
  ov_log(0, OV_LOGLEVEL_ERROR, category, "%s%s%s", prefix != nullptr ? prefix : "",
         prefix != nullptr ? "; " : "", exception_text(*exception).c_str());
  ov_log(0, OV_LOGLEVEL_DEBUG, category, "thrown at %s:%d in %s, cause: %s", exception->file,
         exception->line, exception->func, exception->cause != nullptr ? exception->cause : "none");
}
