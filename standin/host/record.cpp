// Records. Each keeps an index of its fields by name beside the list, so that setting a field costs
// the same however many the record has. The list and the index hold the same fields: only the calls
// of this file change either, and a field leaves neither before the record is freed.

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "common/support/string.h"
#include "common/support/value.h"
#include "standin/host/internal.h"

namespace {

// The record as the host allocates it. A field's name is the key of its index entry.
struct record_t : ov_record_t {
  std::unordered_map<std::string_view, ov_field_t*> by_name;
  loop_t* home;  // the loop whose thread made it, or NULL
};

// The loop whose thread this is, when it has one of its own. A record that an output frees on its
// thread goes back to the thread that made it, which frees one each time it makes one, and the
// rest when it is idle: the allocator then hands the memory straight to the new record, where
// freeing records on another thread than the one that makes them would have the two threads
// contend for each other's memory.
thread_local loop_t* this_loop = nullptr;

ov_record_t* take_returned(loop_t& loop) {
  const std::lock_guard lock(loop.returned_lock);
  if (loop.returned.empty()) {
    return nullptr;
  }
  ov_record_t* record = loop.returned.back();
  loop.returned.pop_back();
  return record;
}

record_t& full(ov_record_t* record) { return static_cast<record_t&>(*record); }
const record_t& full(const ov_record_t& record) { return static_cast<const record_t&>(record); }

// The list keeps the first of several fields of one name (which only appending makes) and the
// index keeps it too, so that a lookup finds what a walk of the list would.
void append_field(record_t& record, const char* name, ov_value_t* value) {
  auto* field = new ov_field_t{.link = {}, .key = strdup(name), .value = value};
  ov_dlist_append(record.fields, field);
  record.by_name.try_emplace(field->key, field);
}

}  // namespace

ov_field_t* record_find_field(const ov_record_t& record, const char* name) {
  const auto& by_name = full(record).by_name;
  const auto found = by_name.find(name);
  return found != by_name.end() ? found->second : nullptr;
}

ov_record_ptr record_clone(const ov_record_t& record) {
  ov_record_ptr clone(ov_record_new());
  ov_string_assign(clone->raw_event, ov_string_view(record.raw_event));
  for (const ov_field_t* field : record.fields) {
    append_field(full(clone.get()), field->key, new ov_value_t(value_copy(*field->value)));
  }
  return clone;
}

void records_set_home(loop_t& loop) { this_loop = &loop; }

void records_free_returned(loop_t& loop) {
  std::vector<ov_record_t*> returned;
  {
    const std::lock_guard lock(loop.returned_lock);
    returned.swap(loop.returned);
  }
  for (ov_record_t* record : returned) {
    record_destroy(record);
  }
}

void record_destroy(ov_record_t* record) {
  for (ov_field_t* field : record->fields) {
    std::free(field->key);
    ov_value_free(field->value);
    delete field;
  }
  ov_string_free(record->raw_event);
  delete &full(record);
}

ov_record_t* ov_record_new() {
  if (this_loop != nullptr) {
    if (ov_record_t* returned = take_returned(*this_loop)) {
      record_destroy(returned);
    }
  }
  return new record_t{
      {.link = {}, .raw_event = ov_string_new(), .fields = {}, .batch = nullptr}, {}, this_loop};
}

void ov_record_free(ov_record_t* record) {
  if (record == nullptr) {
    return;
  }
  OV_ASSERT(record->batch == NULL);
  loop_t* home = full(record).home;
  if (home == nullptr || home == this_loop) {
    record_destroy(record);
    return;
  }
  const std::lock_guard lock(home->returned_lock);
  home->returned.push_back(record);
}

ov_record_t* ov_standin_record_take(ov_record_t* record) {
  ov_record_ptr taken(ov_record_new());
  std::swap(taken->fields, record->fields);
  std::swap(full(taken.get()).by_name, full(record).by_name);
  std::swap(taken->raw_event, record->raw_event);
  return taken.release();
}

void ov_record_append_field_value(ov_record_t* record, const char* name, ov_value_t* value) {
  append_field(full(record), name, value);
}

void ov_record_set_field_value(ov_record_t* record, const char* name, ov_value_t* value) {
  if (ov_field_t* field = record_find_field(*record, name)) {
    ov_value_free(std::exchange(field->value, value));
  } else {
    append_field(full(record), name, value);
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
