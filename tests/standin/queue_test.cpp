/*
 * Sends numbered records from an input to an output and checks how the output's queue links,
 * limits and batches them. Records enter through add_records(), queued() lists them without
 * removing any, and the tests then take them off singly or as a batch. The output has a limit of
 * 200 records, which decides when the input has to wait and when it is woken.
 */
#include <gmock/gmock.h>

#include "common/support/module.h"
#include "tests/fixture/test_host.h"

namespace {

class HostQueue : public testing::Test {
 protected:
  void add_records(int count) {
    for (int i = 0; i < count; ++i) {
      ov_record_t* record = ov_record_new();
      ov_record_set_string(record, "n", std::to_string(i).c_str());
      ov_module_add_record_input(input, nullptr, record);
    }
  }

  // The walk starts from null and passes each record back to get the next. The pointers are good
  // only as long as the records stay queued.
  static std::vector<ov_record_t*> queued(ov_module_t* module) {
    std::vector<ov_record_t*> records;
    ov_record_t* record = nullptr;
    while ((record = ov_module_logqueue_peek_batch_record(module, record)) != nullptr) {
      records.push_back(record);
    }
    return records;
  }

  test_host_t host;
  ov_module_t* input = host.plain_module(OV_MODULE_TYPE_INPUT, "", "in");
  ov_module_t* output = host.plain_module(OV_MODULE_TYPE_OUTPUT, "QueueLimit 200", "out");
};

TEST_F(HostQueue, BackwardLinksRunAcrossBatchesOfOneOutput) {
  host.collect_records();
  add_records(130);
  const std::vector<ov_record_t*> records = queued(output);
  // The walk below would prove nothing about crossing from batch to batch if these two records
  // shared one.
  ASSERT_NE(records[0]->batch, records[119]->batch);

  for (ov_record_t* record = records[119]; record != nullptr;) {
    // The link to the previous record is read before the removal, which may invalidate it. Records
    // 119 down to 0 go, and 130 - 120 = 10 stay for the warning at the restart.
    ov_queue_remove(output, std::exchange(record, record->link.prev));
  }
  ASSERT_EQ(queued(output), std::vector(records.begin() + 120, records.end()));
  EXPECT_EQ(record_text(*records[120], "n"), "120");
  EXPECT_EQ(host.take_records().size(), 130U);

  host.restart();
  EXPECT_EQ(host.logged_by("out", "WARNING stopped with 10 undelivered record(s)"), 1U);
}

TEST_F(HostQueue, AFullOutputDropsNothingAndWakesTheInputWhenItHasRoom) {
  // The limit refuses no record: the 201st is queued too, and only the question for room is
  // answered with no.
  add_records(201);
  EXPECT_FALSE(ov_standin_await_room(input));
  EXPECT_EQ(ov_standin_queue_size(output), 201U);

  ov_queue_remove(output, queued(output).front());
  // 200 records are still a full queue, so the input is woken only by the next removal, at 199.
  EXPECT_TRUE(host.pending_events(input).empty());
  ov_queue_remove(output, queued(output).front());
  EXPECT_EQ(host.pending_events(input).size(), 1U);
  EXPECT_TRUE(ov_standin_await_room(input));
}

// An input on another thread may add a record between the output's look at a batch of one and its
// pop of that batch: the record must not leave with it.
TEST_F(HostQueue, ARecordThatArrivesAfterTheOutputLookedAtItsBatchIsNotPoppedWithIt) {
  add_records(1);
  ov_record_batch_t* batch = queued(output).front()->batch;
  ASSERT_EQ(ov_record_batch_size(batch), 1U);
  add_records(1);
  const ov_record_t* second = queued(output).back();
  // The new record went into another batch, so the one already looked at can be popped and freed
  // without it.
  EXPECT_EQ(ov_record_batch_size(batch), 1U);
  ov_module_logqueue_pop_batch(output, batch);
  ov_record_batch_free(batch);
  EXPECT_EQ(queued(output), std::vector<ov_record_t*>{const_cast<ov_record_t*>(second)});
}

}  // namespace
