// ovrun: runs a configuration on the stand-in host.

#include <apr_errno.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/support/error.h"
#include "common/support/file.h"
#include "common/support/log.h"
#include "common/support/scope.h"
#include "standin/host/standin.h"
#include "standin/ovrun/platform.h"
#include "standin/ovrun/plugins.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

constexpr int EXIT_USAGE = 2;
constexpr const char* USAGE =
    "usage: ovrun CONFIG              run the configuration until interrupted\n"
    "       ovrun --one-thread CONFIG  the same, with every module on one thread\n"
    "       ovrun --check CONFIG      only configure its modules, and say whether they are sound\n"
    "       ovrun --version           print the version of the system\n";

enum class run_mode_t { run, one_thread, check };

// Bounds how long a request to stop can go unseen when it does not interrupt the sleep.
constexpr apr_interval_time_t MAX_SLEEP = apr_time_from_msec(250);
// How often the main thread looks for a request to stop while the modules' threads run.
constexpr apr_interval_time_t STOP_CHECK = apr_time_from_msec(20);
// How long the threads of each kind of module (inputs, outputs, the rest) may take to stop. With
// the log's own patience, a stop takes under 2 s whatever a module is doing.
constexpr apr_interval_time_t THREAD_PATIENCE = apr_time_from_msec(400);
// How long a report waits for the log lines before it, which a stuck standard error may never take.
constexpr apr_interval_time_t LOG_PATIENCE = apr_time_from_msec(500);

// What goes wrong before `ready` is told as "FILE:LINE: message", which names where to mend it.
template <class Step>
bool reported(Step step) {
  try {
    step();
    return true;
  } catch (const ov_error_t& error) {
    ov_standin_flush_log(LOG_PATIENCE);  // the report comes after the lines that led to it
    std::fprintf(stderr, "%s\n", error.what());
    return false;
  }
}

// What a configuration file that cannot be read is reported with: the reason, and no place.
std::string read_configuration(const char* path) {
  std::optional<std::string> text;
  try {
    text = ov_file_read(path, ov_ctx_get()->pool);
  } catch (const ov_error_t& error) {
    char reason[256];
    OV_THROW("%s: couldn't read it; %s", path,
             apr_strerror(error.record().status, reason, sizeof reason));
  }
  if (!text) {
    OV_THROW("%s: no such file", path);
  }
  return *std::move(text);
}

void configure(const char* path) {
  const std::string text = read_configuration(path);
  ov_host_call(ov_standin_configure, text.data(), text.size(), path, ov_entry<plugins_resolve>);
}

// A module that did not stop in time may still use anything, so nothing is freed: the process
// ends at once, with what the others acknowledged delivered and their state saved.
void run_threads() {
  ov_host_call(ov_standin_run_threads);
  while (!is_orvek_terminate_req()) {
    apr_sleep(STOP_CHECK);
  }
  if (!ov_standin_stop_threads(THREAD_PATIENCE)) {
    ov_standin_flush_log(LOG_PATIENCE);
    std::_Exit(EXIT_SUCCESS);
  }
}

// What ends a run unforeseen: a thread or descriptor that the system denies, say.
int logged_failure() {
  const ov_exception_t failure = ov_current_exception();
  ov_log_exception(LOG_CATEGORY, &failure, nullptr);
  return EXIT_FAILURE;
}

int run_on_open_host(const char* path, run_mode_t mode) {
  platform_init();
  if (!reported([path] { configure(path); })) {
    return EXIT_FAILURE;
  }
  if (mode == run_mode_t::check) {
    // Silence would not tell a sound configuration from a check that never ran.
    ov_standin_flush_log(LOG_PATIENCE);
    std::fprintf(stderr, "%s: the configuration is sound\n", path);
    return EXIT_SUCCESS;
  }
  if (!reported([] { ov_host_call(ov_standin_start_all); })) {
    return EXIT_FAILURE;
  }
  OV_LOG_INFO("ready");
  if (mode == run_mode_t::one_thread) {
    while (!is_orvek_terminate_req()) {
      ov_standin_run_once(MAX_SLEEP);
    }
  } else {
    run_threads();
  }
  return EXIT_SUCCESS;
}

int run(const char* path, run_mode_t mode) {
  ov_host_call(ov_standin_open);
  // Closing writes out the log's last lines, so what ended the run is logged before it.
  const ov_on_exit_t close(ov_standin_close);
  try {
    return run_on_open_host(path, mode);
  } catch (...) {
    return logged_failure();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help" && argc == 2) {
    std::fputs(USAGE, stdout);
    return EXIT_SUCCESS;
  }
  if (first == "--version" && argc == 2) {
    std::printf("ovrun %s\n", OV_VERSION);
    return EXIT_SUCCESS;
  }
  const run_mode_t mode = first == "--check"        ? run_mode_t::check
                          : first == "--one-thread" ? run_mode_t::one_thread
                                                    : run_mode_t::run;
  if (argc != (mode != run_mode_t::run ? 3 : 2) || argv[argc - 1][0] == '-') {
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
  }
  try {
    return run(argv[argc - 1], mode);
  } catch (...) {
    // The host did not open, so nothing else writes the log out.
    const int status = logged_failure();
    ov_standin_flush_log(LOG_PATIENCE);
    return status;
  }
}
