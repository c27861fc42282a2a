// The events that the transport queues, and the back-off between reconnects.

#include <algorithm>

#include "common/net/tcp/internal.h"
#include "common/support/clock.h"
#include "common/support/module.h"

namespace {

// Both limits are in seconds. The lower one also gets the doubling away from 0, so the delays run
// 1, 2, 4 and so on to 128, then 200.
constexpr int64_t MIN_DELAY = 1;
constexpr int64_t MAX_DELAY = 200;

// Doubles the last delay unless the interval is fixed. With an interval of 8 the candidate is 16:
// if the last attempt was 10 seconds ago the result is 16, if it was 20 seconds ago it is 1.
int64_t next_delay(const ov_tcp_t& tcp, apr_time_t now) {
  if (tcp.reconnect_fixed) {
    return std::clamp(tcp.reconnect_interval, MIN_DELAY, MAX_DELAY);
  }
  const int64_t delay = std::clamp(2 * tcp.reconnect_interval, MIN_DELAY, MAX_DELAY);
  // A connection that outlived the delay was a good one.
  return now - tcp.last_attempt > apr_time_from_sec(delay) ? MIN_DELAY : delay;
}

}  // namespace

void ov_tcp_cancel_reconnect(ov_module_t* module) {
  // By type, because the handle may be that of an event which has been delivered.
  if (std::exchange(module->tcp->reconnect_event, nullptr) != nullptr) {
    ov_module_remove_events_by_type(module, OV_EVENT_RECONNECT);
  }
}

void ov_tcp_add_reconnect_event(ov_module_t* module, bool retrying) {
  ov_tcp_t* tcp = ov_tcp_of(module);
  const apr_time_t now = ov_now();
  // The limited value is stored because the next call doubles it.
  tcp->reconnect_interval = next_delay(*tcp, now);
  OV_LOG_INFO("%s in %" PRId64 " sec", retrying ? "retrying" : "reconnecting",
              tcp->reconnect_interval);
  // Must come before the post: it removes reconnect events by type and would take the new one too.
  // It also keeps a second reconnect from being queued beside the first.
  ov_tcp_cancel_reconnect(module);
  tcp->reconnect_event = ov_event_post_at(module, OV_EVENT_RECONNECT,
                                          now + apr_time_from_sec(tcp->reconnect_interval));
}

void ov_tcp_add_disconnect_event(ov_module_t* module, const ov_tcp_conn_t* conn) {
  ov_tcp_add_event(module, OV_EVENT_DISCONNECT, conn->sock);
}

void ov_tcp_add_event(ov_module_t* module, ov_event_type_t type, void* data) {
  ov_event_post(module, type, data);
}

// Queues nothing once shutdown or restart is requested, nor when there is neither a listener nor a
// connection to poll.
void ov_tcp_add_poll_event(ov_module_t* module) {
  const ov_tcp_t* tcp = ov_tcp_of(module);
  if (is_orvek_terminate_req()) {
    OV_LOG_DEBUG("ov_tcp_add_poll_event() cancelled due to shutdown/restart request");
  } else if (tcp->listeners.first != nullptr || tcp->connections.first != nullptr) {
    ov_module_add_poll_event(module);
  }
}

void ov_expr_eval_tcp_reconnect(const ov_expr_eval_ctx_t* eval_ctx, ov_module_t* module) {
  OV_ASSERT(eval_ctx != NULL);
  OV_ASSERT(eval_ctx->module != NULL);
  OV_ASSERT(eval_ctx->module->name != NULL);
  OV_ASSERT(module != NULL);
  OV_ASSERT(module->name != NULL);
  OV_ASSERT(module->tcp != NULL);
  OV_LOG_DEBUG("%s->reconnect() called", module->name);
  // The reconnect that follows would set a stopped module going.
  if (ov_module_get_status(module) == OV_MODULE_STATUS_STOPPED) {
    return;
  }
  // Unlike ov_tcp_add_disconnect_event, this names no socket. The event is due at once, and
  // release() hands its ownership to the queue.
  ov_event_ptr event = ov_event_make(module, OV_EVENT_DISCONNECT);
  event->time = ov_now();
  ov_event_add(event.release());
}
