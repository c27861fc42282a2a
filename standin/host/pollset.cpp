// Pollsets. A module's own poll never sleeps. Its loop sleeps instead, on the descriptors of all
// its modules that asked for a poll event, and gives a module that event once it has work. A loop
// with a thread of its own sleeps in a pollset that an event queued from another thread wakes.

#include <algorithm>
#include <utility>

#include "standin/host/internal.h"

namespace {

// A hang-up or an error counts as readable, so that the module's next read finds out about it.
constexpr apr_int16_t READ_EVENTS = APR_POLLIN | APR_POLLHUP | APR_POLLERR | APR_POLLNVAL;
// What one loop's pollset can hold: far more than any module's connections.
constexpr apr_uint32_t MAX_DESCRIPTORS = 256;

// Sets each descriptor's `rtnevents`.
void poll(std::vector<apr_pollfd_t>& descriptors, apr_interval_time_t timeout) {
  if (descriptors.empty()) {
    if (timeout > 0) {
      apr_sleep(timeout);
    }
    return;
  }
  // A poll that times out or fails need not write these, and `ov_module_pollset_poll` passes the
  // list that the module keeps: old values would post the same events again.
  for (apr_pollfd_t& descriptor : descriptors) {
    descriptor.rtnevents = 0;
  }
  apr_int32_t ready = 0;
  const apr_status_t status =
      apr_poll(descriptors.data(), static_cast<apr_int32_t>(descriptors.size()), &ready, timeout);
  if (status != APR_SUCCESS && !APR_STATUS_IS_TIMEUP(status) && !APR_STATUS_IS_EINTR(status)) {
    ov_log_aprerror(status, OV_LOGLEVEL_ERROR, LOG_CATEGORY, "poll failed");
    // A failed poll returns at once; without this sleep the loop would spin and fill the log.
    apr_sleep(timeout);
  }
}

void add(ov_module_t* module, apr_datatype_e type, apr_descriptor descriptor, apr_int16_t mask) {
  instance_t& instance = instance_of(module);
  // `ov_module_pollset_init` must come first. `client_data` leads `post_poll_event` back from a
  // ready descriptor to its module.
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

// False when an event is already there, and the loop must not sleep.
bool fall_asleep(loop_t& loop) {
  const std::lock_guard lock(loop.lock);
  // The look at the queue and the setting of the flag are one step under the lock: an event queued
  // before it prevents the sleep, and one queued after it finds `sleeping` set, so that
  // `loop_wake` acts.
  loop.sleeping = loop.immediate_events.first == nullptr;
  return loop.sleeping;
}

void wake_up(loop_t& loop) {
  const std::lock_guard lock(loop.lock);
  loop.sleeping = false;
  loop.woken = false;
}

bool same(const std::vector<apr_pollfd_t>& a, const std::vector<apr_pollfd_t>& b) {
  // Order counts: the same descriptors in another order are a change, and make `poll_these` fill
  // the pollset anew.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.desc_type == y.desc_type && x.desc.s == y.desc.s && x.reqevents == y.reqevents;
  });
}

// Makes the loop's pollset hold `descriptors`, which changes seldom.
void poll_these(loop_t& loop, const std::vector<apr_pollfd_t>& descriptors) {
  if (same(loop.polled, descriptors)) {
    return;
  }
  for (const apr_pollfd_t& descriptor : loop.polled) {
    apr_pollset_remove(loop.pollset, &descriptor);
  }
  loop.polled.clear();
  for (const apr_pollfd_t& descriptor : descriptors) {
    const apr_status_t status = apr_pollset_add(loop.pollset, &descriptor);
    if (status != APR_SUCCESS) {
      ov_log_aprerror(status, OV_LOGLEVEL_ERROR, LOG_CATEGORY, "couldn't poll a descriptor");
    } else {
      // A descriptor that could not be added stays out of `polled`, so the lists differ at the
      // next turn and it is tried again. If the second of three fails, `polled` holds the first
      // and third, and the next turn removes those two and adds all three.
      loop.polled.push_back(descriptor);
    }
  }
}

void post_poll_event(const apr_pollfd_t& descriptor) {
  auto& instance = *static_cast<instance_t*>(descriptor.client_data);
  // One request gives one event, however many descriptors are ready: with two ready sockets, the
  // first clears `poll_wanted` and the second posts nothing. A descriptor with no events leaves
  // the request standing.
  if (descriptor.rtnevents != 0 && std::exchange(instance.poll_wanted, false)) {
    events_post_once(instance, OV_EVENT_POLL, nullptr);
  }
}

