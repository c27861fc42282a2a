// The changes that wait for the store until the records that report them belong to the host.

#include "modules/input/hivewatch/pending.h"

#include <cerrno>
#include <set>

#include "common/support/log.h"
#include "modules/input/hivewatch/kvs/disk.h"
#include "tests/hivewatch/monitor.h"
#include "tests/hivewatch/store.h"

namespace {

using testing::Each;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;

class Pending : public monitor_test_t {};

TEST_F(Pending, ApplyingPutsAndRemovesAndWhatFailsStillWaits) {
  ov_kvs_ptr store = create_store("s");
  for (char key = 'a'; key <= 'z'; key += 2) {
    ov_kvs_put(*store, std::string(1, key).c_str(), data_for_size(20000));
  }
  hivewatch_pending_t pending = {
      .records = {{"a", "new"}, {"b", "added"}}, .removals = {"e", "c", "x"}, .reports = {}};
  hivewatch_pending_apply(*store, pending);
  EXPECT_TRUE(pending.empty());
  contents_t expected = contents_of(*store);
  EXPECT_EQ(expected.at("a"), "new");
  EXPECT_EQ(expected.at("b"), "added");
  EXPECT_FALSE(expected.contains("c") || expected.contains("e"));

  // Opened again, the store keeps only its first buckets in memory, and cannot read the others.
  ov_kvs_sync(*store);
  store = load_store("s");
  kvs_disk_set_fault(
      [](bool writing) -> apr_status_t { return writing ? APR_SUCCESS : ov_system_status(EIO); });
  std::string unloaded;
  for (const ov_kvs_bucket_t* bucket : store->buckets) {
    if (bucket->container == nullptr) {
      unloaded = bucket->min_key;
    }
  }
  ASSERT_NE(unloaded, "");
  pending = {.records = {{unloaded, "newer"}}, .removals = {"a"}, .reports = {}};
  EXPECT_NE(error_of([&] { hivewatch_pending_apply(*store, pending); }), "");
  kvs_disk_set_fault(nullptr);
  EXPECT_EQ(pending.records.size() + pending.removals.size(), 2u);
  hivewatch_pending_apply(*store, pending);
  EXPECT_TRUE(pending.empty());
  expected[unloaded] = "newer";
  expected.erase("a");
  EXPECT_EQ(contents_of(*store), expected);
}

// So many changes at once cut the slice, between keys or within one: no more than that many wait in
// memory, and every one of them is reported once.
TEST_F(Pending, AtMostTenThousandChangesWaitAndTheSliceIsCutThen) {
  for (const auto& [keys, values] : {std::pair(101, 100), std::pair(1, 10100)}) {
    SCOPED_TRACE(keys);
    const auto fill = [&](const char* data) {
      for (int key = 0; key < keys; ++key) {
        for (int value = 0; value < values; ++value) {
          registry.set("HKLM\\K" + std::to_string(1000 + key), "v" + std::to_string(value), data);
        }
      }
    };
    registry.remove_key("", "HKLM");
    std::filesystem::remove_all(host.directory() / "cache");
    fill("1");
    watch("RegValue 'HKLM\\*'\nRecursive TRUE\nScanInterval 0");
    fill("2");
    run_slice();
    EXPECT_TRUE(scanning());
    EXPECT_THAT(hivewatch_conf(module).pending.records, SizeIs(10000));
    const std::vector<std::string> first = events();
    EXPECT_THAT(first, SizeIs(10000));
    EXPECT_THAT(first, Each(StartsWith("CHANGE HKLM\\K")));
    std::set<std::string> all(first.begin(), first.end());
    for (const std::string& event : scan()) {
      EXPECT_TRUE(all.insert(event).second) << event;
    }
    EXPECT_EQ(all.size(), size_t{101 * 100});
    EXPECT_THAT(scan(), IsEmpty());
  }
}

// A deletion pass over a store that lost whole keys waits with as many reports as a slice may make,
// and one bucket's more, and goes on in the next event after the last bucket it walked: each
// deletion is reported once, whatever the removals of the events between have done to the buckets.
TEST_F(Pending, AtMostTenThousandDeletionsWaitAndTheNextEventGoesOnAfterThem) {
  constexpr int KEYS = 5;
  constexpr int VALUES = 5000;
  // And one key that stays.
  for (int key = 0; key <= KEYS; ++key) {
    for (int value = 0; value < VALUES; ++value) {
      registry.set("HKLM\\K" + std::to_string(key), "v" + std::to_string(value), "1");
    }
  }
  watch_with_small_buckets("RegValue 'HKLM\\*'\nRecursive TRUE\nScanInterval 0");
  for (int key = 0; key < KEYS; ++key) {
    registry.remove_key("HKLM", "K" + std::to_string(key));
  }
  run_slice();
  EXPECT_TRUE(scanning());
  const std::vector<std::string> first = events();
  EXPECT_GE(first.size(), 10000u);
  EXPECT_LE(first.size(), 11000u);
  EXPECT_THAT(first, Each(StartsWith("DELETE HKLM\\K")));
  std::set<std::string> all(first.begin(), first.end());
  for (const std::string& event : scan()) {
    EXPECT_TRUE(all.insert(event).second) << event;
  }
  EXPECT_EQ(all.size(), size_t{KEYS * VALUES});
  EXPECT_THAT(scan(), IsEmpty());
}

}  // namespace
