// The life of module instances.

#include <algorithm>
#include <cstring>

#include "common/support/clock.h"
#include "standin/host/internal.h"

namespace {

void run_callback(instance_t& instance, void (*callback)(ov_module_t*)) {
  if (callback != nullptr) {
    const log_scope_t scope(&instance);
    ov_host_call(callback, &instance);
  }
}

// Whoever takes records or serves readers is there before the inputs start and after they stop.
std::vector<instance_t*> in_start_order() {
  // Extensions, then outputs, then inputs; within a type, the host's own order of instances.
  std::vector<instance_t*> order;
  for (const auto type : {OV_MODULE_TYPE_EXTENSION, OV_MODULE_TYPE_OUTPUT, OV_MODULE_TYPE_INPUT}) {
    for (const auto& instance : the_host().instances) {
      if (instance->type == type) {
        order.push_back(instance.get());
      }
    }
  }
  return order;
}

void set_running(instance_t& instance, void (*callback)(ov_module_t*)) {
  instance.status = OV_MODULE_STATUS_RUNNING;
  for (periodic_call_t& periodic : instance.every) {
    // A full interval from now, on resuming too: a call with interval 100 that was due at 1000
    // when its module paused is next due at 5100 if the module resumes at 5000.
    periodic.due = ov_monotonic_now() + periodic.interval;
  }
  run_callback(instance, callback);
  // `enqueue` looks at no status, so records may have gathered while the module was stopped or
  // paused; this tells it of them.
  if (instance.queue_size > 0) {
    ov_module_data_available(&instance);
  }
}

void start(instance_t& instance) {
  OV_ASSERT(instance.status == OV_MODULE_STATUS_STOPPED);
  // `init` runs at the first start only, not when a stopped module starts again. The flag is set
  // before the call, so `shutdown` follows even an `init` that threw.
  if (!std::exchange(instance.initialized, true)) {
    run_callback(instance, instance.descriptor->init);
  }
  set_running(instance, instance.descriptor->start);
}

// A module that cannot start is told where it is configured, as a configuration error is: the
// operator mends it there, and the run ends before `ready`.
void start_or_report(instance_t& instance) {
  try {
    start(instance);
  } catch (const ov_error_t& error) {
    OV_CONF_ERROR(instance.section, "%s couldn't start: %s", instance.name,
                  exception_text(error.record()).c_str());
  }
}

}  // namespace

void module_stop(instance_t& instance) {
  // The status changes before the callback runs, so a second stop, even one made from within
  // `stop`, does nothing. A paused module gets its `stop` as well.
  if (std::exchange(instance.status, OV_MODULE_STATUS_STOPPED) != OV_MODULE_STATUS_STOPPED) {
    run_callback(instance, instance.descriptor->stop);
  }
}

void modules_stop_and_shut_down() {
  std::vector<instance_t*> order = in_start_order();
  // Inputs stop first, so outputs are still there for their last records. All modules are stopped
  // before the first is shut down, and one that was never started gets no `shutdown`.
  std::reverse(order.begin(), order.end());
  for (instance_t* instance : order) {
    log_failure(*instance, [&] { module_stop(*instance); });
  }
  for (instance_t* instance : order) {
    if (instance->initialized) {
      log_failure(*instance, [&] { run_callback(*instance, instance->descriptor->shutdown); });
    }
  }
}

ov_module_t* ov_standin_find_module(const char* name) {
  for (const auto& instance : the_host().instances) {
    if (std::strcmp(instance->name, name) == 0) {
      return instance.get();
    }
  }
  return nullptr;
}

void ov_standin_start_all() {
  ov_at_border([] {
    for (instance_t* instance : in_start_order()) {
      // Modules that a test or caller has already started are passed over, since `start` asserts
      // that the module is stopped.
      if (instance->status == OV_MODULE_STATUS_STOPPED) {
        start_or_report(*instance);
      }
    }
  });
}

void ov_standin_start(ov_module_t* module) {
  ov_at_border([module] { start(instance_of(module)); });
}

void ov_standin_pause(ov_module_t* module) {
  instance_t& instance = instance_of(module);
  OV_ASSERT(instance.status == OV_MODULE_STATUS_RUNNING);
  // From here on the loop skips the module's periodic calls, which run only while the status is
  // RUNNING.
  instance.status = OV_MODULE_STATUS_PAUSED;
  ov_at_border([&] { run_callback(instance, instance.descriptor->pause); });
}

void ov_standin_resume(ov_module_t* module) {
  instance_t& instance = instance_of(module);
  // A running module is accepted too: its periodic calls then start a new interval and `resume`
  // runs again.
  OV_ASSERT(instance.status != OV_MODULE_STATUS_STOPPED);
  ov_at_border([&] { set_running(instance, instance.descriptor->resume); });
}

void ov_standin_stop(ov_module_t* module) {
  ov_at_border([module] { module_stop(instance_of(module)); });
}

ov_module_status_t ov_module_get_status(const ov_module_t* module) {
  return instance_of(module).status;
}

void ov_module_data_set(ov_module_t* module, const char* key, void* data,
                        apr_status_t (*cleanup)(void*)) {
  {
    const std::lock_guard lock(instance_of(module).data_lock);
    instance_of(module).data[key] = data;
  }
  if (cleanup != nullptr) {
    // Runs when the module's pool is cleared or destroyed, with the `data` of this call. Setting
    // the key again replaces the entry but leaves the earlier cleanup registered for the earlier
    // data.
    apr_pool_cleanup_register(module->pool, data, cleanup, apr_pool_cleanup_null);
  }
}

void* ov_module_data_get(ov_module_t* module, const char* key) {
  const std::lock_guard lock(instance_of(module).data_lock);
  const auto entry = instance_of(module).data.find(key);
  // NULL stands both for a key that was not set and for one set to NULL.
  return entry != instance_of(module).data.end() ? entry->second : nullptr;
}
