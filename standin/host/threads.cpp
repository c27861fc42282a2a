// An event thread for each module instance, as the real host may run them, so that no module's
// work holds up another's: a slow call, a full pipe or a long slice holds only its own module.
//
// Configuration, init and start run on the thread that opened the host, before the threads
// exist; stop runs on each instance's own thread, inputs first; shutdown runs on the opening
// thread again, once every thread has ended. An instance whose thread does not end in time is
// left running, and with it everything that it might still use: the process is ending.

#include <chrono>
#include <condition_variable>
#include <system_error>

#include "common/support/clock.h"
#include "standin/host/internal.h"

namespace {

// Bounds how long a thread's request to stop can go unseen, should its wake-up be lost.
constexpr apr_interval_time_t MAX_SLEEP = apr_time_from_msec(250);

// Told when a thread ends.
struct endings_t {
  std::mutex lock;
  std::condition_variable ended;
};

endings_t& endings() {
  static endings_t* const each = new endings_t;  // a thread that is left may end after exit
  return *each;
}

void run_thread(loop_t& loop) {
  queue_defer_notices();
  records_set_home(loop);
  while (!loop.stopping) {
    if (!loop_run_once(loop, MAX_SLEEP)) {
      records_free_returned(loop);
    }
  }
  for (instance_t* member : loop.members) {
    log_failure(*member, [&] { module_stop(*member); });
  }
  queue_tell_outputs();
  const std::lock_guard lock(endings().lock);
  loop.ended = true;
  endings().ended.notify_all();
}

bool has_type(const loop_t& loop, ov_module_type_t type) {
  return loop.members.front()->type == type;
}

// Asks the threads of `type` to stop, and gives them until `deadline`. False when one is left.
bool stop_threads_of(ov_module_type_t type, std::chrono::steady_clock::time_point deadline) {
  host_t& host = the_host();
  for (const auto& loop : host.own_loops) {
    if (has_type(*loop, type) && !loop->stopping.exchange(true)) {
      const std::lock_guard lock(loop->lock);
      loop_wake(*loop);
    }
  }
  bool all = true;
  for (const auto& loop : host.own_loops) {
    if (!has_type(*loop, type) || !loop->thread.joinable()) {
      continue;
    }
    std::unique_lock lock(endings().lock);
    if (endings().ended.wait_until(lock, deadline, [&] { return loop->ended.load(); })) {
      lock.unlock();
      loop->thread.join();
    } else {
      lock.unlock();
      loop->thread.detach();
      const log_scope_t scope(loop->members.front());
      OV_LOG_ERROR("did not stop in time; the run ends without it");
      host.threads_left = true;
      all = false;
    }
  }
  return all;
}

}  // namespace

void ov_standin_run_threads() {
  ov_at_border([] {
    host_t& host = the_host();
    OV_ASSERT(host.own_loops.empty());
    for (const auto& instance : host.instances) {
      loop_t& loop = *host.own_loops.emplace_back(std::make_unique<loop_t>());
      loop.members.push_back(instance.get());
      pollsets_make_wakeable(loop, instance->pool);
      instance->loop = &loop;
      events_move(*instance);
    }
    host.loop.members.clear();
    // Inputs last, as they started.
    for (const auto type :
         {OV_MODULE_TYPE_EXTENSION, OV_MODULE_TYPE_OUTPUT, OV_MODULE_TYPE_INPUT}) {
      for (const auto& loop : host.own_loops) {
        if (!has_type(*loop, type)) {
          continue;
        }
        try {
          loop->thread = std::thread(run_thread, std::ref(*loop));
        } catch (const std::system_error& error) {
          OV_THROW("couldn't start the thread of %s; %s", loop->members.front()->name,
                   error.what());
        }
      }
    }
  });
}

bool ov_standin_stop_threads(apr_interval_time_t patience) {
  bool all = true;
  for (const auto type : {OV_MODULE_TYPE_INPUT, OV_MODULE_TYPE_OUTPUT, OV_MODULE_TYPE_EXTENSION}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(patience);
    all = stop_threads_of(type, deadline) && all;
  }
  return all && !the_host().threads_left;
}
