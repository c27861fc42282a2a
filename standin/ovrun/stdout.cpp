// The built-in output `stdout`: each record's fields as one JSON object on a line.

#include <cerrno>
#include <cstdio>

#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/module.h"
#include "standin/ovrun/builtin.h"

namespace {

void stdout_config(ov_module_t* module) { builtin_check_keywords(module, {}); }

// Records leave the queue only once their lines have left the process. After a failure they are
// written again with the next record, or at the stop: a line may then appear twice, but none is
// lost.
void write_queue(ov_module_t* module) {
  size_t written = 0;
  for (ov_record_t* record = nullptr;
       (record = ov_module_logqueue_peek_batch_record(module, record)) != nullptr; ++written) {
    ov_record_set_raw_event(record);
    std::fwrite(record->raw_event->buf, 1, record->raw_event->len, stdout);
    std::fputc('\n', stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const apr_status_t status = ov_system_status(errno);
    std::clearerr(stdout);
    OV_THROW_STATUS(status, "couldn't write to standard output");
  }
  for (; written > 0; --written) {
    ov_queue_remove(module, ov_module_logqueue_peek_batch_record(module, nullptr));
  }
}

void stdout_event(ov_module_t* module, ov_event_t* /*event*/) { write_queue(module); }

}  // namespace

const ov_module_descriptor_t builtin_stdout = {
    .type = OV_MODULE_TYPE_OUTPUT,
    .config = ov_entry<stdout_config>,
    .stop = ov_entry<write_queue>,
    .event = ov_entry<stdout_event>,
};
