// The host as a whole: opening, closing, and its process-wide records.

#include <apr_allocator.h>
#include <apr_general.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "common/support/clock.h"
#include "standin/host/internal.h"

namespace {

// Memory that destroyed pools leave behind goes back to the system beyond this.
constexpr apr_size_t MAX_IDLE_POOL_MEMORY = 4 << 20;
// How long a closing host waits for standard error to take the last lines.
constexpr apr_interval_time_t LOG_PATIENCE = apr_time_from_msec(500);
// How long a closing host waits for the threads of each kind of module to stop.
constexpr apr_interval_time_t THREAD_PATIENCE = apr_time_from_msec(400);

struct process_t {
  host_t* host = nullptr;
  std::atomic<bool> terminating = false;
  std::mutex lock;
};
process_t process;

int on_pool_exhausted(int /*status*/) { OV_PANIC("out of memory"); }

void ignore_broken_pipes() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace

host_t& the_host() {
  OV_ASSERT(process.host != NULL);
  return *process.host;
}

void ov_standin_open() {
  ov_at_border([] {
    OV_ASSERT(process.host == NULL);
    ignore_broken_pipes();
    OV_CHECK_APR(apr_initialize());
    apr_pool_t* pool = nullptr;
    OV_CHECK_APR(apr_pool_create_ex(&pool, nullptr, on_pool_exhausted, nullptr));
    apr_allocator_max_free_set(apr_pool_allocator_get(pool), MAX_IDLE_POOL_MEMORY);

    const std::optional<std::string> unbuffered = log_writer_start();
    if (unbuffered) {
      OV_LOG_WARNING(
          "couldn't start the log's own thread, so a standard error that takes "
          "nothing would hold the modules that log; %s",
          unbuffered->c_str());
    }
    process.terminating = false;
    process.host = new host_t;
    process.host->orvek.pool = pool;
    process.host->ctx = {.pool = pool,
                         .loglevel = OV_LOGLEVEL_INFO,
                         .cachedir = nullptr,
                         .escape_glob_patterns = true};
  });
}

void ov_standin_close() {
  host_t& host = the_host();
  ov_standin_request_stop();
  if (!ov_standin_stop_threads(THREAD_PATIENCE)) {
    log_writer_flush(LOG_PATIENCE);
    return;
  }
  modules_stop_and_shut_down();
  for (const auto& instance : host.instances) {
    queue_clear(*instance);
  }
  // Pool cleanups may still call the host about their module.
  apr_pool_destroy(host.ctx.pool);
  events_clear(host.loop);
  for (const auto& loop : host.own_loops) {
    events_clear(*loop);
    records_free_returned(*loop);
  }
  delete std::exchange(process.host, nullptr);
  apr_terminate();
  log_writer_flush(LOG_PATIENCE);
}

void ov_standin_request_stop() { process.terminating = true; }

void ov_standin_set_clock(apr_time_t (*clock)()) { ov_clock_set(clock); }

void ov_standin_set_monotonic_clock(apr_time_t (*clock)()) { ov_monotonic_clock_set(clock); }

ov_ctx_t* ov_ctx_get() { return process.host != nullptr ? &process.host->ctx : nullptr; }

orvek_t* orvek_get() { return process.host != nullptr ? &process.host->orvek : nullptr; }

bool is_orvek_terminate_req() { return process.terminating; }

void ov_lock() { process.lock.lock(); }

void ov_unlock() { process.lock.unlock(); }

apr_pool_t* ov_pool_create_child(apr_pool_t* parent) {
  apr_pool_t* pool = nullptr;
  OV_ASSERT(apr_pool_create(&pool, parent) == APR_SUCCESS);
  return pool;
}
