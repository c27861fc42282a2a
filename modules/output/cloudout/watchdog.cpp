// The watchdog's event has the configuration record as its data. That tells it from the
// transport's events, and lets it be taken back without a handle.

#include "common/net/tcp/tcp.h"
#include "common/support/clock.h"
#include "common/support/module.h"
#include "modules/output/cloudout/cloudout.h"

namespace {

// While bytes are left to send, it is the transport that keeps time.
bool is_waiting(ov_module_t* module) {
  const ov_output_t* output = ov_tcp_get_output(module, nullptr, 0);
  return output != nullptr && output->buflen == 0 &&
         ov_module_get_status(module) == OV_MODULE_STATUS_RUNNING &&
         ov_module_logqueue_peek_batch_record(module, nullptr) != nullptr;
}

}  // namespace

void cloudout_watchdog_update(ov_module_t* module) {
  cloudout_conf_t& conf = cloudout_conf(module);
  if (!is_waiting(module)) {
    cloudout_watchdog_cancel(module);
  } else if (!std::exchange(conf.watchdog_set, true)) {
    ov_event_post_at(module, OV_EVENT_DISCONNECT, ov_now() + CLOUDOUT_RESPONSE_TIMEOUT, &conf);
  }
}

void cloudout_watchdog_cancel(ov_module_t* module) {
  cloudout_conf_t& conf = cloudout_conf(module);
  if (std::exchange(conf.watchdog_set, false)) {
    ov_module_remove_events_by_data(module, &conf);
  }
}

bool cloudout_is_watchdog_event(const ov_module_t* module, const ov_event_t* event) {
  return event->data == module->config;
}
