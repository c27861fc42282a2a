// When scans and their slices run.

#include <cerrno>

#include "common/support/log.h"
#include "common/support/module.h"
#include "modules/input/hivewatch/kvs/bucket.h"
#include "modules/input/hivewatch/kvs/disk.h"
#include "tests/hivewatch/monitor.h"

namespace {

using testing::ElementsAre;
using testing::Gt;
using testing::IsEmpty;

// Drives the module's event queue on a simulated clock and checks when scans start, how their
// slices follow each other, and when records leave. The tests read the delays of the waiting
// events, advance the clock and let the host run what is due. A scan that is cut posts its next
// slice a fifth of a second later, and one that ends posts the next scan only if there is an
// interval. The last fixture makes writes to the store fail, to show that scans go on while their
// records wait for it.
const std::string ALL = "RegValue 'HKLM\\*'\nRecursive TRUE\n";

// HKLM, A and B make three keys, walked in that order. With slow keys each fills a slice, so a
// test can stop between two known keys.
class Schedule : public monitor_test_t {
 protected:
  Schedule() {
    registry.set("HKLM\\A", "v", "1");
    registry.set("HKLM\\B", "v", "1");
  }

  // The scan that watch() runs counts too, so totals after it begin at one.
  size_t scans_started() const { return host.logged("INFO Module 'test': Registry scan started"); }
};

TEST_F(Schedule, FollowsScanInterval) {
  // Without the directive the delay is about a day. 3e38 seconds do not fit into 64-bit
  // microseconds, so the delay must stay large and positive rather than wrap.
  const std::pair<const char*, testing::Matcher<apr_interval_time_t>> cases[] = {
      {"", testing::AllOf(Gt(86399 * SECOND), testing::Lt(86401 * SECOND))},
      {"ScanInterval 0.5", SECOND / 2},
      {"ScanInterval 3e38", Gt(1000000000 * SECOND)},
  };
  for (const auto& [directive, delay] : cases) {
    start(ALL + directive);
    EXPECT_THAT(delays(), ElementsAre(0));
    host.run();
    EXPECT_THAT(delays(), ElementsAre(delay)) << directive;
  }
}

TEST_F(Schedule, WithoutAnIntervalCarriesOneRequestedScanThroughItsSlices) {
  start(ALL + "ScanInterval 0");
  EXPECT_THAT(delays(), IsEmpty());
  make_keys_slow();
  run_slice();
  for (int slice = 2; slice <= 3; ++slice) {
    ASSERT_THAT(delays(), ElementsAre(SECOND / 5));
    host.advance(SECOND / 5);
    host.run();
  }
  EXPECT_THAT(delays(), IsEmpty());
  EXPECT_EQ(scans_started(), 1u);
  // Three slices of ten seconds, one for each key, and two pauses of 0.2 seconds between them give
  // 30.40.
  EXPECT_EQ(host.logged("finished in 30.40 seconds. Scanned registry keys: 3 "), 1u);
}

TEST_F(Schedule, CutsASliceOnlyAfterFiveSeconds) {
  for (const apr_interval_time_t spent : {5 * SECOND - 1, 5 * SECOND}) {
    // Only opening A takes time, so B is left for another slice if the bound is reached: one
    // microsecond less than five seconds still finishes the scan.
    registry.on_open = [&](const memory_key_t& key) { host.advance(key.name == "A" ? spent : 0); };
    start(ALL);
    host.run();
    EXPECT_EQ(scanning(), spent == 5 * SECOND);
  }
}

TEST_F(Schedule, KeepsItsPaceWhenTheClockIsSet) {
  watch(ALL + "ScanInterval 60");
  for (const apr_interval_time_t step : {-3600 * SECOND, 3600 * SECOND}) {
    make_keys_slow();
    run_slice();
    host.step_wall_clock(step);
    ASSERT_TRUE(scanning());
    host.advance(SECOND / 5);
    host.run();
    EXPECT_TRUE(scanning()) << "the second slice has run";
    registry.on_open = nullptr;
    host.advance(SECOND / 5);
    host.run();
    EXPECT_FALSE(scanning());
    host.step_wall_clock(step);
    host.advance(60 * SECOND);
    host.run();
    // watch() ran the first scan. Each round adds the one begun by hand and the one due after 60
    // seconds: 1 + 2 = 3, then 5.
    EXPECT_EQ(scans_started(), step < 0 ? 3u : 5u);
  }
}

TEST_F(Schedule, APausedScanGoesOnWhereItWas) {
  watch(ALL);
  make_keys_slow();
  run_slice();
  run_slice();
  host.pause(module);
  EXPECT_THAT(delays(), IsEmpty());
  // The two slices have already passed HKLM and A, so of these two changes the resumed scan can
  // find only the one in B.
  registry.set("HKLM\\A", "v", "2");
  registry.set("HKLM\\B", "v", "2");
  host.advance(3600 * SECOND);

  // An event that comes during the pause is dropped, and must not be taken back later.
  host.call(module, "test->start_scan()");
  host.run();
  EXPECT_THAT(delays(), IsEmpty());
  EXPECT_THAT(events(), IsEmpty());

  host.resume(module);
  host.run();
  EXPECT_THAT(events(), ElementsAre("CHANGE HKLM\\B\\v"));
  EXPECT_EQ(scans_started(), 2u);
}

TEST_F(Schedule, StartScanKeepsToOneChainOfEvents) {
  watch(ALL + "ScanInterval 60\nOnRecord test->start_scan()");
  host.call(module, "test->start_scan()");
  host.call(module, "test->start_scan()");
  EXPECT_THAT(delays(), ElementsAre(0));
  registry.set("HKLM\\A", "v", "2");
  host.run();
  // One from watch(), one for both calls together, and one that OnRecord asks for when the change
  // in A is reported. That last one finds nothing, so the chain ends in a single event 60 seconds
  // away.
  EXPECT_EQ(scans_started(), 3u);
  EXPECT_THAT(delays(), ElementsAre(60 * SECOND));

  ov_module_t* other = host.plain_module(OV_MODULE_TYPE_INPUT);
  EXPECT_EQ(error_of([&] { host.call(other, "test->start_scan()"); }),
            "private procedure test->start_scan() called from plain");
  EXPECT_THAT(delays(), ElementsAre(60 * SECOND));
}

// The host may not have passed on what the instance reported before the stop: the next run says it
// again.
TEST_F(Schedule, StopInTheMiddleOfAScanLeavesWhatWasReportedToBeReportedAgain) {
  watch(ALL);
  registry.set("HKLM\\A", "v", "2");
  registry.set("HKLM\\B", "v", "2");
  make_keys_slow();
  run_slice();
  run_slice();
  host.stop(module);
  host.start(module);
  host.advance(SECOND);
  host.run();
  // This is the report from before the stop. The slice after the restart spends its time on HKLM
  // and does not reach A again.
  EXPECT_THAT(events(), ElementsAre("CHANGE HKLM\\A\\v"));
  start(ALL);
  EXPECT_THAT(scan(), ElementsAre("CHANGE HKLM\\A\\v", "CHANGE HKLM\\B\\v"));
}

// A store of small buckets, so that it has more of them than it keeps loaded.
class UnwritableStore : public Schedule, public testing::WithParamInterface<apr_status_t> {
 protected:
  UnwritableStore() {
    for (int key = 0; key < KEYS; ++key) {
      for (int value = 0; value < 40; ++value) {
        registry.set(key_path(key), "value" + std::to_string(value), "1");
      }
    }
    watch_with_small_buckets(ALL + "ScanInterval 60");
  }
  // Runs before the base class is torn down, so the fault does not reach the store's last writes
  // or a later test.
  ~UnwritableStore() override { kvs_disk_set_fault(nullptr); }

