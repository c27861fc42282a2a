// The store's operations and its buckets.

#include <random>

#include "tests/hivewatch/store.h"

namespace {

using testing::ElementsAre;

// Each bucket as "number:smallest key:items".
std::vector<std::string> buckets_of(const ov_kvs_ctx_t& store) {
  std::vector<std::string> buckets;
  for (const ov_kvs_bucket_t* bucket : store.buckets) {
    buckets.push_back(std::to_string(bucket->id) + ":" + bucket->min_key + ":" +
                      std::to_string(bucket->num_of_items));
  }
  return buckets;
}

// Gives a missing item a text of its own, so that it can be compared with expected keys without a
// branch.
std::string key_at(const ov_kvs_item_t* item) { return item != nullptr ? item->key : "(none)"; }

class EachContainer : public testing::TestWithParam<const char*> {
 protected:
  static bool ordered() { return std::string_view(GetParam()) != "hash"; }

  // Returns void because the ASSERT macros need it; a failure in here leaves this function but not
  // the calling test. The walk back starts anew from the last item, and one step before the first
  // must give null.
  static void expect_in_order(ov_kvs_ctx_t& store, const contents_t& model) {
    ov_kvs_iter_t it = ov_kvs_it_create(store);
    const ov_kvs_item_t* item = ov_kvs_it_first(it);
    for (auto each = model.begin(); each != model.end(); ++each, item = ov_kvs_it_next(it)) {
      ASSERT_EQ(key_at(item), each->first);
    }
    item = ov_kvs_it_last(it);
    for (auto each = model.rbegin(); each != model.rend(); ++each, item = ov_kvs_it_prev(it)) {
      ASSERT_EQ(key_at(item), each->first);
    }
    EXPECT_EQ(item, nullptr);
  }

