#include <apr_portable.h>
#include <poll.h>

#include <csignal>
#include <filesystem>

#include "common/support/file.h"
#include "standin/host/standin.h"
#include "standin/ovrun/platform.h"

void platform_init() {
  // SA_RESTART keeps a blocked write to standard output whole; the loop's poll ends regardless.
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
  ov_standin_pollset_add_file(module, file);
}

void platform_stdin_await(ov_module_t* module) { ov_module_add_poll_event(module); }

apr_status_t platform_stdin_read(apr_file_t* file, std::string& text) {
  pollfd descriptor{.fd = -1, .events = POLLIN, .revents = 0};
  apr_os_file_get(&descriptor.fd, file);
  return poll(&descriptor, 1, 0) > 0 ? ov_file_read_some(file, text) : APR_EAGAIN;
}
