#include "common/support/error.h"

#include <cstdarg>
#include <cstdio>

#include "common/support/log.h"
#include "common/support/scope.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

ov_exception_t make_record(ov_source_t source, const char* cause, apr_status_t status,
                           const char* message) {
  ov_exception_t record;
  ov_exception_init(&record, cause, source.file, source.line, source.func, status, "%s", message);
  return record;
}

void report_conf_error(ov_source_t source, const ov_directive_t* directive, const char* message) {
  _ov_conf_error(directive, source.file, source.line, source.func, "%s", message);
}

}  // namespace

void ov_throw(ov_source_t source, const char* cause, apr_status_t status, const char* format, ...) {
  char message[OV_EXCEPTION_MESSAGE_SIZE] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
  }
  throw ov_error_t(make_record(source, cause, status, message));
}

void ov_throw_conf_error(ov_source_t source, const ov_directive_t* directive, const char* format,
                         ...) {
  char message[OV_EXCEPTION_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  ov_host_call(report_conf_error, source, directive, message);
  OV_PANIC("_ov_conf_error() returned");
}

ov_exception_t ov_current_exception() noexcept {
  try {
    throw;
  } catch (const ov_error_t& error) {
    return error.record();
  } catch (const std::exception& error) {
    return make_record(OV_HERE, nullptr, APR_SUCCESS, error.what());
  } catch (...) {
    return make_record(OV_HERE, nullptr, APR_SUCCESS, "unknown exception");
  }
}

void ov_run_under_host_handler(void (*body)(void*), void* data) {
  // The jump lands in this frame, so what is made before setjmp is destroyed as usual.
  std::jmp_buf handler;
  std::jmp_buf* const outer = std::exchange(ov_get_exception_context()->handler, &handler);
  const ov_on_exit_t restore([outer] { ov_get_exception_context()->handler = outer; });
  if (setjmp(handler) != 0) {
    ov_get_exception_context()->caught = false;
    throw ov_error_t(ov_get_exception_context()->exception);
  }
  body(data);
}

void ov_jump_to_host_handler(const ov_exception_t& exception) {
  ov_exception_context_t* context = ov_get_exception_context();
  if (context->handler == nullptr) {
    ov_log_exception(LOG_CATEGORY, &exception, "FATAL: Uncaught exception.");
    OV_PANIC("aborting.");
  }
  context->exception = exception;
  context->caught = true;
  std::longjmp(*context->handler, 1);
}
