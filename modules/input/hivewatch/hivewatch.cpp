// The module's callbacks. It paces its scans with one chain of read events, each running a slice.

#include "modules/input/hivewatch/hivewatch.h"

#include <algorithm>

#include "common/support/clock.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/module.h"
#include "common/support/scope.h"
#include "modules/input/hivewatch/scan.h"
#include "modules/input/hivewatch/store.h"
#include "modules/input/hivewatch/values.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr apr_interval_time_t SLICE_PAUSE = 200000;
// Between two tries to write a store that could not be written, while reports wait for it.
constexpr apr_interval_time_t RETRY_PAUSE = APR_USEC_PER_SEC;
// In microseconds: as good as never, and far from overflowing a time.
constexpr float MAX_DELAY = 1e18F;

// The data of the event that follows a complete scan which left reports or changes to the store
// waiting. It hands over or applies them and syncs.
char COMMIT_ONLY;

// Leaves an event that is pending already: a statement run for a record may call start_scan.
void hivewatch_add_scan_event(ov_module_t* module, apr_interval_time_t delay,
                              void* data = nullptr) {
  ov_event_t*& pending = hivewatch_conf(module).scan_event;
  if (pending == nullptr) {
    pending = ov_event_post_at(module, OV_EVENT_READ, ov_now() + delay, data);
  }
}

void cancel_scan_event(ov_module_t* module) {
  if (const ov_event_ptr event{std::exchange(hivewatch_conf(module).scan_event, nullptr)}) {
    ov_event_remove(event.get());
  }
}

void begin_scan(ov_module_t* module) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  OV_LOG_INFO("Module '%s': Registry scan started", module->name);
  conf.multi_evt_dat.emplace();
  conf.next_scan_due = 0;
  conf.break_time = 0;
  conf.scan = {};
  conf.scan.scan_start = ov_now() - 2;
  conf.scan.scan_began = ov_monotonic_now();
  hivewatch_values_begin_scan(conf);
}

// False while the deletions are still being looked for.
bool finish_scan(ov_module_t* module) {
  if (!hivewatch_delete_detector(module)) {
    return false;
  }
  const hivewatch_conf_t& conf = hivewatch_conf(module);
  const hivewatch_scan_t& scan = conf.scan;
  if (scan.suppressed_errors != 0) {
    OV_LOG_WARNING("There were %d supressed RegOpenKeyEx() failures",
                   static_cast<int>(scan.suppressed_errors));
  }
  const apr_interval_time_t duration = std::max(scan.scan_end, scan.scan_began) - scan.scan_began;
  OV_LOG_INFO("Module '%s': Registry scan finished in %.2f seconds. Scanned registry keys: %" PRIu64
              " Scanned registry values: %" PRIu64 " Read value bytes: %" PRIu64,
              module->name, static_cast<double>(duration) / APR_USEC_PER_SEC, scan.scanned_keys,
              scan.scanned_values, scan.value_bytes);
  return true;
}

// When the periodic scan after the last one is due, on the monotonic clock: the events that try
// again to write the store come before it, but do not put it off.
apr_time_t next_scan_due(hivewatch_conf_t& conf) {
  if (conf.next_scan_due == 0) {
    const float delay = std::min(APR_USEC_PER_SEC * conf.scan_interval, MAX_DELAY);
    conf.next_scan_due = ov_monotonic_now() + static_cast<apr_interval_time_t>(delay);
  }
  return conf.next_scan_due;
}

// The reports of this event go to the host once the store on disk names what they report.
void hand_over_reports(ov_module_t* module) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  hivewatch_pending_hand_over(module, *conf.reg_kvs, conf.pending);
}

// True when the scan is to go on in a slice soon.
bool read_step(ov_module_t* module, const ov_event_t& event) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  // The states that wait are those of reports that the host has had since an earlier event. While
  // reports wait too, the states wait until the event after the one that hands those over.
  if (conf.pending.reports.empty() && !conf.pending.empty()) {
    OV_LOG_DEBUG("Module '%s': the store takes the changes reported before", module->name);
    hivewatch_pending_apply(*conf.reg_kvs, conf.pending);
  }
  if (event.data == &COMMIT_ONLY) {
    ov_kvs_sync(*conf.reg_kvs);
    return false;
  }
  if (!conf.multi_evt_dat) {
    begin_scan(module);
  }
  if (!conf.scan.walked && !hivewatch_scan_starter(module)) {
    return true;
  }
  conf.scan.walked = true;
  if (!finish_scan(module)) {
    return true;
  }
  if (conf.pending.empty()) {
    ov_kvs_sync(*conf.reg_kvs);
  }
  return false;
}

