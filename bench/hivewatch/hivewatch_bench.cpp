// How the time and the memory of a scan grow with the registry.

#include <functional>
#include <random>

#include "bench/bench.h"
#include "modules/input/hivewatch/hivewatch.h"
#include "tests/fixture/test_host.h"
#include "tests/hivewatch/memory_registry.h"

namespace {

constexpr int FEW = 10000;
constexpr int MANY = 1000000;
// Both sizes must be multiples of this, because generate() makes whole keys and scan() expects the
// exact number of values. 10000 values make 2000 keys under 10 products, and 1000000 make 200000
// keys under 1000.
constexpr int VALUES_PER_KEY = 5;
constexpr int KEYS_PER_PRODUCT = 200;

constexpr int CHANGED_EVERY = 100;

// Each size has a root of its own, so one registry holds both and each module scans just its part.
std::string root_of(int64_t values) { return "HKLM\\Software\\Size" + std::to_string(values); }

// The data of one value in CHANGED_EVERY, which each call makes longer or shorter by a byte.
class changes_t {
 public:
  // The pointers lead into the registry's own values, so no value may be added to it or removed
  // while this object is in use.
  explicit changes_t(std::vector<std::string*> data) : data_(std::move(data)) {}
  void make() {
    // The first call appends a byte and the second takes it away again. Sizes therefore do not
    // drift over many iterations, and pop_back never meets an empty string, although generate()
    // makes some values empty.
    grown_ = !grown_;
    for (std::string* data : data_) {
      grown_ ? data->push_back('c') : data->pop_back();
    }
  }

 private:
  std::vector<std::string*> data_;
  bool grown_ = false;
};

changes_t changes_of(memory_registry_t& registry, int values) {
  std::vector<std::string*> data;
  int count = 0;
  std::function<void(memory_key_t&)> walk = [&](memory_key_t& key) {
    for (auto& [name, value] : key.values) {
      // The count runs on from key to key, so values 0, 100, 200 and so on are taken: 10000 of
      // 1000000, the 1% that the report names.
      if (count++ % CHANGED_EVERY == 0) {
        data.push_back(&value);
      }
    }
    for (const auto& subkey : key.subkeys) {
      walk(*subkey);
    }
  };
  walk(registry.key(root_of(values)));
  return changes_t(std::move(data));
}

void generate(memory_registry_t& registry, int values) {
  // The fixed seed gives the same registry in every run of the program.
  std::mt19937 random(1);
  std::string product;
  for (int i = 0; i < values / VALUES_PER_KEY; ++i) {
    if (i % KEYS_PER_PRODUCT == 0) {
      product = root_of(values) + "\\Product" + std::to_string(random());
    }
    memory_key_t& key = registry.key(product + "\\Component" + std::to_string(random()));
    key.values.reserve(VALUES_PER_KEY);
    for (int n = 0; n < VALUES_PER_KEY; ++n) {
      // The last digit of the name is n, which keeps the five names of a key distinct: 537 with n
      // = 3 gives Setting5373. The data is 0 to 99 bytes long.
      key.values.emplace_back("Setting" + std::to_string(random() % 1000 * 10 + n),
                              std::string(random() % 100, 'd'));
    }
  }
}

// The fixture's clock stands still, so a scan is one slice, unless it is cut for the changes that
// wait.
void scan(test_host_t& host, ov_module_t* module, int64_t values) {
  // Without this, the closing line of an earlier scan would be taken for the end of this one.
  host.clear_log();
  host.call(module, (std::string(module->name) + "->start_scan()").c_str());
  host.run();
  // Each step moves the clock by a second, so that a slice which waits for its time can run. After
  // 1000 steps the loop gives up, and the check below reports the failure.
  for (int slice = 0; slice < 1000 && host.logged("Registry scan finished") == 0; ++slice) {
    host.advance(APR_USEC_PER_SEC);
    host.run();
  }
  // The blank after the number keeps 10000 from matching a longer number such as 100000.
  if (host.logged("Scanned registry values: " + std::to_string(values) + " ") != 1 ||
      host.logged("ERROR") != 0) {
    throw std::runtime_error("the scan failed: " + host.log().back());
  }
}

}  // namespace

int main(int argc, char** argv) {
  memory_registry_t registry;
  generate(registry, FEW);
  generate(registry, MANY);
  // Read when both registries are complete and no module exists yet, so that the peak at the end
  // can be set against it.
  const double registry_bytes = bench_resident_bytes();

  test_host_t host;
  ov_module_t* many = nullptr;
  for (const int values : {FEW, MANY}) {
    const std::string name = std::to_string(values);
    ov_module_t* module = host.configure(
        ov_hivewatch_module, "RegValue '" + root_of(values) + "\\*'\nRecursive TRUE", "r" + name);
    host.start(module);
    // The first scan, which meets every value as new, stays outside the timing; the case
    // registered below measures repeated scans only.
    scan(host, module, values);
    if (values == MANY) {
      many = module;
    }
    // The case runs later, in bench_run, when the loop's variables are gone, so module and values
    // are copied. The host outlives the run and is taken by reference.
    benchmark::RegisterBenchmark(("rescan/" + name).c_str(), [=, &host](benchmark::State& state) {
      for ([[maybe_unused]] auto iteration : state) {
        scan(host, module, values);
      }
    })->Unit(benchmark::kMillisecond);
  }

  // After the rescans without changes, which it would otherwise disturb.
  changes_t changes = changes_of(registry, MANY);
  benchmark::RegisterBenchmark("rescan_changed/1000000", [&, many](benchmark::State& state) {
    for ([[maybe_unused]] auto iteration : state) {
      changes.make();
      scan(host, many, MANY);
    }
  })->Unit(benchmark::kMillisecond);

  const auto seconds = bench_run(argc, argv);
  // Dividing by the number of values makes linear growth a ratio of 1. The limit of 3 lets a
  // hundred times the values take up to 300 times as long.
  const auto per_value = [&](int values) {
    return seconds.at("rescan/" + std::to_string(values)) / values;
  };
  bench_report_at_most("hivewatch: rescan time per value, 1,000,000 values over 10,000",
                       per_value(MANY) / per_value(FEW), 3);
  bench_report_at_most(
      "hivewatch: rescan time, 1,000,000 values of which 1% changed, over none changed",
      seconds.at("rescan_changed/1000000") / seconds.at("rescan/1000000"), 2);
  bench_report_at_most("hivewatch: peak MiB beyond the registry itself, 1,000,000 values",
                       (bench_peak_resident_bytes() - registry_bytes) / MIB, 150);
}
