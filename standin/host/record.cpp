#include <cstring>

#include "common/support/string.h"
#include "common/support/value.h"
#include "standin/host/internal.h"

ov_field_t* record_find_field(const ov_record_t& record, const char* name) {
  for (ov_field_t* field : record.fields) {
    if (std::strcmp(field->key, name) == 0) {
      return field;
    }
  }
  return nullptr;
}

ov_record_ptr record_clone(const ov_record_t& record) {
  ov_record_ptr clone(ov_record_new());
  ov_string_assign(clone->raw_event, ov_string_view(record.raw_event));
  for (const ov_field_t* field : record.fields) {
    ov_record_append_field_value(clone.get(), field->key,
                                 new ov_value_t(value_copy(*field->value)));
  }
  return clone;
}

ov_record_t* ov_record_new() {
  return new ov_record_t{.link = {}, .raw_event = ov_string_new(), .fields = {}, .batch = nullptr};
}

void ov_record_free(ov_record_t* record) {
  if (record == nullptr) {
    return;
  }
  OV_ASSERT(record->batch == NULL);
  for (ov_field_t* field : record->fields) {
    std::free(field->key);
    ov_value_free(field->value);
    delete field;
  }
  ov_string_free(record->raw_event);
  delete record;
}

void ov_record_append_field_value(ov_record_t* record, const char* name, ov_value_t* value) {
  ov_dlist_append(record->fields, new ov_field_t{.link = {}, .key = strdup(name), .value = value});
}

void ov_record_set_field_value(ov_record_t* record, const char* name, ov_value_t* value) {
  if (ov_field_t* field = record_find_field(*record, name)) {
    ov_value_free(std::exchange(field->value, value));
  } else {
    ov_record_append_field_value(record, name, value);
  }
}

void ov_record_set_string(ov_record_t* record, const char* name, const char* text) {
  ov_record_set_field_value(record, name, ov_value_make_string(ov_string_make(text)).release());
}

void ov_record_set_integer(ov_record_t* record, const char* name, int64_t integer) {
  ov_record_set_field_value(record, name, ov_value_new_integer(integer));
}

void ov_record_set_datetime(ov_record_t* record, const char* name, apr_time_t time) {
  ov_value_t* value = ov_value_new(OV_VALUE_TYPE_DATETIME);
  value->datetime = time;
  ov_record_set_field_value(record, name, value);
}
