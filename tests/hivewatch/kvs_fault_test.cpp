// The store when the process dies, or a call fails, at any file operation.

#include "common/support/scope.h"
#include "modules/input/hivewatch/kvs/disk.h"
#include "tests/hivewatch/store.h"

namespace {

namespace fs = std::filesystem;

// Puts a key with an item of `size`, removes it when that is 0, and syncs when there is no key.
struct step_t {
  const char* key = nullptr;
  size_t size = 0;
};

struct scenario_t {
  const char* name;
  std::vector<step_t> steps;
};

void PrintTo(const scenario_t& scenario, std::ostream* out) { *out << scenario.name; }

// Each begins with the buckets [a c] [e g] [i k] [m o], whose items have a size of 20000.
const scenario_t SCENARIOS[] = {
    {"Sync", {{"a", 100}, {"f", 100}, {"k"}, {}}},
    {"Split", {{"a", 100}, {"f", 30000}}},
    {"Unloading", {{"a", 100}, {"e", 100}, {"i", 100}, {"m", 100}, {}}},
    {"MergeIntoEitherNeighbour", {{"a", 100}, {"e", 100}, {"g"}, {"m", 100}, {"o"}, {"k"}}},
    {"EmptiedBucket", {{"e"}, {"g"}, {"g", 100}, {}}},
    {"LongerDataForASmallestKey", {{"c", 100}, {"e", 20001}, {}}},
    {"KeyMovesToThePreviousBucket", {{"e"}, {"e", 100}, {"f", 100}, {}}},
};

std::function<apr_status_t(bool writing)> fault;

class StoreFaults : public testing::TestWithParam<scenario_t> {
 protected:
  StoreFaults() {
    kvs_disk_set_fault([](bool writing) { return fault ? fault(writing) : APR_SUCCESS; });
    store = create_store("s");
    for (const char* key : {"a", "c", "e", "g", "i", "k", "m", "o"}) {
      take({key, 20000});
    }
    take({});
    initial_files = files_in(directory);
    initial_model = model;
  }
  ~StoreFaults() override { kvs_disk_set_fault(nullptr); }

  void write_store(const std::string& name, const contents_t& files) {
    fs::remove_all(host.directory() / "cache" / name);
    for (const auto& [file, content] : files) {
      host.write_file("cache/" + name + "/" + file, content);
    }
  }

  void begin_again() {
    store.reset();
    write_store("s", initial_files);
    store = load_store("s");
    model = initial_model;
    states = {model};
  }

  void take(const step_t& step) {
    if (step.key == nullptr) {
      if (ov_kvs_sync(*store)) {
        states = {model};
      }
    } else if (step.size == 0) {
      model.erase(step.key);
      states.push_back(model);
      ov_kvs_remove(*store, step.key);
    } else {
      model[step.key] = data_for_size(step.size, *step.key);
      states.push_back(model);
      ov_kvs_put(*store, step.key, model[step.key]);
    }
  }

  // Opens a copy of the files as they are now. Each key must be as it was in one of the `states`.
  void expect_survives_a_kill() {
    const auto suspended = std::exchange(fault, nullptr);
    const ov_on_exit_t resume([&] { fault = suspended; });
    write_store("copy", files_in(directory));
    const ov_kvs_ptr copy = load_store("copy");
    ASSERT_NE(copy, nullptr);
    contents_t found = contents_of(*copy);
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      const std::string key(1, letter);
      EXPECT_TRUE(std::any_of(states.begin(), states.end(), [&](contents_t& state) {
        return state[key] == found[key];
      })) << key;
    }
  }

  test_host_t host;
  const fs::path directory = host.directory() / "cache" / "s";
  ov_kvs_ptr store;
  contents_t model;
  std::vector<contents_t> states;  // of the model, since the last sync that the test asked for
  contents_t initial_files;
  contents_t initial_model;
};

INSTANTIATE_TEST_SUITE_P(Store, StoreFaults, testing::ValuesIn(SCENARIOS),
                         [](const auto& each) { return each.param.name; });

TEST_P(StoreFaults, AKillLosesAndDoublesNothing) {
  begin_again();
  int calls = 0;
  fault = [&](bool) {
    SCOPED_TRACE(++calls);
    expect_survives_a_kill();
    return APR_SUCCESS;
  };
  const ov_on_exit_t end([] { fault = nullptr; });
  for (const step_t& step : GetParam().steps) {
    take(step);
  }
  EXPECT_GE(calls, 10);
}

// After the failure the scenario goes on, so that later syncs meet what the failed one left. A
// failure to write throws nowhere; one to read throws, and the step is taken again.
TEST_P(StoreFaults, AFailedCallLeavesItUsableAndAWriteIsTriedAgain) {
  const ov_on_exit_t end([] { fault = nullptr; });
  int thrown = 0;
  for (int failing = 1, calls = 1; calls >= failing - 1 && !HasFailure(); ++failing) {
    SCOPED_TRACE(failing);
    begin_again();
    calls = 0;
    fault = [&](bool) { return ++calls == failing ? APR_ENOSPC : APR_SUCCESS; };
    for (const step_t& step : GetParam().steps) {
      if (!error_of([&] { take(step); }).empty()) {
        ++thrown;
        expect_survives_a_kill();
        take(step);
      }
      EXPECT_FALSE(fs::exists(directory / "pending"));
      expect_survives_a_kill();
    }
    fault = nullptr;
    EXPECT_TRUE(contents_of(*store) == model);
    take({});
    EXPECT_EQ(states.size(), 1u);
    expect_survives_a_kill();
  }
  EXPECT_LT(thrown, host.logged("is not written, and keeps what is not in memory; "));
  EXPECT_GE(host.logged("is written again"), 10u);
}

// While the disk is full, buckets stay in memory rather than be unloaded; none is lost.
TEST_F(StoreFaults, AStoreThatCannotBeWrittenKeepsEverythingAndCatchesUp) {
  const ov_on_exit_t end([] { fault = nullptr; });
  fault = [](bool writing) { return writing ? APR_ENOSPC : APR_SUCCESS; };
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    take({std::string(1, letter).c_str(), 30000});
  }
  take({"e"});
  take({});
  EXPECT_GT(store->loaded, store->max_loaded);
  EXPECT_EQ(host.logged("is not written, and keeps what is not in memory; "), 1u);
  EXPECT_TRUE(contents_of(*store) == model);
  fault = nullptr;
  take({});
  EXPECT_LE(store->loaded, store->max_loaded);
  EXPECT_EQ(host.logged("is written again"), 1u);
  store.reset();
  EXPECT_TRUE(contents_of(*load_store("s")) == model);
}

TEST(StoreFailure, ToOpenOrRemoveTheContextFileIsNotTakenForNoStore) {
  const test_host_t host;
  ov_kvs_ptr store = create_store("s");
  ov_kvs_put(*store, "k", "data");
  ov_kvs_sync(*store);

  kvs_disk_set_fault([](bool) { return APR_EACCES; });
  EXPECT_THAT(error_of([] { load_store("s"); }), testing::HasSubstr("File open error"));
  EXPECT_THAT(error_of([&] { ov_kvs_ctx_destroy(store, true); }),
              testing::HasSubstr("Couldn't remove file"));
  kvs_disk_set_fault(nullptr);
  EXPECT_EQ(contents_of(*load_store("s")), (contents_t{{"k", "data"}}));
}

}  // namespace
