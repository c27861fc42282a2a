// Pollsets. A module's own poll never sleeps. The event loop sleeps instead, on the descriptors of
// all modules that asked for a poll event, and gives a module that event once it has work.

#include <algorithm>

#include "standin/host/internal.h"

namespace {

constexpr apr_int16_t READ_EVENTS = APR_POLLIN | APR_POLLHUP | APR_POLLERR | APR_POLLNVAL;

// Sets each descriptor's `rtnevents`.
void poll(std::vector<apr_pollfd_t>& descriptors, apr_interval_time_t timeout) {
  if (descriptors.empty()) {
    if (timeout > 0) {
      apr_sleep(timeout);
    }
    return;
  }
  for (apr_pollfd_t& descriptor : descriptors) {
    descriptor.rtnevents = 0;
  }
  apr_int32_t ready = 0;
  const apr_status_t status =
      apr_poll(descriptors.data(), static_cast<apr_int32_t>(descriptors.size()), &ready, timeout);
  if (status != APR_SUCCESS && !APR_STATUS_IS_TIMEUP(status) && !APR_STATUS_IS_EINTR(status)) {
    ov_log_aprerror(status, OV_LOGLEVEL_ERROR, LOG_CATEGORY, "poll failed");
    apr_sleep(timeout);
  }
}

void add(ov_module_t* module, apr_datatype_e type, apr_descriptor descriptor, apr_int16_t mask) {
  instance_t& instance = instance_of(module);
  OV_ASSERT(instance.has_pollset);
  instance.pollset.push_back({.p = module->pool,
                              .desc_type = type,
                              .reqevents = mask,
                              .rtnevents = 0,
                              .desc = descriptor,
                              .client_data = &instance});
}

apr_socket_t* socket_of(const apr_pollfd_t& descriptor) {
  return descriptor.desc_type == APR_POLL_SOCKET ? descriptor.desc.s : nullptr;
}

}  // namespace

void pollsets_wait(apr_interval_time_t timeout) {
  std::vector<apr_pollfd_t> descriptors;
  for (const auto& instance : the_host().instances) {
    if (instance->poll_wanted) {
      descriptors.insert(descriptors.end(), instance->pollset.begin(), instance->pollset.end());
    }
  }
  poll(descriptors, timeout);
  for (const apr_pollfd_t& descriptor : descriptors) {
    auto& instance = *static_cast<instance_t*>(descriptor.client_data);
    if (descriptor.rtnevents != 0 && std::exchange(instance.poll_wanted, false)) {
      events_post_once(instance, OV_EVENT_POLL, nullptr);
    }
  }
}

void ov_module_add_poll_event(ov_module_t* module) { instance_of(module).poll_wanted = true; }

void ov_module_pollset_init(ov_module_t* module) {
  OV_ASSERT(!instance_of(module).has_pollset);
  instance_of(module).has_pollset = true;
}

void ov_module_pollset_add_socket(ov_module_t* module, apr_socket_t* socket, apr_int16_t mask) {
  ov_module_pollset_remove_socket(module, socket);
  add(module, APR_POLL_SOCKET, {.s = socket}, mask);
}

void ov_standin_pollset_add_file(ov_module_t* module, apr_file_t* file, apr_int16_t mask) {
  add(module, APR_POLL_FILE, {.f = file}, mask);
}

void ov_module_pollset_remove_socket(ov_module_t* module, apr_socket_t* socket) {
  std::erase_if(instance_of(module).pollset,
                [socket](const apr_pollfd_t& each) { return socket_of(each) == socket; });
}

void ov_module_pollset_poll(ov_module_t* module, bool poll_again) {
  instance_t& instance = instance_of(module);
  poll(instance.pollset, 0);
  bool any = false;
  for (const apr_pollfd_t& descriptor : instance.pollset) {
    if ((descriptor.rtnevents & READ_EVENTS) != 0) {
      events_post_once(instance, OV_EVENT_READ, socket_of(descriptor));
    }
    if ((descriptor.rtnevents & APR_POLLOUT) != 0) {
      events_post_once(instance, OV_EVENT_WRITE, socket_of(descriptor));
    }
    any = any || descriptor.rtnevents != 0;
  }
  if (poll_again || !any) {
    ov_module_add_poll_event(module);
  }
}

apr_int16_t ov_standin_poll_mask(const ov_module_t* module, const apr_socket_t* socket) {
  for (const apr_pollfd_t& descriptor : instance_of(module).pollset) {
    if (socket_of(descriptor) == socket) {
      return descriptor.reqevents;
    }
  }
  return 0;
}
