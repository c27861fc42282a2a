// One turn of the event loop.

#include <algorithm>

#include "common/support/clock.h"
#include "standin/host/internal.h"

namespace {

// Times are on the monotonic clock.
apr_interval_time_t time_to_sleep(apr_interval_time_t max_wait) {
  const host_t& host = the_host();
  if (host.immediate_events.first != nullptr) {
    return 0;
  }
  const apr_time_t now = ov_monotonic_now();
  apr_time_t wake = now + max_wait;
  if (host.delayed_events.first != nullptr) {
    wake = std::min(wake, events_due(*host.delayed_events.first));
  }
  for (const auto& instance : host.instances) {
    for (const periodic_call_t& periodic : instance->every) {
      if (instance->status == OV_MODULE_STATUS_RUNNING) {
        wake = std::min(wake, periodic.due);
      }
    }
  }
  return std::max(wake, now) - now;
}

bool run_periodic_calls(apr_time_t now) {
  bool any = false;
  for (const auto& instance : the_host().instances) {
    for (periodic_call_t& periodic : instance->every) {
      if (instance->status == OV_MODULE_STATUS_RUNNING && periodic.due <= now) {
        periodic.due = now + periodic.interval;
        log_failure(*instance, [&] { call_run(periodic.call, instance.get(), nullptr); });
        any = true;
      }
    }
  }
  return any;
}

// Delivers no more events than were queued at the start, so that a module which keeps adding
// events cannot starve the other queue, the sockets or a request to stop.
bool deliver_due_events(ov_dlist_t<ov_event_t>& queue, apr_time_t now) {
  bool any = false;
  for (size_t left = ov_dlist_size(queue); left > 0 && queue.first != nullptr; --left) {
    if (queue.first->delayed && events_due(*queue.first) > now) {
      break;
    }
    const ov_event_ptr event(ov_dlist_pop(queue));
    instance_t& instance = instance_of(event->module);
    if (instance.descriptor->event != nullptr) {
      log_failure(instance,
                  [&] { ov_host_call(instance.descriptor->event, &instance, event.get()); });
    }
    any = true;
  }
  return any;
}

}  // namespace

bool ov_standin_run_once(apr_interval_time_t max_wait) {
  pollsets_wait(time_to_sleep(max_wait));
  const apr_time_t now = ov_monotonic_now();
  const bool called = run_periodic_calls(now);
  const bool delayed = deliver_due_events(the_host().delayed_events, now);
  const bool immediate = deliver_due_events(the_host().immediate_events, now);
  return called || delayed || immediate;
}
