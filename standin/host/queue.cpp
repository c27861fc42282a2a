// Routing: every record of every input waits in the queue of every output.
//
// Inputs add records from their threads; only the output's own thread looks at its queue and
// takes from it. The output's lock guards its lists and batches. A batch that the output has
// looked into is sealed: no record joins it after that, so its size holds from the output's look
// to the pop that takes the whole batch.

#include <algorithm>

#include "common/support/module.h"
#include "standin/host/internal.h"

// The `size` consecutive records from `first` on.
struct ov_record_batch_t {
  instance_t* output;  // NULL once popped
  ov_record_t* first;
  size_t size;
  bool sealed;
  ov_dlist_t<ov_record_t> popped;  // where the records are once they have left the queue
};

namespace {

constexpr size_t BATCH_CAPACITY = 50;

// On a thread of a module's own, the outputs that have new records are told once the running
// callback returns, not at each record: an input that hands on many records at once then wakes
// each output's thread once, and the output takes them together.
thread_local bool defers_notices = false;
thread_local std::vector<instance_t*> outputs_to_tell;

bool outputs_have_room() {
  return std::all_of(the_host().instances.begin(), the_host().instances.end(),
                     [](const auto& each) { return each->queue_size < each->queue_limit; });
}

void wake_waiting_inputs() {
  const std::lock_guard lock(the_host().room_lock);
  if (!outputs_have_room()) {
    return;
  }
  for (const auto& instance : the_host().instances) {
    if (std::exchange(instance->awaits_room, false)) {
      events_post_once(*instance, OV_EVENT_READ, nullptr);
    }
  }
}

void run_on_record(instance_t& instance, ov_record_t* record) {
  for (call_t& call : instance.on_record) {
    log_failure(instance, [&] { call_run(call, &instance, record); });
  }
}

// With the output's lock held.
void append(instance_t& output, ov_record_ptr record) {
  const ov_record_t* last = output.queue.last;
  record->batch =
      last != nullptr && !last->batch->sealed && last->batch->size < BATCH_CAPACITY
          ? last->batch
          : new ov_record_batch_t{
                .output = &output, .first = record.get(), .size = 0, .sealed = false, .popped = {}};
  ++record->batch->size;
  ov_dlist_append(output.queue, record.release());
}

void enqueue(instance_t& output, ov_record_ptr record) {
  {
    const std::lock_guard lock(output.queue_lock);
    if (output.on_record.empty()) {
      append(output, std::move(record));
    } else {
      ov_dlist_append(output.arriving, record.release());
    }
    ++output.queue_size;
  }
  if (!defers_notices) {
    ov_module_data_available(&output);
  } else if (std::find(outputs_to_tell.begin(), outputs_to_tell.end(), &output) ==
             outputs_to_tell.end()) {
    outputs_to_tell.push_back(&output);
  }
}

// With the output's lock held. True when the output has just come below its limit.
bool dequeue(ov_record_batch_t& batch, ov_record_t* record) {
  instance_t& output = *batch.output;
  if (--batch.size == 0) {
    batch.first = nullptr;
  } else if (batch.first == record) {
    batch.first = OV_DLIST_NEXT(record);
  }
  ov_dlist_remove(output.queue, record);
  record->batch = nullptr;
  return output.queue_size-- == output.queue_limit;
}

}  // namespace

void queue_defer_notices() { defers_notices = true; }

void queue_tell_outputs() {
  for (instance_t* output : outputs_to_tell) {
    ov_module_data_available(output);
  }
  outputs_to_tell.clear();
}

void queue_admit(instance_t& output) {
  for (;;) {
    ov_record_ptr record;
    {
      const std::lock_guard lock(output.queue_lock);
      record.reset(ov_dlist_pop(output.arriving));
    }
    if (record == nullptr) {
      return;
    }
    run_on_record(output, record.get());
    const std::lock_guard lock(output.queue_lock);
    append(output, std::move(record));
  }
}

void queue_clear(instance_t& output) {
  if (output.queue_size > 0) {
    const log_scope_t scope(&output);
    OV_LOG_WARNING("stopped with %zu undelivered record(s)", output.queue_size.load());
  }
  while (ov_record_t* record = ov_dlist_pop(output.arriving)) {
    ov_record_free(record);
    --output.queue_size;
  }
  while (output.queue.first != nullptr) {
    ov_queue_remove(&output, output.queue.first);
  }
}

void ov_module_add_record_input(ov_module_t* module, ov_input_t* /*input*/, ov_record_t* record) {
  ov_record_ptr owned(record);
  run_on_record(instance_of(module), record);
  // The last output gets the record itself, the others a copy.
  instance_t* output = nullptr;
  for (const auto& instance : the_host().instances) {
    if (instance->type == OV_MODULE_TYPE_OUTPUT) {
      if (output != nullptr) {
        enqueue(*output, record_clone(*record));
      }
      output = instance.get();
    }
  }
  if (output != nullptr) {
    enqueue(*output, std::move(owned));
  }
}

ov_record_t* ov_module_logqueue_peek_batch_record(ov_module_t* module, ov_record_t* previous) {
  instance_t& output = instance_of(module);
  const std::lock_guard lock(output.queue_lock);
  ov_record_t* record = previous != nullptr ? OV_DLIST_NEXT(previous) : output.queue.first;
  if (record != nullptr) {
    record->batch->sealed = true;
  }
  return record;
}

size_t ov_record_batch_size(const ov_record_batch_t* batch) {
  const std::lock_guard lock(batch->output->queue_lock);
  return batch->size;
}

void ov_record_batch_remove_record(ov_record_batch_t* batch, ov_record_t* record) {
  instance_t& output = *batch->output;
  bool has_room = false;
  {
    const std::lock_guard lock(output.queue_lock);
    OV_ASSERT(record->batch == batch);
    OV_ASSERT(batch->size > 1);
    has_room = dequeue(*batch, record);
  }
  if (has_room) {
    wake_waiting_inputs();
  }
}

void ov_module_logqueue_pop_batch(ov_module_t* module, ov_record_batch_t* batch) {
  OV_ASSERT(batch->output == module);
  instance_t& output = instance_of(module);
  bool has_room = false;
  {
    const std::lock_guard lock(output.queue_lock);
    while (ov_record_t* record = batch->first) {
      has_room = dequeue(*batch, record) || has_room;
      ov_dlist_append(batch->popped, record);
    }
    batch->output = nullptr;
  }
  if (has_room) {
    wake_waiting_inputs();
  }
}

void ov_record_batch_free(ov_record_batch_t* batch) {
  OV_ASSERT(batch->output == NULL);
  for (ov_record_t* record : batch->popped) {
    ov_record_free(record);
  }
  delete batch;
}

bool ov_standin_await_room(ov_module_t* input) {
  const std::lock_guard lock(the_host().room_lock);
  instance_of(input).awaits_room = !outputs_have_room();
  return !instance_of(input).awaits_room;
}

void ov_standin_queue_record(ov_module_t* output, ov_record_t* record) {
  enqueue(instance_of(output), ov_record_ptr(record));
}

size_t ov_standin_queue_size(const ov_module_t* output) { return instance_of(output).queue_size; }
