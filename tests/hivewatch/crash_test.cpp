// What a scan reports when the process dies in the middle of it, and starts again.

#include <set>

#include "common/support/scope.h"
#include "modules/input/hivewatch/kvs/disk.h"
#include "tests/hivewatch/monitor.h"
#include "tests/hivewatch/store.h"

namespace {

using testing::IsEmpty;
using testing::IsSubsetOf;
using testing::IsSupersetOf;

const std::string ALL = "RegValue 'HKLM\\*'\nRecursive TRUE\n";
constexpr int KEYS = 150;
constexpr int VALUES = 40;

std::string key_path(int key) { return "HKLM\\K" + std::to_string(100 + key); }

std::function<void()> before_file_call;

// The store's files when the process died, and the records that the host had by then.
struct kill_t {
  contents_t files;
  size_t delivered;
  bool operator<(const kill_t& other) const {
    return std::tie(files, delivered) < std::tie(other.files, other.delivered);
  }
};

// The replays of the kills are shared out among the cases, which run side by side.
constexpr int SHARES = 4;

class Crash : public monitor_test_t, public testing::WithParamInterface<int> {
 protected:
  Crash() {
    for (int key = 0; key < KEYS; ++key) {
      for (int value = 0; value < VALUES; ++value) {
        registry.set(key_path(key), "value" + std::to_string(value), "1");
      }
    }
    watch_with_small_buckets(ALL + "ScanInterval 0");
    kvs_disk_set_fault([](bool) {
      if (before_file_call) {
        before_file_call();
      }
      return APR_SUCCESS;
    });
  }
  ~Crash() override { kvs_disk_set_fault(nullptr); }

  // Changes and deletions all over the store, and what they should be reported as.
  std::set<std::string> make_changes() {
    std::set<std::string> expected;
    for (int key = 0; key < KEYS; key += 5) {
      registry.set(key_path(key), "value7", "2");
      expected.insert("CHANGE " + key_path(key) + "\\value7");
      registry.remove(key_path(key + 1), "value9");
      expected.insert("DELETE " + key_path(key + 1) + "\\value9");
    }
    registry.remove_key("HKLM", "K103");
    for (int value = 0; value < VALUES; ++value) {
      expected.insert("DELETE HKLM\\K103\\value" + std::to_string(value));
    }
    registry.set("HKLM\\K99", "added", "1");
    return expected;
  }

  contents_t store_files() const { return files_in(host.directory() / "cache" / "test"); }

