#include <apr_portable.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>

#include "common/support/file.h"
#include "standin/host/standin.h"
#include "standin/ovrun/platform.h"

namespace {

// What a write may be given once poll has said that a descriptor is writable. A pipe then has room
// for PIPE_BUF bytes, and a terminal for a line; a regular file takes any write without waiting.
size_t stdout_piece = PIPE_BUF;

// Whether a read or write would not wait. An end or error counts too, so that the call says which:
// a pipe that was full when its reader went is never writable again, only in error.
bool is_ready(int descriptor, short events) {
  pollfd ready{.fd = descriptor, .events = events, .revents = 0};
  return poll(&ready, 1, 0) > 0;
}

}  // namespace

void platform_init() {
  // No thread waits for standard output or standard error, so nothing a signal could interrupt
  // would end the run sooner; SA_RESTART spares every call the EINTR.
  struct sigaction action {};
  action.sa_handler = [](int /*signal*/) { ov_standin_request_stop(); };
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closing terminal stops the run as a termination request does, so that the modules stop and
  // report what they leave undelivered. A run started to outlive its terminal (nohup) has the
  // hang-up ignored, and keeps it so.
  struct sigaction hang_up {};
  if (sigaction(SIGHUP, nullptr, &hang_up) == 0 && hang_up.sa_handler != SIG_IGN) {
    sigaction(SIGHUP, &action, nullptr);
  }
}

std::string platform_plugin_path(const std::string& name) {
  return std::filesystem::read_symlink("/proc/self/exe").replace_filename(name + ".so");
}

void platform_stdin_init(ov_module_t* module, apr_file_t* file) {
  ov_module_pollset_init(module);
  ov_standin_pollset_add_file(module, file, APR_POLLIN);
}

void platform_stdin_await(ov_module_t* module) { ov_module_add_poll_event(module); }

apr_status_t platform_stdin_read(apr_file_t* file, std::string& text) {
  int descriptor = -1;
  apr_os_file_get(&descriptor, file);
  return is_ready(descriptor, POLLIN) ? ov_file_read_some(file, text) : APR_EAGAIN;
}

void platform_stdout_init(ov_module_t* module, apr_file_t* file) {
  int descriptor = -1;
  apr_os_file_get(&descriptor, file);
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    stdout_piece = SIZE_MAX;
  }
  ov_module_pollset_init(module);
  ov_standin_pollset_add_file(module, file, APR_POLLOUT);
}

apr_status_t platform_stdout_write(apr_file_t* file, std::string_view bytes, size_t& written) {
  int descriptor = -1;
  apr_os_file_get(&descriptor, file);
  while (!bytes.empty() && is_ready(descriptor, POLLOUT)) {
    const ssize_t len = write(descriptor, bytes.data(), std::min(bytes.size(), stdout_piece));
    if (len < 0) {
      return errno == EAGAIN || errno == EINTR ? APR_SUCCESS : APR_FROM_OS_ERROR(errno);
    }
    written += static_cast<size_t>(len);
    bytes.remove_prefix(static_cast<size_t>(len));
  }
  return APR_SUCCESS;
}

void platform_stdout_await(ov_module_t* module) { ov_module_add_poll_event(module); }