  test_host_t host;
};

INSTANTIATE_TEST_SUITE_P(Store, EachContainer, testing::Values("hash", "SkipList", "list"),
                         [](const auto& each) { return each.param; });

TEST_P(EachContainer, AgreesWithAMapUnderRandomOperations) {
  // A fixed seed, so that a failing step comes up again in the next run.
  std::mt19937 random(1);
  contents_t model;
  ov_kvs_ptr store = create_store("s", GetParam());
  uint32_t most_buckets = 0;
  for (int step = 0; step < 3000; ++step) {
    // The last byte is above 0x7f, so keys must be compared as unsigned bytes to agree with the
    // model: "10\xe9" comes before "1\xe9", and signed characters would turn that round.
    const std::string key = std::to_string(random() % 200) + "\xe9";
    // Phases of 750 steps take turns: 70% puts and 15% removals while growing, then 10% and 75%.
    // The run ends in a shrinking phase, so buckets have to split and later merge.
    const bool growing = step / 750 % 2 == 0;
    if (const auto action = random() % 100; action < (growing ? 70 : 10)) {
      const size_t size = random() % (action == 0 ? 65000 : 5000);
      // The assignment updates the model and passes on the same string. The fill changes with the
      // step, so stale data shows up as a difference. Sizes stay below 65000, and thus within a
      // bucket.
      ov_kvs_put(*store, key.c_str(), model[key] = std::string(size, static_cast<char>(step)));
    } else if (action < 85) {
      ASSERT_EQ(ov_kvs_remove(*store, key.c_str()), model.erase(key) == 1) << step;
    } else if (action < 96) {
      ASSERT_EQ(key_at(ov_kvs_get(*store, key.c_str())), model.contains(key) ? key : "(none)");
    } else if (action == 96) {
      ov_kvs_sync(*store);
      // One file for each bucket and the context file: a sync leaves no file of a bucket that was
      // split or merged away.
      ASSERT_EQ(files_in(store->storage_path).size(), buckets_count(*store) + 1) << step;
    } else if (action == 97) {
      ov_kvs_ctx_destroy(store, false);
      store = load_store("s", GetParam());
    } else if (action == 98) {
      ASSERT_TRUE(contents_of(*store) == model) << step;
    } else if (ordered()) {
      expect_in_order(*store, model);
    }
    ASSERT_LE(store->loaded, 3u);
    most_buckets = std::max(most_buckets, buckets_count(*store));
  }
  EXPECT_TRUE(contents_of(*store) == model);
  EXPECT_GT(most_buckets, 8u);
  EXPECT_LT(buckets_count(*store), most_buckets) << "nothing was merged";
}

TEST_P(EachContainer, IteratesFromAKeyAndStaysAtItsEnds) {
  const ov_kvs_ptr store = create_store("", GetParam());
  ov_kvs_iter_t it = ov_kvs_it_create(*store);
  EXPECT_EQ(ov_kvs_it_first(it), nullptr);
  EXPECT_EQ(ov_kvs_it_find(it, "a"), nullptr);
  // Each item fills a bucket of its own, so the steps below cross from bucket to bucket.
  for (const char* key : {"a", "b", "c"}) {
    ov_kvs_put(*store, key, data_for_size(40000));
  }
  const auto if_ordered = [](const char* key) { return ordered() ? key : "(none)"; };
  // The failed find left the iterator without a position, and items added since do not give it
  // one.
  EXPECT_EQ(ov_kvs_it_next(it), nullptr);
  // A find needs the exact key and does not go on to the next greater one.
  EXPECT_EQ(key_at(ov_kvs_it_find(it, "bb")), "(none)");
  EXPECT_EQ(key_at(ov_kvs_it_find(it, "b")), if_ordered("b"));
  EXPECT_EQ(key_at(ov_kvs_it_prev(it)), if_ordered("a"));
  EXPECT_EQ(key_at(ov_kvs_it_prev(it)), "(none)");
  EXPECT_EQ(key_at(ov_kvs_it_last(it)), if_ordered("c"));
  // Going forward is in order even for a hash here, because buckets are ordered among themselves
  // and each holds one item.
  ov_kvs_it_first(it);
  for (const char* key : {"b", "c", "(none)", "(none)"}) {
    EXPECT_EQ(key_at(ov_kvs_it_next(it)), key);
  }
}

TEST_P(EachContainer, TakesItsOwnKeyForALongerItem) {
  const ov_kvs_ptr store = create_store("", GetParam());
  ov_kvs_put(*store, "k", {});
  // The key belongs to the very item that is being replaced, so it must stay readable until the
  // longer item has its copy.
  ov_kvs_put(*store, ov_kvs_get(*store, "k")->key, "longer");
  EXPECT_EQ(contents_of(*store), (contents_t{{"k", "longer"}}));
}

TEST(Store, RefusesOnlyAnItemBiggerThanABucket) {
  const test_host_t host;
  const ov_kvs_ptr store = create_store("");
  EXPECT_EQ(error_of([&] { ov_kvs_put(*store, "k", data_for_size(65537)); }),
            "'ov_kvs_put()' error: item size bigger than bucket");
  // The refusal comes before any bucket is made.
  EXPECT_EQ(buckets_count(*store), 0u);
  // The limit is on the data alone: 65536 bytes fit, although the key comes on top.
  ov_kvs_put(*store, "k", data_for_size(65536));
  ov_kvs_put(*store, std::string(OV_KVS_MAX_KEYSIZE - 1, 'l').c_str(), {});
  EXPECT_EQ(contents_of(*store).size(), 2u);
  // A greater bucket size is cut to the maximum instead of being refused.
  EXPECT_EQ(ov_kvs_ctx_create(ov_ctx_get()->pool, "", UINT32_MAX, 0, "")->bucket_size, 0x1000000u);
}

TEST(Store, SplitsInTheMiddleAndLeavesNoHalfEmpty) {
  const test_host_t host;
  const ov_kvs_ptr store = create_store("");
  for (const char* key : {"b", "c", "d", "e"}) {
    ov_kvs_put(*store, key, data_for_size(16384));
  }
  EXPECT_THAT(buckets_of(*store), ElementsAre("1:b:4"));
  // The bucket is exactly full, 4 times 16384, and even an item without data splits it, into
  // halves of 32768 each. Both halves get new numbers.
  ov_kvs_put(*store, "a", {});
  EXPECT_THAT(buckets_of(*store), ElementsAre("2:a:3", "3:d:2"));
  // The last bucket would reach 32768 + 60000. A split in the middle would not do, so "f" goes
  // alone and "d" and "e" stay together.
  ov_kvs_put(*store, "f", data_for_size(60000));
  EXPECT_THAT(buckets_of(*store), ElementsAre("2:a:3", "4:d:2", "5:f:1"));
}

TEST(Store, MergesNeighboursBelowTwoThirdsOfABucket) {
  const test_host_t host;
  // Two thirds of 65536 is 43690 when rounded down. With "b" gone, "a" has 3690 or 3689 bytes
  // beside the 40000 of "c" and "d"; just the smaller total is below the limit and merges.
  for (const uint32_t together : {43690, 43689}) {
    const ov_kvs_ptr store = create_store("");
    for (const char* key : {"a", "b", "c", "d"}) {
      ov_kvs_put(*store, key, data_for_size(20000));
    }
    ov_kvs_put(*store, "a", data_for_size(together - 40000));
    ov_kvs_remove(*store, "b");
    EXPECT_EQ(buckets_of(*store), together == 43690 ? (std::vector<std::string>{"2:a:1", "3:c:2"})
                                                    : std::vector<std::string>{"3:a:3"});
  }
}

TEST(Store, UnloadsTheBucketThatWasUsedLeastRecently) {
  const test_host_t host;
  const ov_kvs_ptr store = create_store("s");
  for (const char* key : {"a", "b", "c", "d"}) {
    ov_kvs_put(*store, key, data_for_size(40000));
  }
  // The last uses come in the order a, b, c, d, so with three buckets kept loaded it is "a" that
  // has to go.
  for (const char* key : {"c", "a", "b", "c", "d"}) {
    ov_kvs_put(*store, key, "changed");
  }
  std::string loaded;
  for (const ov_kvs_bucket_t* bucket : store->buckets) {
    loaded += bucket->container != nullptr ? bucket->min_key : "";
  }
  EXPECT_EQ(loaded, "bcd");
}

TEST(Store, ReusesTheMemoryOfItemsRemovedFromAHashBucket) {
  const test_host_t host;
  const ov_kvs_ptr store = create_store("");
  ov_kvs_put(*store, "kept", "data");
  // Kept as an address to compare and not to be read: once the pool is replaced, this item is no
  // longer valid.
  const ov_kvs_item_t* first_copy = ov_kvs_get(*store, "kept");
  bool moved = false;
  for (int i = 0; i < 10; ++i) {
    ov_kvs_put(*store, "p", data_for_size(10000));
    ov_kvs_remove(*store, "p");
    moved = moved || ov_kvs_get(*store, "kept") != first_copy;
  }
  EXPECT_TRUE(moved) << "the pool of the copies was never replaced";
  EXPECT_EQ(contents_of(*store), (contents_t{{"kept", "data"}}));
}

}  // namespace