  std::vector<std::string> reported;  // by the events that have returned
  std::set<kill_t> kills;
};

// Every file call of the scan is a moment at which the process may die, and so is every moment
// between two events. Whatever the store then holds, a new run reports what was not reported yet,
// and nothing else.
TEST_P(Crash, AKillAnywhereInAScanLosesNoReportAndInventsNone) {
  const std::set<std::string> expected = make_changes();
  // Slices that end in the middle of the scan.
  registry.on_open = [this](const memory_key_t& key) {
    if (key.name.ends_with('0')) {
      host.advance(6 * SECOND);
    }
  };
  before_file_call = [this] { kills.insert({store_files(), reported.size()}); };
  const ov_on_exit_t end([] { before_file_call = nullptr; });

  host.call(module, "test->start_scan()");
  for (int event = 0; event < 1000 && !host.pending_events(module).empty(); ++event) {
    kills.insert({store_files(), reported.size()});
    host.advance(SECOND / 5);
    ov_standin_run_once(0);
    const std::vector<std::string> records = events();
    reported.insert(reported.end(), records.begin(), records.end());
  }
  kills.insert({store_files(), reported.size()});
  before_file_call = nullptr;
  EXPECT_THAT(reported, testing::UnorderedElementsAreArray(expected));
  EXPECT_GT(kills.size(), 20u);

  const auto start_from = [this](const contents_t& files) {
    std::filesystem::remove_all(host.directory() / "cache" / "test");
    for (const auto& [name, content] : files) {
      host.write_file("cache/test/" + name, content);
    }
    start(ALL + "ScanInterval 0");
  };
  int index = 0;
  for (const kill_t& kill : kills) {
    if (index++ % SHARES != GetParam()) {
      continue;
    }
    // Killed once, or killed again after the first slice of the next run.
    for (const bool twice : {false, true}) {
      SCOPED_TRACE(std::to_string(kill.delivered) + (twice ? ", killed twice" : ""));
      start_from(kill.files);
      std::vector<std::string> all(reported.begin(), reported.begin() + kill.delivered);
      if (twice) {
        run_slice();
        ASSERT_TRUE(scanning());
        const std::vector<std::string> first = events();
        EXPECT_THAT(first, IsSubsetOf(expected));
        all.insert(all.end(), first.begin(), first.end());
        start_from(store_files());
      }
      const std::vector<std::string> again = scan();
      EXPECT_THAT(again, IsSubsetOf(expected));
      all.insert(all.end(), again.begin(), again.end());
      EXPECT_THAT(all, IsSupersetOf(expected));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Share, Crash, testing::Range(0, SHARES));

}  // namespace

namespace {

class AfterAKill : public monitor_test_t {
 protected:
  const std::string directives = ALL + "ScanInterval 0";
  const std::filesystem::path store = host.directory() / "cache" / "test";

  // A new process over the files that the last one left.
  void start_over(const contents_t& files) {
    host.restart();
    std::filesystem::remove_all(store);
    for (const auto& [name, content] : files) {
      host.write_file("cache/test/" + name, content);
    }
    start(directives);
  }

  // V is stored as 1, and a slice finds it changed to 2.
  void change_and_run_slice(const std::function<void()>& before_slice = [] {}) {
    registry.set("HKLM\\A", "v", "1");
    registry.set("HKLM\\B", "v", "1");
    watch(directives);
    registry.set("HKLM\\A", "v", "22");
    before_slice();
    run_slice();
  }

  void report_a_change() {
    change_and_run_slice();
    ASSERT_THAT(sizes(), testing::ElementsAre("CHANGE 1 2"));
  }

  // The records since the last call, each as its type and sizes.
  std::vector<std::string> sizes() {
    std::vector<std::string> texts;
    for (const ov_record_ptr& record : host.take_records()) {
      const std::string type = record_text(*record, "EventType");
      texts.push_back(type + " " + record_text(*record, "PrevValueSize") +
                      (type == "CHANGE" ? " " + record_text(*record, "ValueSize") : ""));
    }
    return texts;
  }
};

// A change is reported, and the process dies before the store takes the new state, or it stops
// and dies before the host has passed the record on. Whatever the value does meanwhile, the next
// run says where it stands now, and may say again what it said.
TEST_F(AfterAKill, AReportedChangeIsNeverContradictedBySilence) {
  const struct {
    const char* meanwhile;
    std::function<void()> act;
    std::vector<std::string> reported;  // the record type and sizes
  } cases[] = {
      {"goes back", [&] { registry.set("HKLM\\A", "v", "1"); }, {"CHANGE 1 2", "CHANGE 2 1"}},
      {"goes on", [&] { registry.set("HKLM\\A", "v", "333"); }, {"CHANGE 1 2", "CHANGE 2 3"}},
      {"stays", [] {}, {"CHANGE 1 2"}},
      {"is deleted", [&] { registry.remove("HKLM\\A", "v"); }, {"CHANGE 1 2", "DELETE 2"}},
  };
  for (const bool stopped : {false, true}) {
    for (const auto& [meanwhile, act, reported] : cases) {
      SCOPED_TRACE(std::string(meanwhile) + (stopped ? ", stopped first" : ""));
      std::filesystem::remove_all(host.directory() / "cache");
      report_a_change();
      if (stopped) {
        host.stop(module);
      }
      const contents_t killed = files_in(store);

      act();
      start_over(killed);
      run_scan();
      EXPECT_EQ(sizes(), reported);
      EXPECT_THAT(scan(), IsEmpty());
    }
  }
}

// The value goes back while the process is down, and the next run dies too before the records
// that say so have left it. The run after that still says where the value stands.
TEST_F(AfterAKill, ASecondKillBeforeTheCorrectionLeftLeavesNoReportContradicted) {
  report_a_change();
  registry.set("HKLM\\A", "v", "1");
  start_over(files_in(store));
  // It dies at the end of its slice, once the store is synced and before the records are the
  // host's.
  run_slice();
  ASSERT_THAT(sizes(), testing::ElementsAre("CHANGE 1 2", "CHANGE 2 1"));

  start_over(files_in(store));
  run_scan();
  EXPECT_EQ(sizes(), std::vector<std::string>({"CHANGE 1 2", "CHANGE 2 1"}));
  EXPECT_THAT(scan(), IsEmpty());
}

// The store cannot be written when a change is reported, and the process dies before it can be.
// Whatever the value does meanwhile, whoever takes the records ends up told where it stands.
TEST_F(AfterAKill, AStoreThatCannotBeWrittenLeavesNoReportContradicted) {
  const ov_on_exit_t end([] { kvs_disk_set_fault(nullptr); });
  for (const bool goes_back : {true, false}) {
    SCOPED_TRACE(goes_back ? "goes back" : "stays");
    std::filesystem::remove_all(host.directory() / "cache");
    change_and_run_slice([] {
      kvs_disk_set_fault([](bool writing) { return writing ? APR_ENOSPC : APR_SUCCESS; });
    });
    host.advance(SECOND);
    host.run();
    std::vector<std::string> told = sizes();
    const contents_t killed = files_in(store);

    kvs_disk_set_fault(nullptr);
    if (goes_back) {
      registry.set("HKLM\\A", "v", "1");
    }
    start_over(killed);
    run_scan();
    const std::vector<std::string> after = sizes();
    told.insert(told.end(), after.begin(), after.end());
    // What the last record says, or else what the first scan found.
    const std::string believed = told.empty() ? "1" : told.back().substr(told.back().size() - 1);
    EXPECT_EQ(believed, goes_back ? "1" : "2") << testing::PrintToString(told);
    EXPECT_THAT(scan(), IsEmpty());
  }
}

}  // namespace
