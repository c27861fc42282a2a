// The built-in output `stdout`: each record's fields as one JSON object on a line.

#include <string>

#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/module.h"
#include "standin/ovrun/builtin.h"
#include "standin/ovrun/platform.h"

namespace {

// The lines of so many records are written as one piece; then the other modules get their turn.
constexpr size_t RECORDS_PER_WRITE = 1000;

// The lines being written. Records leave the queue only once their lines have wholly left the
// process, so those lines stay here, the same bytes, until the sink has taken them all: a line is
// never cut by a record that comes between.
struct stdout_conf_t {
  apr_file_t* file = nullptr;
  std::string lines;
  size_t records = 0;  // the first so many queued records are in `lines`
  size_t written = 0;  // bytes of `lines` that the sink has taken
};

stdout_conf_t& conf_of(ov_module_t* module) { return *static_cast<stdout_conf_t*>(module->config); }

void stdout_config(ov_module_t* module) {
  builtin_check_keywords(module, {});
  module->config = ov_pool_new<stdout_conf_t>(module->pool);
}

void stdout_init(ov_module_t* module) {
  OV_CHECK_APR(apr_file_open_stdout(&conf_of(module).file, module->pool));
  platform_stdout_init(module, conf_of(module).file);
}

void take_lines(ov_module_t* module, stdout_conf_t& conf) {
  for (ov_record_t* record = nullptr;
       conf.records < RECORDS_PER_WRITE &&
       (record = ov_module_logqueue_peek_batch_record(module, record)) != nullptr;
       ++conf.records) {
    ov_record_set_raw_event(record);
    conf.lines.append(record->raw_event->buf, record->raw_event->len);
    conf.lines += '\n';
  }
}

// Writes what the sink takes now, and sees to it that the module hears when it takes more. After
// a failure the lines are written again with the next record, or at the stop: a line may then
// appear twice, but none is lost.
void write_queue(ov_module_t* module) {
  stdout_conf_t& conf = conf_of(module);
  if (conf.lines.empty()) {
    take_lines(module, conf);
  }
  size_t taken = 0;
  const apr_status_t status =
      platform_stdout_write(conf.file, std::string_view(conf.lines).substr(conf.written), taken);
  conf.written += taken;
  if (status != APR_SUCCESS) {
    conf.lines.clear();
    conf.records = conf.written = 0;
    OV_THROW_STATUS(status, "couldn't write to standard output");
  }
  if (conf.written < conf.lines.size()) {
    platform_stdout_await(module);
    return;
  }
  for (; conf.records > 0; --conf.records) {
    ov_queue_remove(module, ov_module_logqueue_peek_batch_record(module, nullptr));
  }
  conf.lines.clear();
  conf.written = 0;
  if (ov_module_logqueue_peek_batch_record(module, nullptr) != nullptr) {
    ov_module_data_available(module);
  }
}

void stdout_event(ov_module_t* module, ov_event_t* event) {
  if (event->type == OV_EVENT_POLL) {
    ov_module_pollset_poll(module, false);
  } else {
    write_queue(module);
  }
}

}  // namespace

const ov_module_descriptor_t builtin_stdout = {
    .type = OV_MODULE_TYPE_OUTPUT,
    .config = ov_entry<stdout_config>,
    .stop = ov_entry<write_queue>,
    .init = ov_entry<stdout_init>,
    .event = ov_entry<stdout_event>,
};
