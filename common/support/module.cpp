#include "common/support/module.h"

#include "common/support/error.h"
#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

}  // namespace

ov_event_ptr ov_event_make(ov_module_t* module, ov_event_type_t type, void* data) {
  ov_event_ptr event(ov_event_new());
  OV_ASSERT(event != NULL);
  event->module = module;
  event->type = type;
  event->data = data;
  event->priority = module->priority;
  return event;
}

ov_event_t* ov_event_post(ov_module_t* module, ov_event_type_t type, void* data) {
  return ov_event_add(ov_event_make(module, type, data).release());
}

ov_event_t* ov_event_post_at(ov_module_t* module, ov_event_type_t type, apr_time_t due,
                             void* data) {
  ov_event_ptr event = ov_event_make(module, type, data);
  event->delayed = true;
  event->time = due;
  return ov_event_add(event.release());
}

void ov_require_own_statement(const ov_expr_eval_ctx_t* eval_ctx, const ov_module_t* module,
                              const char* procedure) {
  OV_ASSERT(module != NULL);
  OV_ASSERT(eval_ctx != NULL);
  OV_ASSERT(eval_ctx->module != NULL);
  if (eval_ctx->module != module) {
    OV_THROW("private procedure %s->%s() called from %s", module->name, procedure,
             eval_ctx->module->name);
  }
}

void ov_queue_remove(ov_module_t* module, ov_record_t* record) {
  ov_record_batch_t* batch = record->batch;
  if (ov_record_batch_size(batch) == 1) {
    ov_module_logqueue_pop_batch(module, batch);
    ov_record_batch_free(batch);
  } else {
    ov_record_batch_remove_record(batch, record);
    ov_record_free(record);
  }
}
