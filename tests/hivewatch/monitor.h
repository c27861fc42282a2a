// A hivewatch instance over a registry in memory.
#pragma once

#include <gmock/gmock.h>

#include "modules/input/hivewatch/hivewatch.h"
#include "tests/fixture/test_host.h"
#include "tests/hivewatch/memory_registry.h"

constexpr apr_interval_time_t SECOND = APR_USEC_PER_SEC;

class monitor_test_t : public testing::Test {
 protected:
  // Starts the instance, in a new host if there was one before.
  void start(const std::string& directives, const char* globals = "") {
    host.restart();
    host.configure_globals(globals);
    host.collect_records();
    module = host.configure(ov_hivewatch_module, directives);
    host.start(module);
  }

  // Starts it and runs a first scan, which must report nothing.
  void watch(const std::string& directives, const char* globals = "") {
    start(directives, globals);
    EXPECT_THAT(scan(), testing::IsEmpty());
  }

  // How long each pending event has to wait.
  std::vector<apr_interval_time_t> delays() const {
    std::vector<apr_interval_time_t> result;
    for (const ov_event_t& event : host.pending_events(module)) {
      result.push_back(event.delayed ? event.time - host.now() : 0);
    }
    return result;
  }

  bool scanning() const { return hivewatch_conf(module).multi_evt_dat.has_value(); }

  void run_slice() {
    host.call(module, "test->start_scan()");
    ov_standin_run_once(0);
  }

  // Runs a scan to its end, and the event that then brings its changes to the store, and gives
  // the events.
  std::vector<std::string> scan() {
    run_scan();
    return events();
  }

  // The same, leaving the records to be taken.
  void run_scan() {
    int slices = 0;
    do {
      run_slice();
    } while (scanning() && ++slices < 1000);
    EXPECT_FALSE(scanning());
    if (!hivewatch_conf(module).pending.empty()) {
      host.advance(SECOND / 5);
      host.run();
      EXPECT_TRUE(hivewatch_conf(module).pending.empty());
    }
  }

  // The records since the last call, each as "TYPE path".
  std::vector<std::string> events() {
    std::vector<std::string> texts;
    for (const ov_record_ptr& record : host.take_records()) {
      texts.push_back(record_text(*record, "EventType") + " " +
                      record_text(*record, "RegistryValueName"));
    }
    return texts;
  }

  // Starts it afresh over a store of the smallest buckets, which the first scan fills, so that it
  // soon has more buckets than it keeps loaded.
  void watch_with_small_buckets(const std::string& directives) {
    watch(directives);
    host.stop(module);
    std::filesystem::remove_all(host.directory() / "cache" / "test");
    const std::string context = from_hex("19000000 00000100 00000000 05000000") + "test";
    host.write_file("cache/test/ovstore", context + std::string(5, '\0'));
    watch(directives);
  }

  // From now on each slice enters just one key.
  void make_keys_slow() {
    registry.on_open = [this](const memory_key_t&) { host.advance(6 * SECOND); };
  }

  memory_registry_t registry;
  test_host_t host;
  ov_module_t* module = nullptr;
};
