#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/support/ascii.h"
#include "common/support/clock.h"
#include "host/date.h"
#include "standin/host/internal.h"

namespace {

ov_standin_log_sink_t log_sink = nullptr;

// How long a process that is ending on a broken invariant waits for its last lines to be written.
constexpr apr_interval_time_t DYING_PATIENCE = apr_time_from_sec(1);

// The instance whose callback runs on this thread, which its lines name; NULL while the host runs
// its own code. Set only by log_scope_t, which puts the previous one back, so that a callback that
// reaches another module's code (a procedure, a reader) names that module only while it runs.
thread_local const ov_module_t* logging_module = nullptr;

bool is_logged(ov_loglevel_t level) {
  const ov_ctx_t* ctx = ov_ctx_get();
  return level >= (ctx != nullptr ? ctx->loglevel : OV_LOGLEVEL_INFO);
}

// Texts quote what peers sent, which must not forge a line or steer a terminal.
void append_printable(std::string& line, std::string_view text) {
  for (const char c : text) {
    if (ov_is_control(c)) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
      line += escape;
    } else {
      line += c;
    }
  }
}

// Some texts name their module themselves ("Module 'NAME': ..."); the tag already says so.
std::string_view without_own_name(std::string_view text, std::string_view module) {
  std::string_view rest = text;
  if (!ov_take_prefix(rest, "Module '") || !ov_take_prefix(rest, module) ||
      !ov_take_prefix(rest, "'")) {
    return text;
  }
  ov_take_prefix(rest, " ");
  return ov_take_prefix(rest, ": ") ? rest : text;
}

// TIME LEVEL [INSTANCE] TEXT, where the instance is left out of the host's own lines. Instance
// names hold no blank and no bracket, so a line reads back unambiguously.
void write_line(ov_loglevel_t level, const std::string& text) {
  const char* module = logging_module != nullptr ? logging_module->name : nullptr;
  if (log_sink != nullptr) {
    log_sink(level, module, text.c_str());
    return;
  }
  char time[40] = "";
  size_t len = 0;
  ov_date_to_string(time, sizeof time, nullptr, &len, ov_now());
  std::string line = std::string(time) + ' ' + ov_loglevel_to_string(level) + ' ';
  std::string_view shown = text;
  if (module != nullptr) {
    line += '[';
    append_printable(line, module);
    line += "] ";
    shown = without_own_name(text, module);
  }
  append_printable(line, shown);
  line += '\n';
  log_writer_append(line);
}

[[noreturn]] void die(const std::string& text, const char* file, int line, const char* func) {
  log_sink = nullptr;  // a sink's lines would end with the process
  write_line(OV_LOGLEVEL_ERROR,
             text + " (" + file + ":" + std::to_string(line) + ", " + func + ")");
  log_writer_flush(DYING_PATIENCE);
  std::abort();
}

}  // namespace

std::string format_text(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  std::string text(static_cast<size_t>(std::max(std::vsnprintf(nullptr, 0, format, args), 0)), ' ');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

std::string status_text(apr_status_t status) {
  // Callers give a system error number as that number plus APR_OS_START_SYSERR, which APR reads as
  // its own encoding only on Windows: elsewhere that range holds resolver errors.
  if (status >= APR_OS_START_SYSERR) {
    status = APR_FROM_OS_ERROR(status - APR_OS_START_SYSERR);
  }
  char text[256];
  return std::string(ov_trim(apr_strerror(status, text, sizeof text)));
}

log_scope_t::log_scope_t(const ov_module_t* module)
    : previous_(std::exchange(logging_module, module)) {}

log_scope_t::~log_scope_t() { logging_module = previous_; }

const ov_module_t* log_scope_t::current() { return logging_module; }

void ov_standin_set_log_sink(ov_standin_log_sink_t sink) { log_sink = sink; }

void ov_log(apr_status_t /*status*/, ov_loglevel_t level, ov_logmodule_t /*category*/,
            const char* format, ...) {
  if (is_logged(level)) {
    va_list args;
    va_start(args, format);
    write_line(level, format_text(format, args));
    va_end(args);
  }
}

void ov_log_aprerror(apr_status_t status, ov_loglevel_t level, ov_logmodule_t /*category*/,
                     const char* format, ...) {
  if (is_logged(level)) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    write_line(level, status == APR_SUCCESS ? text : text + "; " + status_text(status));
  }
}

const char* ov_loglevel_to_string(ov_loglevel_t level) {
  switch (level) {
    case OV_LOGLEVEL_DEBUG:
      return "DEBUG";
    case OV_LOGLEVEL_INFO:
      return "INFO";
    case OV_LOGLEVEL_WARNING:
      return "WARNING";
    case OV_LOGLEVEL_ERROR:
      return "ERROR";
  }
  return "UNKNOWN";
}

void ov_assertion_failed(ov_logmodule_t /*category*/, const char* file, int line, const char* func,
                         const char* expression) {
  die(std::string("assertion failed: ") + expression, file, line, func);
}

void _ov_panic(const char* file, int line, const char* func, ov_logmodule_t /*category*/,
               const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  die("panic: " + text, file, line, func);
}
