// Routing: every record of every input waits in the queue of every output.

#include <algorithm>

#include "common/support/module.h"
#include "standin/host/internal.h"

// The `size` consecutive records from `first` on.
struct ov_record_batch_t {
  instance_t* output;  // NULL once popped
  ov_record_t* first;
  size_t size;
  ov_dlist_t<ov_record_t> popped;  // where the records are once they have left the queue
};

namespace {

constexpr size_t BATCH_CAPACITY = 50;

bool outputs_have_room() {
  return std::all_of(the_host().instances.begin(), the_host().instances.end(),
                     [](const auto& each) { return each->queue_size < each->queue_limit; });
}

void wake_waiting_inputs() {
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

void enqueue(instance_t& output, ov_record_ptr record) {
  run_on_record(output, record.get());
  const ov_record_t* last = output.queue.last;
  record->batch = last != nullptr && last->batch->size < BATCH_CAPACITY
                      ? last->batch
                      : new ov_record_batch_t{
                            .output = &output, .first = record.get(), .size = 0, .popped = {}};
  ++record->batch->size;
  ov_dlist_append(output.queue, record.release());
  ++output.queue_size;
  ov_module_data_available(&output);
}

void dequeue(ov_record_batch_t& batch, ov_record_t* record) {
  instance_t& output = *batch.output;
  if (--batch.size == 0) {
    batch.first = nullptr;
  } else if (batch.first == record) {
    batch.first = OV_DLIST_NEXT(record);
  }
  ov_dlist_remove(output.queue, record);
  record->batch = nullptr;
  if (output.queue_size-- == output.queue_limit) {
    wake_waiting_inputs();
  }
}

}  // namespace

void queue_clear(instance_t& output) {
  if (output.queue_size > 0) {
    const log_scope_t scope(&output);
    OV_LOG_WARNING("stopped with %zu undelivered record(s)", output.queue_size);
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
  return previous != nullptr ? OV_DLIST_NEXT(previous) : instance_of(module).queue.first;
}

size_t ov_record_batch_size(const ov_record_batch_t* batch) { return batch->size; }

void ov_record_batch_remove_record(ov_record_batch_t* batch, ov_record_t* record) {
  OV_ASSERT(record->batch == batch);
  OV_ASSERT(batch->size > 1);
  dequeue(*batch, record);
}

void ov_module_logqueue_pop_batch(ov_module_t* module, ov_record_batch_t* batch) {
  OV_ASSERT(batch->output == module);
  while (ov_record_t* record = batch->first) {
    dequeue(*batch, record);
    ov_dlist_append(batch->popped, record);
  }
  batch->output = nullptr;
}

void ov_record_batch_free(ov_record_batch_t* batch) {
  OV_ASSERT(batch->output == NULL);
  for (ov_record_t* record : batch->popped) {
    ov_record_free(record);
  }
  delete batch;
}

bool ov_standin_await_room(ov_module_t* input) {
  instance_of(input).awaits_room = !outputs_have_room();
  return !instance_of(input).awaits_room;
}

void ov_standin_queue_record(ov_module_t* output, ov_record_t* record) {
  enqueue(instance_of(output), ov_record_ptr(record));
}

size_t ov_standin_queue_size(const ov_module_t* output) { return instance_of(output).queue_size; }
