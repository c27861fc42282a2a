// How the time and the memory of a scan grow with the registry.

#include <random>

#include "bench/bench.h"
#include "modules/input/hivewatch/hivewatch.h"
#include "tests/fixture/test_host.h"
#include "tests/hivewatch/memory_registry.h"

namespace {

constexpr int FEW = 10000;
constexpr int MANY = 1000000;
constexpr int VALUES_PER_KEY = 5;
constexpr int KEYS_PER_PRODUCT = 200;

std::string root_of(int64_t values) { return "HKLM\\Software\\Size" + std::to_string(values); }

void generate(memory_registry_t& registry, int values) {
  std::mt19937 random(1);
  std::string product;
  for (int i = 0; i < values / VALUES_PER_KEY; ++i) {
    if (i % KEYS_PER_PRODUCT == 0) {
      product = root_of(values) + "\\Product" + std::to_string(random());
    }
    memory_key_t& key = registry.key(product + "\\Component" + std::to_string(random()));
    key.values.reserve(VALUES_PER_KEY);
    for (int n = 0; n < VALUES_PER_KEY; ++n) {
      key.values.emplace_back("Setting" + std::to_string(random() % 1000 * 10 + n),
                              std::string(random() % 100, 'd'));
    }
  }
}

// The fixture's clock stands still, so a scan is one slice.
void scan(test_host_t& host, ov_module_t* module, int64_t values) {
  host.clear_log();
  host.call(module, (std::string(module->name) + "->start_scan()").c_str());
  host.run();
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
  const double registry_bytes = bench_resident_bytes();

  test_host_t host;
  for (const int values : {FEW, MANY}) {
    const std::string name = std::to_string(values);
    ov_module_t* module = host.configure(
        ov_hivewatch_module, "RegValue '" + root_of(values) + "\\*'\nRecursive TRUE", "r" + name);
    host.start(module);
    scan(host, module, values);
    benchmark::RegisterBenchmark(("rescan/" + name).c_str(), [=, &host](benchmark::State& state) {
      for ([[maybe_unused]] auto iteration : state) {
        scan(host, module, values);
      }
    })->Unit(benchmark::kMillisecond);
  }

  const auto seconds = bench_run(argc, argv);
  const auto per_value = [&](int values) {
    return seconds.at("rescan/" + std::to_string(values)) / values;
  };
  bench_report_at_most("hivewatch: rescan time per value, 1,000,000 values over 10,000",
                       per_value(MANY) / per_value(FEW), 3);
  bench_report_at_most("hivewatch: peak MiB beyond the registry itself, 1,000,000 values",
                       (bench_peak_resident_bytes() - registry_bytes) / MIB, 150);
}