// After the scan, what waits is brought to the store soon, since the next scan may be far off.
void await_commit_or_next_scan(ov_module_t* module) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  conf.multi_evt_dat.reset();
  const apr_time_t now = ov_monotonic_now();
  const apr_time_t scan_due = conf.scan_interval > 0 ? next_scan_due(conf) : INT64_MAX;
  apr_time_t commit_due = INT64_MAX;
  if (!conf.pending.empty()) {
    commit_due = now + (conf.pending.reports.empty() ? SLICE_PAUSE : RETRY_PAUSE);
  }
  if (commit_due < scan_due) {
    hivewatch_add_scan_event(module, commit_due - now, &COMMIT_ONLY);
  } else if (scan_due != INT64_MAX) {
    hivewatch_add_scan_event(module, std::max<apr_time_t>(scan_due - now, 0));
  }
}

void hivewatch_read(ov_module_t* module, const ov_event_t& event) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  bool goes_on = false;
  try {
    goes_on = read_step(module, event);
    hand_over_reports(module);
  } catch (const ov_error_t& error) {
    if (conf.reg_kvs->damaged) {
      // As at start: the scan begins again, over an empty store, which it fills.
      hivewatch_replace_damaged_store(module, error);
      conf.multi_evt_dat.reset();
      hivewatch_add_scan_event(module, SLICE_PAUSE);
      return;
    }
    // Any other failure costs this scan but not the later ones.
    hand_over_reports(module);
    await_commit_or_next_scan(module);
    throw;
  } catch (...) {
    hand_over_reports(module);
    await_commit_or_next_scan(module);
    throw;
  }
  if (goes_on) {
    hivewatch_add_scan_event(module, SLICE_PAUSE);
  } else {
    await_commit_or_next_scan(module);
  }
}

void hivewatch_start(ov_module_t* module) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  if (conf.includes.empty()) {
    return;  // stopped, which is for good
  }
  if (conf.reg_kvs == nullptr) {
    hivewatch_open_store(module);
  }
  if (conf.scan_interval > 0) {
    hivewatch_scan_now(module);
  }
}

// The host may still hold records of the last events when the process dies after the stop, so
// the store is left as a kill would leave it: behind what was reported, with the states that were
// reported beside it, so that the next run reports them again rather than lose them. A damaged
// store is left as it is, for the next start to put aside.
void hivewatch_stop(ov_module_t* module) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  const ov_on_exit_t release([&conf] { conf = {}; });
  if (!conf.pending.reports.empty()) {
    OV_LOG_WARNING(
        "Module '%s': %zu records are not handed over, since its store could not keep what they "
        "report; the next run finds those changes again",
        module->name, conf.pending.reports.size());
  }
  if (conf.reg_kvs != nullptr && !conf.reg_kvs->damaged) {
    ov_kvs_ctx_destroy(conf.reg_kvs, false);
  }
}

void hivewatch_pause(ov_module_t* module) { cancel_scan_event(module); }

void hivewatch_resume(ov_module_t* module) { hivewatch_scan_now(module); }

void hivewatch_event(ov_module_t* module, ov_event_t* event) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  if (event == conf.scan_event) {
    conf.scan_event = nullptr;
  }
  if (ov_module_get_status(module) != OV_MODULE_STATUS_RUNNING || conf.reg_kvs == nullptr) {
    OV_LOG_DEBUG("module %s not running, not reading any more data", module->name);
    return;
  }
  if (event->type != OV_EVENT_READ) {
    OV_PANIC("invalid event type: %d", event->type);
  }
  hivewatch_read(module, *event);
}

// Not constant: the host may use the reserved members.
ov_expr_proc_t start_scan = {.name = "start_scan",
                             .cb = ov_entry<ov_expr_proc__hivewatch_start_scan>};
constexpr ov_module_exports_t EXPORTS = {.num_procs = 1, .procs = &start_scan};

}  // namespace

void hivewatch_scan_now(ov_module_t* module) {
  cancel_scan_event(module);
  hivewatch_conf(module).scan_event = ov_event_post(module, OV_EVENT_READ);
}

constinit const ov_module_descriptor_t ov_hivewatch_module = {
    .type = OV_MODULE_TYPE_INPUT,
    .config = ov_entry<hivewatch_config>,
    .start = ov_entry<hivewatch_start>,
    .stop = ov_entry<hivewatch_stop>,
    .pause = ov_entry<hivewatch_pause>,
    .resume = ov_entry<hivewatch_resume>,
    .event = ov_entry<hivewatch_event>,
    .exports = &EXPORTS,
};
