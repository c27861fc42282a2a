// When scans and their slices run.

#include "common/support/module.h"
#include "modules/input/hivewatch/kvs/disk.h"
#include "tests/hivewatch/monitor.h"

namespace {

using testing::ElementsAre;
using testing::Gt;
using testing::IsEmpty;

const std::string ALL = "RegValue 'HKLM\\*'\nRecursive TRUE\n";

class Schedule : public monitor_test_t {
 protected:
  Schedule() {
    registry.set("HKLM\\A", "v", "1");
    registry.set("HKLM\\B", "v", "1");
  }

  // How long each pending event has to wait.
  std::vector<apr_interval_time_t> delays() const {
    std::vector<apr_interval_time_t> result;
    for (const ov_event_t& event : host.pending_events(module)) {
      result.push_back(event.delayed ? event.time - host.now() : 0);
    }
    return result;
  }

  size_t scans_started() const { return host.logged("INFO Module 'test': Registry scan started"); }
};

TEST_F(Schedule, FollowsScanInterval) {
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
  EXPECT_EQ(host.logged("finished in 30.40 seconds. Scanned registry keys: 3 "), 1u);
}

TEST_F(Schedule, CutsASliceOnlyAfterFiveSeconds) {
  for (const apr_interval_time_t spent : {5 * SECOND - 1, 5 * SECOND}) {
    registry.on_open = [&](const memory_key_t& key) { host.advance(key.name == "A" ? spent : 0); };
    start(ALL);
    host.run();
    EXPECT_EQ(scanning(), spent == 5 * SECOND);
  }
}

TEST_F(Schedule, APausedScanGoesOnWhereItWas) {
  watch(ALL);
  make_keys_slow();
  run_slice();
  run_slice();
  host.pause(module);
  EXPECT_THAT(delays(), IsEmpty());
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
  EXPECT_EQ(scans_started(), 3u);
  EXPECT_THAT(delays(), ElementsAre(60 * SECOND));

  ov_module_t* other = host.plain_module(OV_MODULE_TYPE_INPUT);
  EXPECT_EQ(error_of([&] { host.call(other, "test->start_scan()"); }),
            "private procedure test->start_scan() called from plain");
  EXPECT_THAT(delays(), ElementsAre(60 * SECOND));
}

TEST_F(Schedule, StopInTheMiddleOfAScanKeepsWhatWasReported) {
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
  EXPECT_THAT(events(), ElementsAre("CHANGE HKLM\\A\\v"));
  start(ALL);
  EXPECT_THAT(scan(), ElementsAre("CHANGE HKLM\\B\\v"));
}

TEST_F(Schedule, AFullDiskDoesNotEndMonitoring) {
  watch(ALL + "ScanInterval 60");
  kvs_disk_set_fault([]() -> apr_status_t { return APR_ENOSPC; });
  for (const char* data : {"2", "3"}) {
    registry.set("HKLM\\A", "v", data);
    host.advance(60 * SECOND);
    host.run();
    EXPECT_THAT(events(), ElementsAre("CHANGE HKLM\\A\\v"));
  }
  kvs_disk_set_fault(nullptr);
  EXPECT_EQ(host.logged("No space left on device"), 2u);
  watch(ALL);
}

using ScheduleDeathTest = Schedule;

TEST_F(ScheduleDeathTest, AnEventOfAnotherTypeEndsTheProcess) {
  start(ALL + "ScanInterval 0");
  ov_event_post(module, OV_EVENT_WRITE);
  EXPECT_DEATH(host.run(), "invalid event type: 4");
}

}  // namespace
