// The queues of events that wait for their delivery.

#include "common/support/module.h"
#include "standin/host/internal.h"

namespace {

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

ov_event_t* ov_event_new() { return new ov_event_t{}; }

ov_event_t* ov_event_add(ov_event_t* event) {
  OV_ASSERT(event->module != NULL);
  ov_dlist_t<ov_event_t>& queue = queue_of(*event);
  ov_event_t* after = queue.last;
  while (event->delayed && after != nullptr && after->time > event->time) {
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

void ov_event_free(ov_event_t* event) { delete event; }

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
