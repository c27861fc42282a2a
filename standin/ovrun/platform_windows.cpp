#include <fcntl.h>
#include <io.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/support/clock.h"
#include "common/support/module.h"
#include "standin/host/standin.h"
#include "standin/ovrun/platform.h"

namespace {

// Windows cannot poll a console or an anonymous pipe. So one thread makes the reads, and the event
// loop looks in on it at this interval. It is started once and lives as long as the process: under
// Wine, starting a thread for each read could hang the process when the machine was busy.
constexpr apr_interval_time_t STDIN_INTERVAL = apr_time_from_msec(50);
constexpr size_t STDIN_CHUNK = 32768;

// Shared by the reading thread and the event loop. The thread reads again only once the loop has
// taken what it read, so a full queue still stops the reading, and the writer waits.
struct stdin_reader_t {
  std::mutex mutex;
  std::condition_variable changed;
  std::string bytes;                  // read and not yet taken
  apr_status_t status = APR_SUCCESS;  // once not APR_SUCCESS, the thread has ended
  std::once_flag started;             // one thread reads, however many stdin modules there are
};

// Never destroyed, since the process may end while the thread waits in a read.
stdin_reader_t& stdin_reader() {
  static stdin_reader_t* const reader = new stdin_reader_t;
  return *reader;
}

// Uses nothing of the host's, for the same reason.
void read_stdin(stdin_reader_t& reader) {
  std::string chunk(STDIN_CHUNK, '\0');
  for (;;) {
    DWORD len = 0;
    const bool failed = ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk.data(),
                                 static_cast<DWORD>(chunk.size()), &len, nullptr) == 0;
    apr_status_t status = APR_SUCCESS;
    if (failed) {
      status = GetLastError() == ERROR_BROKEN_PIPE ? APR_EOF
                                                   : static_cast<apr_status_t>(apr_get_os_error());
    } else if (len == 0) {
      status = APR_EOF;
    }
    std::unique_lock lock(reader.mutex);
    reader.bytes.append(chunk.data(), len);
    reader.status = status;
    reader.changed.notify_all();
    if (status != APR_SUCCESS) {
      return;
    }
    reader.changed.wait(lock, [&] { return reader.bytes.empty(); });
  }
}

// Whether the event loop has just taken what was read, and the next read may well be quick.
bool stdin_taken = false;

bool stdin_is_ready(std::chrono::milliseconds patience) {
  stdin_reader_t& reader = stdin_reader();
  std::unique_lock lock(reader.mutex);
  return reader.changed.wait_for(
      lock, patience, [&] { return !reader.bytes.empty() || reader.status != APR_SUCCESS; });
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

void platform_stdin_init(ov_module_t* /*module*/, apr_file_t* /*file*/) {
  stdin_reader_t& reader = stdin_reader();
  std::call_once(reader.started, [&] { std::thread(read_stdin, std::ref(reader)).detach(); });
}

void platform_stdin_await(ov_module_t* module) {
  // A moment's patience with a new read lets a full pipe be emptied at full speed.
  const bool ready =
      stdin_is_ready(std::chrono::milliseconds(std::exchange(stdin_taken, false) ? 2 : 0));
  ov_event_post_at(module, OV_EVENT_READ, ov_now() + (ready ? 0 : STDIN_INTERVAL));
}

apr_status_t platform_stdin_read(apr_file_t* /*file*/, std::string& text) {
  if (!stdin_is_ready({})) {
    return APR_EAGAIN;
  }
  stdin_reader_t& reader = stdin_reader();
  const std::lock_guard lock(reader.mutex);
  if (!reader.bytes.empty()) {
    text += reader.bytes;
    reader.bytes.clear();
    reader.changed.notify_all();
    stdin_taken = true;
    return APR_SUCCESS;
  }
  return reader.status;
}

void platform_stdout_init(ov_module_t* /*module*/, apr_file_t* /*file*/) {}

// Windows cannot poll a console or an anonymous pipe, so the write waits; it holds only the
// thread of the stdout module.
apr_status_t platform_stdout_write(apr_file_t* file, std::string_view bytes, size_t& written) {
  apr_size_t len = 0;
  const apr_status_t status = apr_file_write_full(file, bytes.data(), bytes.size(), &len);
  written += len;
  return status;
}

void platform_stdout_await(ov_module_t* module) { ov_event_post(module, OV_EVENT_WRITE); }
