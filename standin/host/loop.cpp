// One turn of an event loop.

#include <algorithm>

#include "common/support/clock.h"
#include "standin/host/internal.h"

namespace {

// Times are on the monotonic clock.
apr_interval_time_t time_to_sleep(loop_t& loop, apr_interval_time_t max_wait) {
  const apr_time_t now = ov_monotonic_now();
  // An overdue call puts `wake` before `now`, and the last line turns that into no sleep: with now
  // 1000, a wait of 500 and a call due at 900, the result is 0, not -100.
  apr_time_t wake = std::min(now + max_wait, events_next_due(loop, now + max_wait));
  for (const instance_t* instance : loop.members) {
    for (const periodic_call_t& periodic : instance->every) {
      if (instance->status == OV_MODULE_STATUS_RUNNING) {
        wake = std::min(wake, periodic.due);
      }
    }
  }
  return std::max(wake, now) - now;
}

bool run_periodic_calls(loop_t& loop, apr_time_t now) {
  bool any = false;
  for (instance_t* instance : loop.members) {
    for (periodic_call_t& periodic : instance->every) {
      if (instance->status == OV_MODULE_STATUS_RUNNING && periodic.due <= now) {
        // Counted from `now`, so a late loop runs a call once and does not make up for missed
        // turns: due at 1000 with an interval of 100 and run at 1350, it is next due at 1450.
        periodic.due = now + periodic.interval;
        log_failure(*instance, [&] { call_run(periodic.call, instance, nullptr); });
        queue_tell_outputs();
        any = true;
      }
    }
  }
  return any;
}

// Delivers no more events than were queued at the start, so that a module which keeps adding
// events cannot starve the other queue, the sockets or a request to stop.
bool deliver_due_events(loop_t& loop, ov_dlist_t<ov_event_t>& queue, apr_time_t now) {
  bool any = false;
  size_t left = 0;
  {
    const std::lock_guard lock(loop.lock);
    left = ov_dlist_size(queue);
  }
  for (; left > 0; --left) {
    const ov_event_ptr event(events_take_due(loop, queue, now));
    if (event == nullptr) {
      break;
    }
    instance_t& instance = instance_of(event->module);
    // Records that have arrived pass through the module's `on_record` calls here, and join its
    // queue before the handler can look there.
    queue_admit(instance);
    if (instance.descriptor->event != nullptr) {
      log_failure(instance,
                  [&] { ov_host_call(instance.descriptor->event, &instance, event.get()); });
    }
    queue_tell_outputs();
    any = true;
  }
  return any;
}

}  // namespace

bool loop_run_once(loop_t& loop, apr_interval_time_t max_wait) {
  pollsets_wait(loop, time_to_sleep(loop, max_wait));
  // Read after the sleep, so that what came due meanwhile runs in this turn.
  const apr_time_t now = ov_monotonic_now();
  const bool called = run_periodic_calls(loop, now);
  const bool delayed = deliver_due_events(loop, loop.delayed_events, now);
  const bool immediate = deliver_due_events(loop, loop.immediate_events, now);
  // Kept in variables because `||` between the calls themselves would skip the later queues once
  // one had returned true.
  return called || delayed || immediate;
}

bool ov_standin_run_once(apr_interval_time_t max_wait) {
  return loop_run_once(the_host().loop, max_wait);
}
