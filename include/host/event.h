// Events, which are due calls of a module's event callback, and the pollset that makes them from
// ready sockets.
#pragma once

#include <apr_network_io.h>
#include <apr_poll.h>
#include <apr_time.h>

#include "host/api.h"
#include "host/dlist.h"

enum ov_event_type_t : int {
  OV_EVENT_POLL = 1,
  OV_EVENT_READ = 3,
  OV_EVENT_WRITE = 4,
  OV_EVENT_RECONNECT = 5,
  OV_EVENT_DISCONNECT = 6,
  OV_EVENT_DATA_AVAILABLE = 7,
};

struct ov_event_t {
  ov_dlist_link_t<ov_event_t> link;  // the host's
  ov_module_t* module;
  ov_event_type_t type;
  bool delayed;
  apr_time_t time;  // when a delayed event is due
  void* data;       // the socket concerned, or NULL
  int priority;     // the module's
};

// A zeroed event.
OV_API ov_event_t* ov_event_new();

// Hands the event to the host, which frees it after the callback. The handle returned is the
// pointer that the callback will receive; until then the event can be taken back with
// ov_event_remove, and is the caller's to free again.
OV_API ov_event_t* ov_event_add(ov_event_t* event);
OV_API void ov_event_remove(ov_event_t* event);
OV_API void ov_event_free(ov_event_t* event);

// Both drop and free queued events of the module, but not the one being delivered.
OV_API void ov_module_remove_events_by_type(ov_module_t* module, ov_event_type_t type);
OV_API void ov_module_remove_events_by_data(ov_module_t* module, const void* data);

// Brings a data-available event, unless one is pending.
OV_API void ov_module_data_available(ov_module_t* module);

// Asks for one poll event; the host may hold it back until a socket of the module is ready.
OV_API void ov_module_add_poll_event(ov_module_t* module);

// Once, before the other pollset calls.
OV_API void ov_module_pollset_init(ov_module_t* module);
// Adds the socket, or changes its mask of APR_POLL bits.
OV_API void ov_module_pollset_add_socket(ov_module_t* module, apr_socket_t* socket,
                                         apr_int16_t mask);
// Does nothing for a socket that is not in the pollset.
OV_API void ov_module_pollset_remove_socket(ov_module_t* module, apr_socket_t* socket);
// Turns ready sockets into read and write events. Another poll event follows when none was ready,
// or when `poll_again` is set.
OV_API void ov_module_pollset_poll(ov_module_t* module, bool poll_again);
