// Event records, and the queue in which they wait for an output module.
#pragma once

#include "host/dlist.h"
#include "host/value.h"

struct ov_input_t;
struct ov_record_batch_t;  // a run of records in a queue

struct ov_field_t {
  ov_dlist_link_t<ov_field_t> link;
  char* key;
  ov_value_t* value;
};

struct ov_record_t {
  // The neighbours in the queue, across batches; `prev` is NULL at the first queued record.
  ov_dlist_link_t<ov_record_t> link;
  ov_string_t* raw_event;         // never NULL; empty until it is built
  ov_dlist_t<ov_field_t> fields;  // in insertion order
  ov_record_batch_t* batch;       // NULL unless queued
};

OV_API ov_record_t* ov_record_new();
// The record must not be queued; NULL is allowed.
OV_API void ov_record_free(ov_record_t* record);

// The setters replace the value of the field with exactly that name, or add the field at the end.
// Names and texts are copied; an ov_value_t belongs to the record from then on.
OV_API void ov_record_set_string(ov_record_t* record, const char* name, const char* text);
OV_API void ov_record_set_integer(ov_record_t* record, const char* name, int64_t integer);
OV_API void ov_record_set_datetime(ov_record_t* record, const char* name, apr_time_t time);
OV_API void ov_record_set_field_value(ov_record_t* record, const char* name, ov_value_t* value);
// Adds the field without looking for one of that name.
OV_API void ov_record_append_field_value(ov_record_t* record, const char* name, ov_value_t* value);

// Builds `raw_event` from the fields; call it after the last one is set.
OV_API void ov_record_set_raw_event(ov_record_t* record);

// Hands a record of an input module to the host. `input` may be NULL.
OV_API void ov_module_add_record_input(ov_module_t* module, ov_input_t* input, ov_record_t* record);

// The queued record after `previous` (NULL: the first), or NULL. It stays queued.
OV_API ov_record_t* ov_module_logqueue_peek_batch_record(ov_module_t* module,
                                                         ov_record_t* previous);

// A record leaves the queue by ov_record_batch_remove_record and ov_record_free, or, when it is the
// only one of its batch, by ov_module_logqueue_pop_batch and ov_record_batch_free.
OV_API size_t ov_record_batch_size(const ov_record_batch_t* batch);
OV_API void ov_record_batch_remove_record(ov_record_batch_t* batch, ov_record_t* record);
OV_API void ov_module_logqueue_pop_batch(ov_module_t* module, ov_record_batch_t* batch);
// Frees a popped batch with its records.
OV_API void ov_record_batch_free(ov_record_batch_t* batch);