  static std::string key_path(int key) { return "HKLM\\K" + std::to_string(100 + key); }

  static constexpr int KEYS = 250;
  // Static, so that the fault hook can read it without capturing anything.
  static apr_status_t failure;
};

apr_status_t UnwritableStore::failure = APR_SUCCESS;

INSTANTIATE_TEST_SUITE_P(Schedule, UnwritableStore,
                         testing::Values(APR_ENOSPC, APR_EACCES, ov_system_status(EFBIG)));

// Were the records to leave while the store cannot say what they report, a kill and the value
// going back would leave one contradicted by silence.
TEST_P(UnwritableStore, HoldsTheRecordsBackUntilItCanWriteAgainAndMissesNothing) {
  std::vector<std::string> expected;
  for (int key = 0; key < KEYS; key += 7) {
    registry.set(key_path(key), "value3", "2");
    registry.remove(key_path(key + 1), "value5");
    expected.push_back("CHANGE " + key_path(key) + "\\value3");
  }
  // Key 52 leaves remainder 3 when divided by 7, so it is neither among the changed keys (0) nor
  // those that lose value5 (1), and its 40 deletions overlap no others.
  registry.remove_key("HKLM", "K152");
  // A new value is stored but not reported, so it is missing from the expected events.
  registry.set("HKLM\\New", "v", "1");
  for (int key = 1; key < KEYS; key += 7) {
    expected.push_back("DELETE " + key_path(key) + "\\value5");
  }
  for (int value = 0; value < 40; ++value) {
    expected.push_back("DELETE HKLM\\K152\\value" + std::to_string(value));
  }

  failure = GetParam();
  kvs_disk_set_fault([](bool writing) { return writing ? failure : APR_SUCCESS; });
  host.clear_log();
  // The records wait until the store can keep what they report, and the scans go on.
  for (int scans = 0; scans < 2; ++scans) {
    run_slice();
    while (scanning()) {
      run_slice();
    }
    host.advance(10 * SECOND);
    host.run();
  }
  EXPECT_THAT(events(), IsEmpty());
  const ov_kvs_ctx_t& store = *hivewatch_conf(module).reg_kvs;
  EXPECT_GT(buckets_count(store), store.max_loaded);
  // Buckets with unwritten changes cannot be dropped from memory, so the store exceeds its limit
  // until writes succeed.
  EXPECT_GT(store.loaded, store.max_loaded);
  EXPECT_EQ(host.logged("INFO Module 'test': Registry scan finished"), 2u);
  EXPECT_EQ(host.logged("ERROR"), 1u);
  EXPECT_EQ(host.logged("is not written, and keeps what is not in memory; "), 1u);
  // Trying again does not hold up the periodic scans.
  const size_t started = host.logged("Registry scan started");
  // These 61 seconds span the interval once, so exactly one more scan must start, however often
  // writing is retried meanwhile.
  for (int second = 0; second <= 60; ++second) {
    host.advance(SECOND);
    host.run();
  }
  EXPECT_EQ(host.logged("Registry scan started"), started + 1);
  EXPECT_THAT(events(), IsEmpty());

  kvs_disk_set_fault(nullptr);
  host.advance(SECOND);
  host.run();
  // Several scans have passed over the same changes, yet each is reported once.
  EXPECT_THAT(events(), testing::UnorderedElementsAreArray(expected));
  EXPECT_EQ(host.logged("is written again"), 1u);
  EXPECT_THAT(scan(), IsEmpty());
  EXPECT_LE(store.loaded, store.max_loaded);
  watch(ALL);
}

using ScheduleDeathTest = Schedule;

TEST_F(ScheduleDeathTest, AnEventOfAnotherTypeEndsTheProcess) {
  start(ALL + "ScanInterval 0");
  ov_event_post(module, OV_EVENT_WRITE);
  EXPECT_DEATH(host.run(), "invalid event type: 4");
}

}  // namespace
