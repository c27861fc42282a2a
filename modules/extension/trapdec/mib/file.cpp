#include "modules/extension/trapdec/mib/file.h"

#include <cstdarg>
#include <cstring>

#include "common/support/log.h"
#include "modules/extension/trapdec/mib/state.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

apr_status_t open_regular_file(mib_file_t& file) {
  apr_finfo_t info;
  const apr_status_t status = apr_stat(&info, file.path.c_str(), APR_FINFO_TYPE, file.pool.get());
  if (status != APR_SUCCESS) {
    return status;
  }
  if (info.filetype != APR_REG) {
    return APR_EINVAL;
  }
  return apr_file_open(&file.handle, file.path.c_str(), APR_FOPEN_READ | APR_FOPEN_BINARY,
                       APR_FPROT_OS_DEFAULT, file.pool.get());
}

// Turns each CR LF and each lone CR into a LF, in place, also where a CR LF is split between two
// reads, and gives the new length.
size_t normalise_line_ends(mib_file_t& file, char* bytes, size_t length) {
  char* out = bytes;
  for (const char c : std::string_view(bytes, length)) {
    if (!std::exchange(file.after_cr, c == '\r') || c != '\n') {
      *out++ = c == '\r' ? '\n' : c;
    }
  }
  return static_cast<size_t>(out - bytes);
}

// False at the end of the file.
bool read_chunk(mib_file_t& file) {
  const size_t kept = file.unread.size();
  if (kept > 0) {
    std::memmove(file.buffer, file.unread.data(), kept);
  }
  file.unread = {file.buffer, kept};
  apr_size_t length = sizeof file.buffer - kept;
  const apr_status_t status = apr_file_read(file.handle, file.buffer + kept, &length);
  if (status == APR_SUCCESS && length > 0) {
    file.unread = {file.buffer, kept + normalise_line_ends(file, file.buffer + kept, length)};
    return true;
  }
  if (status != APR_SUCCESS && !APR_STATUS_IS_EOF(status)) {
    ov_log_aprerror(status, OV_LOGLEVEL_ERROR, LOG_CATEGORY, "couldn't read file %s",
                    file.path.c_str());
    file.syntax_error = true;
  }
  file.handle = nullptr;  // the pool closes it
  return false;
}

}  // namespace

mib_file_t::mib_file_t(std::string file_path)
    : path(std::move(file_path)),
      pool(ov_pool_make_child(ov_ctx_get()->pool)),
      outer(std::exchange(mib_state.current_file, this)) {}

mib_file_t::~mib_file_t() { mib_state.current_file = outer; }

std::unique_ptr<mib_file_t> mib_open_file(const std::string& path, const char* failure_format) {
  auto file = std::make_unique<mib_file_t>(path);
  if (const apr_status_t status = open_regular_file(*file); status != APR_SUCCESS) {
    ov_log_aprerror(status, OV_LOGLEVEL_ERROR, LOG_CATEGORY, failure_format, path.c_str());
    return nullptr;
  }
  return file;
}

bool mib_read_more(mib_file_t& file, size_t count) {
  while (file.unread.size() < count) {
    if (file.handle == nullptr || !read_chunk(file)) {
      return false;
    }
  }
  return true;
}

namespace {

void report(ov_loglevel_t level, const char* message, const std::string& token_text,
            mib_token_t code) {
  const mib_file_t* file = mib_state.current_file;
  const int32_t line = file != nullptr ? file->line : 0;
  const char* path = file != nullptr ? file->path.c_str() : "(none)";
  if (code == MIB_TOKEN_EOF) {
    mib_log(level, "%s (EOF): At line %d in %s", message, line, path);
  } else if (!token_text.empty()) {
    mib_log(level, "%s (%s): At line %d in %s", message, token_text.c_str(), line, path);
  } else {
    mib_log(level, "%s: At line %d in %s", message, line, path);
  }
}

bool is_quiet() { return mib_state.current_file != nullptr && mib_state.current_file->quiet; }

}  // namespace

void mib_syntax_error(const char* message, const std::string& token_text, mib_token_t code) {
  if (is_quiet()) {
    return;
  }
  ++mib_state.counters.errors;
  OV_LOG_DEBUG("parse-mibs");
  report(OV_LOGLEVEL_ERROR, message, token_text, code);
}

void mib_syntax_warning(const char* message, const std::string& token_text, mib_token_t code) {
  if (!is_quiet()) {
    report(OV_LOGLEVEL_WARNING, message, token_text, code);
  }
}

void mib_log(ov_loglevel_t level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(static_cast<size_t>(std::max(length, 0)), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  if (mib_state.told.insert(text).second || !mib_state.building_again) {
    ov_log(0, level, LOG_CATEGORY, "%s", text.c_str());
  }
}

uint32_t mib_error_count() { return mib_state.counters.errors; }
