// What every plug-in does with its module instance.
#pragma once

#include "common/support/handles.h"
#include "host/module.h"

// An immediate event for `module`, at the module's priority.
ov_event_ptr ov_event_make(ov_module_t* module, ov_event_type_t type, void* data = nullptr);

// Both queue an event and give the host's handle for it.
ov_event_t* ov_event_post(ov_module_t* module, ov_event_type_t type, void* data = nullptr);
ov_event_t* ov_event_post_at(ov_module_t* module, ov_event_type_t type, apr_time_t due,
                             void* data = nullptr);

// Throws unless the running statement belongs to `module`, which exports `procedure`.
void ov_require_own_statement(const ov_expr_eval_ctx_t* eval_ctx, const ov_module_t* module,
                              const char* procedure);

// Takes a record out of the output module's queue and frees it.
void ov_queue_remove(ov_module_t* module, ov_record_t* record);
