// Standard error as the log's sink. No thread that runs a module waits for it: lines wait in a
// bounded buffer, which a thread of the log's own writes out as fast as the sink takes them. A
// sink that takes nothing (a pipe nobody reads, a stuck log collector) costs lines, never time:
// once the buffer is full, lines are dropped and counted, and a line says how many as soon as there
// is room for it.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/support/clock.h"
#include "host/date.h"
#include "standin/host/internal.h"

namespace {

// About ten thousand lines: enough for any burst that a sink which is merely slow catches up on.
constexpr size_t MAX_WAITING_BYTES = 1 << 20;

// Shared by the threads that log and the one that writes. Never destroyed: the process may end
// while the writer waits in a write that the sink does not take.
struct log_writer_t {
  std::mutex mutex;
  std::condition_variable changed;
  std::string waiting;   // lines not yet handed to the sink
  bool writing = false;  // the writer holds lines that it has taken from `waiting`
  size_t dropped = 0;    // lines dropped since the last that the buffer took
  // The process that runs the writer. Until the first host opens, and in a child that a fork made
  // without it, lines are written at once.
  decltype(::getpid()) process = 0;
};

log_writer_t& log_writer() {
  static log_writer_t* const writer = new log_writer_t;
  return *writer;
}

std::string dropped_line(size_t dropped) {
  std::string time(40, '\0');
  size_t len = 0;
  ov_date_to_string(time.data(), time.size(), nullptr, &len, ov_now());
  time.resize(len);
  return time + " WARNING " + std::to_string(dropped) +
         " log line(s) dropped: standard error did not take them in time\n";
}

bool is_running(const log_writer_t& writer) { return writer.process == ::getpid(); }

// The descriptor itself, with no stream's lock: the process may end while this waits. A sink
// that fails takes the lines nowhere; there is no one to tell.
void write_to_sink(std::string_view rest) {
  while (!rest.empty()) {
    const auto len = ::write(STDERR_FILENO, rest.data(), static_cast<unsigned>(rest.size()));
    if (len <= 0) {
      return;
    }
    rest.remove_prefix(static_cast<size_t>(len));
  }
}

// Uses nothing of the host's, since it outlives every host.
void write_out(log_writer_t& writer) {
  std::unique_lock lock(writer.mutex);
  for (;;) {
    writer.changed.wait(lock, [&] { return !writer.waiting.empty(); });
    const std::string lines = std::move(writer.waiting);
    writer.waiting.clear();
    writer.writing = true;
    lock.unlock();
    write_to_sink(lines);
    lock.lock();
    writer.writing = false;
    writer.changed.notify_all();
  }
}

}  // namespace

std::optional<std::string> log_writer_start() {
  log_writer_t& writer = log_writer();
  const std::lock_guard lock(writer.mutex);
  if (is_running(writer)) {
    return std::nullopt;
  }
  try {
    std::thread(write_out, std::ref(writer)).detach();
  } catch (const std::system_error& error) {
    // Lines are then written at once: nothing is buffered that no thread would ever write.
    return error.what();
  }
  writer.process = ::getpid();
  return std::nullopt;
}

void log_writer_append(const std::string& line) {
  log_writer_t& writer = log_writer();
  const std::lock_guard lock(writer.mutex);
  if (!is_running(writer)) {
    writer.waiting.clear();  // a forked child leaves its parent's lines to the parent
    write_to_sink(line);
    return;
  }
  const std::string notice = writer.dropped > 0 ? dropped_line(writer.dropped) : std::string();
  if (writer.waiting.size() + notice.size() + line.size() > MAX_WAITING_BYTES) {
    ++writer.dropped;
    return;
  }
  writer.waiting += notice;
  writer.waiting += line;
  writer.dropped = 0;
  writer.changed.notify_all();
}

bool log_writer_flush(apr_interval_time_t patience) {
  log_writer_t& writer = log_writer();
  std::unique_lock lock(writer.mutex);
  if (!is_running(writer)) {
    return true;
  }
  if (writer.dropped > 0) {
    writer.waiting += dropped_line(std::exchange(writer.dropped, 0));
    writer.changed.notify_all();
  }
  return writer.changed.wait_for(lock, std::chrono::microseconds(patience),
                                 [&] { return writer.waiting.empty() && !writer.writing; });
}

bool ov_standin_flush_log(apr_interval_time_t patience) { return log_writer_flush(patience); }
