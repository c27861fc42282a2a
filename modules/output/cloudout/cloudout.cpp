// The module's life, its events and its descriptor.

#include "modules/output/cloudout/cloudout.h"

#include <iterator>

#include "common/net/tcp/tcp.h"
#include "common/support/error.h"
#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

bool is_connected(const ov_module_t* module) {
  return OV_DLIST_FIRST(&module->tcp->connections) != nullptr;
}

// Ends the connection for reconnect() once it has delivered a round, or has none to deliver, and
// nothing put out on it awaits an answer: so the call makes no request go twice, and no pattern of
// calls keeps every connection from delivering. One that is still being opened counts as none:
// ending it would only start the delay again, and calls due with the reconnect would end every one.
void reconnect_if_asked(ov_module_t* module) {
  cloudout_conf_t& conf = cloudout_conf(module);
  if (!conf.reconnect_asked) {
    return;
  }
  const bool has_round = ov_module_logqueue_peek_batch_record(module, nullptr) != nullptr ||
                         !cloudout_flight_is_empty(conf.flight);
  if (!ov_tcp_conn_is_established(module, nullptr)) {
    conf.reconnect_asked = false;
  } else if (cloudout_flight_is_idle(conf.flight) && (conf.delivered_on_connection || !has_round)) {
    conf.reconnect_asked = false;
    ov_tcp_socket_disconnect(module, nullptr);
  }
}

void cloudout_init(ov_module_t* module) { ov_module_pollset_init(module); }

// Returns at once: the connect goes on in the pollset, so the host and its other modules go on
// too, and the transport signals data available once the connection can take the queued records.
void cloudout_start(ov_module_t* module) {
  cloudout_conf_t& conf = cloudout_conf(module);
  cloudout_flight_reset(conf.flight);
  conf.reconnect_asked = conf.delivered_on_connection = false;
  ov_tcp_connect(module, conf.local_port);
  ov_tcp_add_poll_event(module);
}

void cloudout_stop(ov_module_t* module) {
  cloudout_watchdog_cancel(module);
  ov_tcp_socket_close_all(module);
}

void cloudout_pause(ov_module_t* module) {
  cloudout_watchdog_cancel(module);
  ov_tcp_pause_connections(module);
}

void cloudout_resume(ov_module_t* module) {
  ov_tcp_resume_connections(module);
  // What was signalled during the pause had no effect.
  ov_module_data_available(module);
  ov_tcp_add_poll_event(module);
}

void cloudout_shutdown(ov_module_t* module) {
  cloudout_conf_t& conf = cloudout_conf(module);
  cloudout_flight_clear(conf.flight);
  ov_http_headers_clear(&conf.headers);
  conf.table_name.reset();
}

void cloudout_poll(ov_module_t* module) {
  const ov_module_status_t status = ov_module_get_status(module);
  if (status == OV_MODULE_STATUS_RUNNING || status == OV_MODULE_STATUS_PAUSED) {
    ov_module_pollset_poll(module, false);
  }
}

// A send can fail while acknowledgements wait to be read. Left unread, their records would be sent
// twice, or for ever if the peer ends every connection that way.
void read_last_responses(ov_module_t* module) {
  const cloudout_flight_t& flight = cloudout_conf(module).flight;
  size_t before = SIZE_MAX;
  while (cloudout_flight_awaited(flight) > 0 && cloudout_flight_awaited(flight) < before &&
         is_connected(module)) {
    before = cloudout_flight_awaited(flight);
    cloudout_read(module, nullptr);
  }
}

// The transport's events name the socket, the watchdog's the configuration; reconnect()'s none.
void cloudout_disconnect(ov_module_t* module, const ov_event_t* event) {
  if (cloudout_is_watchdog_event(module, event)) {
    OV_LOG_ERROR("nothing was acknowledged by %s for %" PRId64 " sec - disconnecting",
                 ov_tcp_get_remote_conn_str(module, nullptr),
                 static_cast<int64_t>(apr_time_sec(CLOUDOUT_RESPONSE_TIMEOUT)));
  }
  read_last_responses(module);
  if (event->data == nullptr) {
    cloudout_conf(module).reconnect_asked = true;
    // Without a connection a reconnect is pending, which frequent calls must not put off for ever.
  } else if (is_connected(module)) {
    ov_tcp_socket_disconnect(module, nullptr);
  }
}

// Polling, the watchdog and a reconnect that waits go on even when `handle` throws.
template <class Handle>
void handle_io(ov_module_t* module, Handle handle) {
  ov_deferred_error_t error;
  error.run(handle);
  reconnect_if_asked(module);
  cloudout_watchdog_update(module);
  ov_tcp_add_poll_event(module);
  error.rethrow();
}

void cloudout_event(ov_module_t* module, ov_event_t* event) {
  OV_ASSERT(module != NULL);
  OV_ASSERT(event != NULL);
  auto* socket = static_cast<apr_socket_t*>(event->data);
  switch (event->type) {
    case OV_EVENT_POLL:
      cloudout_poll(module);
      break;
    case OV_EVENT_READ:
      handle_io(module, [&] { cloudout_read(module, socket); });
      break;
    case OV_EVENT_WRITE:
      handle_io(module, [&] { cloudout_write(module, socket); });
      break;
    case OV_EVENT_DATA_AVAILABLE:
      handle_io(module, [&] { cloudout_write(module, nullptr); });
      break;
    case OV_EVENT_DISCONNECT:
      handle_io(module, [&] { cloudout_disconnect(module, event); });
      break;
    case OV_EVENT_RECONNECT:
      cloudout_start(module);
      break;
    default:
      OV_PANIC("invalid event type: %d", event->type);
  }
}

constexpr const char* HEADER_ARG_NAMES[] = {"name", "value"};
constexpr ov_value_type_t HEADER_ARG_TYPES[] = {OV_VALUE_TYPE_STRING, OV_VALUE_TYPE_STRING};

// Not constant: the host may use the reserved members.
ov_expr_proc_t procedures[] = {
    {.name = "add_http_header",
     .cb = ov_entry<ov_expr_proc__cloudout_add_http_header>,
     .num_args = std::size(HEADER_ARG_NAMES),
     .arg_names = HEADER_ARG_NAMES,
     .arg_types = HEADER_ARG_TYPES},
    {.name = "reconnect", .cb = ov_entry<ov_expr_proc__cloudout_reconnect>},
};

constexpr ov_module_exports_t EXPORTS = {.num_procs = std::size(procedures), .procs = procedures};

}  // namespace

cloudout_conf_t& cloudout_conf(const ov_module_t* module) {
  OV_ASSERT(module != NULL);
  OV_ASSERT(module->config != NULL);
  return *static_cast<cloudout_conf_t*>(module->config);
}

constinit const ov_module_descriptor_t ov_cloudout_module = {
    .type = OV_MODULE_TYPE_OUTPUT,
    .config = ov_entry<cloudout_config>,
    .start = ov_entry<cloudout_start>,
    .stop = ov_entry<cloudout_stop>,
    .pause = ov_entry<cloudout_pause>,
    .resume = ov_entry<cloudout_resume>,
    .init = ov_entry<cloudout_init>,
    .shutdown = ov_entry<cloudout_shutdown>,
    .event = ov_entry<cloudout_event>,
    .exports = &EXPORTS,
};
