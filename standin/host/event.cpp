// The queues of events that wait for their delivery.

#include "common/support/clock.h"
#include "common/support/module.h"
#include "standin/host/internal.h"

namespace {

// What the host keeps of an event beside what the module sees: when it is due on the monotonic
// clock. The module gives a time on the wall clock, which only tells the delay: a step of the wall
// clock moves no due time.
struct standin_event_t : ov_event_t {
  apr_time_t due = 0;
};

apr_time_t due_for(apr_time_t wall_time) {
  const apr_time_t wall = ov_now();
  const apr_time_t now = ov_monotonic_now();
  const apr_interval_time_t delay = wall_time > wall ? wall_time - wall : 0;
  return delay < INT64_MAX - now ? now + delay : INT64_MAX;
}

ov_dlist_t<ov_event_t>& queue_of(const ov_event_t& event) {
  return event.delayed ? the_host().delayed_events : the_host().immediate_events;
}

template <class Matches>
void drop_events(Matches matches) {
  for (auto* queue : {&the_host().immediate_events, &the_host().delayed_events}) {
    for (ov_event_t* event : *queue) {
      if (matches(*event)) {
        ov_dlist_remove(*queue, event);
        ov_event_free(event);
      }
    }
  }
}

}  // namespace

void events_post_once(instance_t& instance, ov_event_type_t type, void* data) {
  for (const ov_event_t* event : the_host().immediate_events) {
    if (event->module == &instance && event->type == type && event->data == data) {
      return;
    }
  }
  ov_event_post(&instance, type, data);
}

void events_clear() {
  drop_events([](const ov_event_t&) { return true; });
}

apr_time_t events_due(const ov_event_t& event) {
  return static_cast<const standin_event_t&>(event).due;
}

ov_event_t* ov_event_new() { return new standin_event_t{}; }

ov_event_t* ov_event_add(ov_event_t* event) {
  OV_ASSERT(event->module != NULL);
  const apr_time_t due = static_cast<standin_event_t*>(event)->due = due_for(event->time);
  ov_dlist_t<ov_event_t>& queue = queue_of(*event);
  ov_event_t* after = queue.last;
  while (event->delayed && after != nullptr && events_due(*after) > due) {
    after = after->link.prev;
  }
  ov_dlist_insert_after(queue, after, event);
  return event;
}

void ov_event_remove(ov_event_t* event) {
  ov_dlist_t<ov_event_t>& queue = queue_of(*event);
  OV_ASSERT_AS(queue.first == event || event->link.prev != nullptr, "the event is queued");
  ov_dlist_remove(queue, event);
}

void ov_event_free(ov_event_t* event) { delete static_cast<standin_event_t*>(event); }

void ov_module_remove_events_by_type(ov_module_t* module, ov_event_type_t type) {
  drop_events(
      [&](const ov_event_t& event) { return event.module == module && event.type == type; });
}

void ov_module_remove_events_by_data(ov_module_t* module, const void* data) {
  drop_events(
      [&](const ov_event_t& event) { return event.module == module && event.data == data; });
}

void ov_module_data_available(ov_module_t* module) {
  events_post_once(instance_of(module), OV_EVENT_DATA_AVAILABLE, nullptr);
}

const ov_event_t* ov_standin_next_event(const ov_event_t* previous) {
  const ov_event_t* next =
      previous != nullptr ? OV_DLIST_NEXT(previous) : the_host().immediate_events.first;
  const bool among_immediate = previous == nullptr || !previous->delayed;
  return next == nullptr && among_immediate ? the_host().delayed_events.first : next;
}
