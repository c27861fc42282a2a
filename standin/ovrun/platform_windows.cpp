#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "common/support/clock.h"
#include "common/support/module.h"
#include "standin/host/standin.h"
#include "standin/ovrun/platform.h"

namespace {

// Windows cannot poll a console or an anonymous pipe. So a thread makes each read, and the event
// loop looks in on it at this interval.
constexpr apr_interval_time_t STDIN_INTERVAL = apr_time_from_msec(50);

struct stdin_chunk_t {
  apr_status_t status;
  std::string bytes;
};

// Valid while a read is under way or its result has not been taken.
std::future<stdin_chunk_t> stdin_reading;

// Uses nothing of the host's, since the process may end while it waits.
stdin_chunk_t read_stdin() {
  std::string bytes(32768, '\0');
  DWORD len = 0;
  const bool failed = ReadFile(GetStdHandle(STD_INPUT_HANDLE), bytes.data(),
                               static_cast<DWORD>(bytes.size()), &len, nullptr) == 0;
  if (failed && GetLastError() != ERROR_BROKEN_PIPE) {
    return {static_cast<apr_status_t>(apr_get_os_error()), ""};
  }
  bytes.resize(len);
  return {len > 0 ? APR_SUCCESS : APR_EOF, std::move(bytes)};
}

bool stdin_is_ready(std::chrono::milliseconds patience) {
  if (!stdin_reading.valid()) {
    std::packaged_task<stdin_chunk_t()> task(read_stdin);
    stdin_reading = task.get_future();
    std::thread(std::move(task)).detach();
  }
  return stdin_reading.wait_for(patience) == std::future_status::ready;
}

BOOL WINAPI on_console_event(DWORD event) {
  ov_standin_request_stop();
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    // For any other event the process is ended as soon as this returns.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void platform_init() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
  _setmode(_fileno(stdout), _O_BINARY);
}

std::string platform_plugin_path(const std::string& name) {
  std::wstring wide(32768, L'\0');
  wide.resize(GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size())));
  // APR takes paths in UTF-8.
  const std::u8string path = std::filesystem::path(wide).replace_filename(name + ".dll").u8string();
  return {path.begin(), path.end()};
}

void platform_stdin_init(ov_module_t* /*module*/, apr_file_t* /*file*/) {}

void platform_stdin_await(ov_module_t* module) {
  // A moment's patience with a new read lets a full pipe be emptied at full speed.
  const bool ready = stdin_is_ready(std::chrono::milliseconds(stdin_reading.valid() ? 0 : 2));
  ov_event_post_at(module, OV_EVENT_READ, ov_now() + (ready ? 0 : STDIN_INTERVAL));
}

apr_status_t platform_stdin_read(apr_file_t* /*file*/, std::string& text) {
  if (!stdin_is_ready({})) {
    return APR_EAGAIN;
  }
  const stdin_chunk_t chunk = stdin_reading.get();
  text += chunk.bytes;
  return chunk.status;
}
