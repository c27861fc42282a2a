// OpenSSL's error queue as text.

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/net/ssl/internal.h"

namespace {

// Turns a failed OpenSSL call into a thrown error that joins the caller's message with the reasons
// queued on this thread. ov_ssl_error throws on each of its paths, so callers need no code after
// it. The queued text is cut to this length, and is more detailed at the debug log level.
constexpr size_t MAX_QUEUE_TEXT = 1023;

const char* function_of(unsigned long error) {
  // OpenSSL 3 has deprecated this call, and answers it with NULL.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return ERR_func_error_string(error);
#pragma GCC diagnostic pop
}

std::string detail(const char* label, const char* text) {
  // A NULL text drops the label as well.
  return text != nullptr ? std::string(", ") + label + ": " + text : "";
}

std::string drain_queue() {
  const ov_ctx_t* ctx = ov_ctx_get();
  // Without a current context the short form is used.
  const bool detailed = ctx != nullptr && ctx->loglevel == OV_LOGLEVEL_DEBUG;
  std::string text;
  while (const unsigned long error = ERR_get_error()) {
    const char* known = ERR_reason_error_string(error);
    const std::string reason = known != nullptr ? known : "Unknown";
    if (detailed) {
      text += "( reason: " + reason + detail("function", function_of(error)) +
              detail("library", ERR_lib_error_string(error)) + " )";
    } else {
      // Two errors give "reason: a, b" here, while the detailed form puts each in its own
      // parentheses.
      text += (text.empty() ? "reason: " : ", ") + reason;
    }
  }
  return text.substr(0, MAX_QUEUE_TEXT);
}

}  // namespace

void ov_ssl_error(bool use_errno, const char* format, ...) {
  // Saved first, because formatting and draining the queue may change errno.
  const int code = errno;
  char text[512] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  // Drained in any case: the queue is the thread's, and other modules use it too.
  const std::string queue = drain_queue();
  // The system's code becomes the status only when the caller vouches for errno. The queued
  // reasons are then left out of the message.
  if (use_errno && code != 0) {
    OV_THROW_STATUS(ov_system_status(code), "SSL error, %s", text);
  }
  if (!queue.empty()) {
    OV_THROW("SSL error, %s, %s", text, queue.c_str());
  }
  OV_THROW("SSL error: %s", text);
}
