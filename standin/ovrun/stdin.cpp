// The built-in input `stdin`: each line is a record's raw event text and its field Message.

#include <string>

#include "common/support/log.h"
#include "common/support/string.h"
#include "common/support/value.h"
#include "standin/host/standin.h"
#include "standin/ovrun/builtin.h"
#include "standin/ovrun/platform.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

struct stdin_conf_t {
  apr_file_t* file = nullptr;
  std::string unread;   // read from the file and not yet in a record
  size_t searched = 0;  // so many bytes of `unread` are known to hold no line feed
  bool ended = false;
};

stdin_conf_t& conf_of(ov_module_t* module) { return *static_cast<stdin_conf_t*>(module->config); }

void stdin_config(ov_module_t* module) {
  builtin_check_keywords(module, {});
  module->config = ov_pool_new<stdin_conf_t>(module->pool);
}

void stdin_init(ov_module_t* module) {
  OV_CHECK_APR(apr_file_open_stdin(&conf_of(module).file, module->pool));
  platform_stdin_init(module, conf_of(module).file);
}

void stdin_start(ov_module_t* module) { platform_stdin_await(module); }

void add_record(ov_module_t* module, std::string_view line) {
  line.remove_suffix(line.ends_with('\r') ? 1 : 0);
  ov_record_ptr record(ov_record_new());
  ov_string_assign(record->raw_event, line);
  ov_record_set_field_value(record.get(), "Message",
                            ov_value_make_string(ov_string_make(line)).release());
  ov_module_add_record_input(module, nullptr, record.release());
}

// False when it had to stop for want of room.
bool add_complete_lines(ov_module_t* module) {
  stdin_conf_t& conf = conf_of(module);
  const std::string_view text = conf.unread;
  size_t start = 0;
  size_t end = text.find('\n', conf.searched);
  for (; end != std::string::npos && ov_standin_await_room(module); end = text.find('\n', start)) {
    add_record(module, text.substr(start, end - start));
    start = end + 1;
  }
  conf.unread.erase(0, start);
  conf.searched = end == std::string::npos ? conf.unread.size() : 0;
  return end == std::string::npos;
}

void read_more(ov_module_t* module) {
  stdin_conf_t& conf = conf_of(module);
  const apr_status_t status = platform_stdin_read(conf.file, conf.unread);
  if (status != APR_SUCCESS && !APR_STATUS_IS_EAGAIN(status)) {
    if (!APR_STATUS_IS_EOF(status)) {
      ov_log_aprerror(status, OV_LOGLEVEL_ERROR, LOG_CATEGORY, "couldn't read standard input");
    }
    conf.ended = true;
    conf.unread += conf.unread.empty() ? "" : "\n";
  }
}

void stdin_event(ov_module_t* module, ov_event_t* event) {
  if (event->type == OV_EVENT_POLL) {
    ov_module_pollset_poll(module, false);
    return;
  }
  const stdin_conf_t& conf = conf_of(module);
  if (!add_complete_lines(module) || conf.ended) {
    return;
  }
  read_more(module);
  if (add_complete_lines(module) && !conf.ended) {
    platform_stdin_await(module);
  }
}

}  // namespace

const ov_module_descriptor_t builtin_stdin = {
    .type = OV_MODULE_TYPE_INPUT,
    .config = ov_entry<stdin_config>,
    .start = ov_entry<stdin_start>,
    .init = ov_entry<stdin_init>,
    .event = ov_entry<stdin_event>,
};
