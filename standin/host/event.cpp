// The queues of events that wait for their delivery, one pair for each loop. Any thread may add
// to them and take from them; the loop's lock guards both.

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

// A wall time in the past gives a delay of 0, so the event is due at once. The comparison is
// written as a subtraction to avoid overflow, and a time too far off ends at INT64_MAX.
apr_time_t due_for(apr_time_t wall_time) {
  const apr_time_t wall = ov_now();
  const apr_time_t now = ov_monotonic_now();
  const apr_interval_time_t delay = wall_time > wall ? wall_time - wall : 0;
  return delay < INT64_MAX - now ? now + delay : INT64_MAX;
}

loop_t& loop_of(const ov_event_t& event) { return *instance_of(event.module).loop; }

// `delayed` must not change while an event is queued, since ov_event_remove uses it again to pick
// the queue.
ov_dlist_t<ov_event_t>& queue_of(loop_t& loop, const ov_event_t& event) {
  return event.delayed ? loop.delayed_events : loop.immediate_events;
}

// Called with the loop's lock held.
void insert(loop_t& loop, ov_event_t* event) {
  const apr_time_t due = static_cast<standin_event_t*>(event)->due;
  ov_dlist_t<ov_event_t>& queue = queue_of(loop, *event);
  ov_event_t* after = queue.last;
  // Searches from the back and passes only later events, so equal due times keep their order of
  // arrival: among 10, 20 and 30 a new 20 lands behind the old one. Immediate events skip the loop
  // and are appended.
  while (event->delayed && after != nullptr && events_due(*after) > due) {
    after = after->link.prev;
  }
  ov_dlist_insert_after(queue, after, event);
  loop_wake(loop);
}

template <class Matches>
void drop_events(loop_t& loop, Matches matches) {
  const std::lock_guard lock(loop.lock);
  for (auto* queue : {&loop.immediate_events, &loop.delayed_events}) {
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
  loop_t& loop = *instance.loop;
  // One lock covers both the search and the insertion; otherwise two threads could each find
  // nothing and post the same event twice.
  const std::lock_guard lock(loop.lock);
  for (const ov_event_t* event : loop.immediate_events) {
    if (event->module == &instance && event->type == type && event->data == data) {
      return;
    }
  }
  ov_event_t* event = ov_event_make(&instance, type, data).release();
  static_cast<standin_event_t*>(event)->due = ov_monotonic_now();
  insert(loop, event);
}

void events_clear(loop_t& loop) {
  drop_events(loop, [](const ov_event_t&) { return true; });
}

apr_time_t events_due(const ov_event_t& event) {
  // The cast holds only for events allocated by ov_event_new, so no other kind may enter the
  // queues.
  return static_cast<const standin_event_t&>(event).due;
}

ov_event_t* events_take_due(loop_t& loop, ov_dlist_t<ov_event_t>& queue, apr_time_t now) {
  const std::lock_guard lock(loop.lock);
  // Looking at the head is enough because insert keeps delayed events sorted by due time. An event
  // that is taken leaves the queue and passes to the caller.
  ov_event_t* event = queue.first;
  if (event == nullptr || (event->delayed && events_due(*event) > now)) {
    return nullptr;
  }
  return ov_dlist_pop(queue);
}

// A result of 0 means that an immediate event is waiting; `otherwise` comes back when both queues
// are empty.
apr_time_t events_next_due(loop_t& loop, apr_time_t otherwise) {
  const std::lock_guard lock(loop.lock);
  if (loop.immediate_events.first != nullptr) {
    return 0;
  }
  return loop.delayed_events.first != nullptr ? events_due(*loop.delayed_events.first) : otherwise;
}

// Expects instance.loop to be the new loop already, and not the host's own. Due times move along
// unchanged, so a delay does not start anew.
void events_move(instance_t& instance) {
  loop_t& from = the_host().loop;
  const std::lock_guard lock(from.lock);
  const std::lock_guard to(instance.loop->lock);
  for (auto* queue : {&from.immediate_events, &from.delayed_events}) {
    for (ov_event_t* event : *queue) {
      if (event->module == &instance) {
        ov_dlist_remove(*queue, event);
        insert(*instance.loop, event);
      }
    }
  }
}

ov_event_t* ov_event_new() { return new standin_event_t{}; }

ov_event_t* ov_event_add(ov_event_t* event) {
  OV_ASSERT(event->module != NULL);
  static_cast<standin_event_t*>(event)->due = due_for(event->time);
  loop_t& loop = loop_of(*event);
  const std::lock_guard lock(loop.lock);
  insert(loop, event);
  return event;
}

// Only unlinks the event: it is not freed, and the caller has to deal with it.
void ov_event_remove(ov_event_t* event) {
  loop_t& loop = loop_of(*event);
  const std::lock_guard lock(loop.lock);
  ov_dlist_t<ov_event_t>& queue = queue_of(loop, *event);
  // The first event has no predecessor and is recognised by the queue's head; any other queued
  // event has a link back.
  OV_ASSERT_AS(queue.first == event || event->link.prev != nullptr, "the event is queued");
  ov_dlist_remove(queue, event);
}

// Deletes the event as the type that ov_event_new allocated, not as its base.
void ov_event_free(ov_event_t* event) { delete static_cast<standin_event_t*>(event); }

void ov_module_remove_events_by_type(ov_module_t* module, ov_event_type_t type) {
  drop_events(*instance_of(module).loop, [&](const ov_event_t& event) {
    return event.module == module && event.type == type;
  });
}

void ov_module_remove_events_by_data(ov_module_t* module, const void* data) {
  drop_events(*instance_of(module).loop, [&](const ov_event_t& event) {
    return event.module == module && event.data == data;
  });
}

void ov_module_data_available(ov_module_t* module) {
  events_post_once(instance_of(module), OV_EVENT_DATA_AVAILABLE, nullptr);
}

const ov_event_t* ov_standin_next_event(const ov_event_t* previous) {
  const loop_t& loop = the_host().loop;
  const ov_event_t* next =
      previous != nullptr ? OV_DLIST_NEXT(previous) : loop.immediate_events.first;
  // From the last immediate event, or from the start when there is none, the walk goes on to the
  // first delayed one. After the last delayed event it ends with null.
  const bool among_immediate = previous == nullptr || !previous->delayed;
  return next == nullptr && among_immediate ? loop.delayed_events.first : next;
}