// On the loop's own pollset, which another thread can wake.
void wait_wakeably(loop_t& loop, const std::vector<apr_pollfd_t>& descriptors,
                   apr_interval_time_t timeout) {
  poll_these(loop, descriptors);
  apr_int32_t count = 0;
  const apr_pollfd_t* ready = nullptr;
  // With an event already queued the timeout is 0 rather than the poll being skipped, so that
  // ready sockets are still noticed on a busy loop. A wakeup from another thread ends the poll
  // with EINTR, which is no error here.
  const apr_status_t status =
      apr_pollset_poll(loop.pollset, fall_asleep(loop) ? timeout : 0, &count, &ready);
  wake_up(loop);
  if (status != APR_SUCCESS && !APR_STATUS_IS_TIMEUP(status) && !APR_STATUS_IS_EINTR(status)) {
    ov_log_aprerror(status, OV_LOGLEVEL_ERROR, LOG_CATEGORY, "poll failed");
    apr_sleep(timeout);
  }
  // `ready` and `count` are used only after a successful poll.
  for (apr_int32_t i = 0; status == APR_SUCCESS && i < count; ++i) {
    post_poll_event(ready[i]);
  }
}

}  // namespace

void pollsets_wait(loop_t& loop, apr_interval_time_t timeout) {
  std::vector<apr_pollfd_t> descriptors;
  for (instance_t* instance : loop.members) {
    // A module whose request was met is left out until it asks again; otherwise a socket it has
    // not yet read would end every sleep at once.
    if (instance->poll_wanted) {
      descriptors.insert(descriptors.end(), instance->pollset.begin(), instance->pollset.end());
    }
  }
  if (loop.pollset != nullptr) {
    wait_wakeably(loop, descriptors, timeout);
    return;
  }
  poll(descriptors, timeout);
  for (const apr_pollfd_t& descriptor : descriptors) {
    post_poll_event(descriptor);
  }
}

// Until this has run, `loop.pollset` is NULL: `pollsets_wait` then uses a plain poll, which
// `loop_wake` cannot cut short.
void pollsets_make_wakeable(loop_t& loop, apr_pool_t* pool) {
  // poll(2) where the system has it: it takes any descriptor, a regular file too.
  OV_CHECK_APR(apr_pollset_create_ex(&loop.pollset, MAX_DESCRIPTORS, pool, APR_POLLSET_WAKEABLE,
                                     APR_POLLSET_POLL));
}

void loop_wake(loop_t& loop) {
  // Takes no lock, while `sleeping` and `woken` are elsewhere written under `loop.lock`, so the
  // caller has to hold it. `woken` limits a sleep to one wakeup: ten events queued during it cost
  // one call, and `wake_up` resets the flag.
  if (loop.sleeping && loop.pollset != nullptr && !std::exchange(loop.woken, true)) {
    apr_pollset_wakeup(loop.pollset);
  }
}

void ov_module_add_poll_event(ov_module_t* module) { instance_of(module).poll_wanted = true; }

void ov_module_pollset_init(ov_module_t* module) {
  OV_ASSERT(!instance_of(module).has_pollset);
  instance_of(module).has_pollset = true;
}

void ov_module_pollset_add_socket(ov_module_t* module, apr_socket_t* socket, apr_int16_t mask) {
  // Adding a socket again replaces its mask: first with APR_POLLIN, then with APR_POLLOUT, it has
  // one entry, for APR_POLLOUT.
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
    // One descriptor can give both events: APR_POLLIN with APR_POLLOUT posts a read and a write,
    // APR_POLLHUP alone just a read. For a file the event carries NULL as its socket.
    if ((descriptor.rtnevents & READ_EVENTS) != 0) {
      events_post_once(instance, OV_EVENT_READ, socket_of(descriptor));
    }
    if ((descriptor.rtnevents & APR_POLLOUT) != 0) {
      events_post_once(instance, OV_EVENT_WRITE, socket_of(descriptor));
    }
    any = any || descriptor.rtnevents != 0;
  }
  // When nothing was ready, the request is renewed without the module's asking. When something was
  // and `poll_again` is false, the module has to ask again itself.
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
  // No events, for a socket that is not in the pollset.
  return 0;
}
