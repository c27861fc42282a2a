// How loading scales with the number of modules, what the tree weighs, and what naming costs, also
// below an arc of many names.
#include <cstdlib>
#include <stdexcept>

#include "bench/bench.h"
#include "common/support/string.h"
#include "modules/extension/trapdec/mib/mib.h"
#include "modules/extension/trapdec/mib/oid_name.h"
#include "tests/fixture/test_host.h"

namespace {

constexpr int OBJECTS_PER_MODULE = 100;
constexpr int SHARED_LABELS = 50000;
constexpr int BINDINGS = 40;  // of a trap

// Places enterprises at 1.3.6.1.4.1, the prefix of every OID that the cases look up, and defines
// the Text type that the vendor modules import.
constexpr const char* BASE_MODULE =
    "BASE-MIB DEFINITIONS ::= BEGIN Text ::= OCTET STRING (SIZE (0..255))\n"
    "enterprises OBJECT IDENTIFIER ::= { iso 3 6 1 4 1 } END\n";

// It only grows, so a reader takes it before and after a step and uses the difference.
size_t allocations = 0;

}  // namespace

// Counts the allocations of the whole process, the host's included.
extern "C" {
// The allocator's own entry points in glibc. The functions below must call these, since a call of
// malloc from within malloc would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);

// Being exported from the program, this definition also serves the shared libraries, and operator
// new arrives here through malloc. There is no need to replace free, because the memory still
// comes from glibc.
OV_EXPORT void* malloc(size_t size) {
  ++allocations;
  return __libc_malloc(size);
}

OV_EXPORT void* calloc(size_t count, size_t size) {
  ++allocations;
  return __libc_calloc(count, size);
}

// Counts as one allocation even when the block is resized in place.
OV_EXPORT void* realloc(void* memory, size_t size) {
  ++allocations;
  return __libc_realloc(memory, size);
}
}

namespace {

// Every module is an enterprise of its own, which makes the widest sibling list there can be.
std::string vendor_module(int number) {
  const std::string id = std::to_string(number);
  const std::string vendor = "vendor" + id;
  std::string text = "VENDOR" + id + "-MIB DEFINITIONS ::= BEGIN\n" +
                     "IMPORTS OBJECT-TYPE, enterprises, Text FROM BASE-MIB;\n" +
                     "State ::= INTEGER { up(1), down(2), testing(3) }\n" + vendor +
                     " OBJECT IDENTIFIER ::= { enterprises " + id + " }\n";
  // Objects take the four kinds of syntax in turn, starting from the second: object 1 is a State
  // and object 4 a Text. Two of the kinds carry lists of named numbers, which the tree has to hold
  // as well.
  const char* syntaxes[] = {"Text", "State", "Integer32 (0..65535)", "INTEGER { on(1), off(2) }"};
  for (int object = 1; object <= OBJECTS_PER_MODULE; ++object) {
    const std::string arc = std::to_string(object);
    text += vendor + "SensorReading" + arc + " OBJECT-TYPE\n    SYNTAX " + syntaxes[object % 4] +
            "\n    MAX-ACCESS read-only\n    STATUS current\n" +
            "    DESCRIPTION \"What one of the sensors of this device read last.\"\n    ::= { " +
            vendor + ' ' + arc + " }\n";
  }
  return text + "END\n";
}

// Each count gets a directory of its own, with the base module beside the vendors, so that loading
// one set does not read the other.
std::string write_modules(const test_host_t& host, int count) {
  const std::string dir = std::to_string(count);
  host.write_file(dir + "/base", BASE_MODULE);
  for (int number = 1; number <= count; ++number) {
    host.write_file(dir + "/vendor" + std::to_string(number), vendor_module(number));
  }
  return (host.directory() / dir).string();
}

// The parser must be initialised before it is given a directory, and the directory before the
// modules are read. The tree belongs to the parser: the caller ends with free_all_mibs(), after
// which the pointer must not be used.
const mib_tree_node_t* load(const std::string& dir) {
  init_mib_parser();
  scan_mib_dir(dir);
  return read_all_mibs();
}

// The OID is replaced by its name in the same string, so it has to be assigned afresh each time.
// Every sample ends in .50.0, which must come out as the vendor's object Reading50 with the
// instance .0 left in place.
void name_next(const mib_tree_node_t* tree, const std::vector<std::string>& oids, size_t turn,
               ov_string_t* text) {
  ov_string_assign(text, oids[turn % oids.size()]);
  if (!trapdec_oid_resolve(tree, text) || !ov_string_view(text).ends_with("Reading50.0")) {
    throw std::runtime_error("an OID was named wrongly");
  }
}

std::vector<std::string> sample_oids(int modules) {
  std::vector<std::string> oids;
  for (int i = 1; i <= 10; ++i) {
    // Spreads ten samples over the whole list of vendors: 10, 20 to 100 for 100 modules, and 100,
    // 200 to 1000 for 1000. With fewer than ten modules the first would be vendor 0, which does
    // not exist.
    oids.push_back("1.3.6.1.4.1." + std::to_string(i * modules / 10) + ".50.0");
  }
  return oids;
}

void register_cases(const std::string& dir, int modules) {
  const std::string count = std::to_string(modules);
  // The directory is copied into the case, which runs after this function has returned. Freeing is
  // timed together with loading, and leaves the next iteration to start from nothing.
  benchmark::RegisterBenchmark(("load/" + count).c_str(), [dir](benchmark::State& state) {
    for ([[maybe_unused]] auto iteration : state) {
      load(dir);
      free_all_mibs();
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("name/" + count).c_str(), [dir, modules](benchmark::State& state) {
    const mib_tree_node_t* tree = load(dir);
    const std::vector<std::string> oids = sample_oids(modules);
    const ov_string_ptr text = ov_string_make();
    size_t turn = 0;
    for ([[maybe_unused]] auto iteration : state) {
      name_next(tree, oids, turn++, text.get());
    }
    // The fixed number of iterations below spares the library its search for a suitable one, in
    // which each attempt would load all the modules again.
    free_all_mibs();
  })->Iterations(1000000);
}

// The arc enterprises.9 has 50,000 names, and enterprises.10 one; both have the same children.
std::string write_shared_arc(const test_host_t& host) {
  std::string text = "SHARED-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM BASE-MIB;\n";
  for (int label = 0; label < SHARED_LABELS; ++label) {
    text += "shared" + std::to_string(label) + " OBJECT IDENTIFIER ::= { enterprises 9 }\n";
  }
  text += "single OBJECT IDENTIFIER ::= { enterprises 10 }\n";
  for (int arc = 1; arc <= BINDINGS; ++arc) {
    const std::string id = std::to_string(arc);
    // The parent is given by its first label, yet the leaf belongs to the arc that all 50000
    // labels share.
    text += "sharedLeaf" + id + " OBJECT IDENTIFIER ::= { shared0 " + id + " }\n";
    text += "singleLeaf" + id + " OBJECT IDENTIFIER ::= { single " + id + " }\n";
  }
  host.write_file("shared/base", BASE_MODULE);
  host.write_file("shared/shared", text + "END\n");
  return (host.directory() / "shared").string();
}

// Names the bindings of a trap below the arc.
void register_trap_below(const std::string& dir, const char* case_name, int arc,
                         const std::string& leaf) {
  benchmark::RegisterBenchmark(case_name, [=](benchmark::State& state) {
    const mib_tree_node_t* tree = load(dir);
    std::vector<std::string> oids;
    std::vector<std::string> names;
    // The expected names are made before the timing starts: for arc 9, binding 7 is
    // 1.3.6.1.4.1.9.7.0 and must become SHARED-MIB::sharedLeaf7.0.
    for (int binding = 1; binding <= BINDINGS; ++binding) {
      const std::string id = std::to_string(binding);
      oids.push_back("1.3.6.1.4.1." + std::to_string(arc) + '.' + id + ".0");
      names.push_back("SHARED-MIB::" + leaf + id + ".0");
    }
    const ov_string_ptr text = ov_string_make();
    for ([[maybe_unused]] auto iteration : state) {
      for (size_t binding = 0; binding < oids.size(); ++binding) {
        ov_string_assign(text.get(), oids[binding]);
        if (!trapdec_oid_resolve(tree, text.get()) ||
            ov_string_view(text.get()) != names[binding]) {
          state.SkipWithError("an OID was named wrongly");
        }
      }
    }
    free_all_mibs();
  });
}

// Measures the weight of a loaded tree, then uses that tree to see whether naming allocates.
void report_memory(const std::string& dir, int modules) {
  const double before = bench_heap_bytes();
  const size_t allocations_before_load = allocations;
  const mib_tree_node_t* tree = load(dir);
  // If the replaced functions were not in effect the counter would stand still, and the target of
  // no allocations below would be met without proving anything.
  if (allocations == allocations_before_load) {
    throw std::runtime_error("allocations are not being counted");
  }
  // The limit of 1 KiB for each of 100000 objects comes to about 98 MiB. The vendor nodes and the
  // types are shared out among the objects.
  bench_report_at_most("MIB tree of 1,000 modules: KiB of heap for each object",
                       (bench_heap_bytes() - before) / 1024 / modules / OBJECTS_PER_MODULE, 1);

  const std::vector<std::string> oids = sample_oids(modules);
  // Room for 128 bytes is made before the counter is read, and so are the samples, so that only
  // the naming itself can add to it.
  const ov_string_ptr text(ov_string_new_size(128));
  const size_t allocations_before = allocations;
  for (size_t turn = 0; turn < 1000; ++turn) {
    name_next(tree, oids, turn, text.get());
  }
  // Taken before the report is printed, because making its text allocates too.
  const auto made = static_cast<double>(allocations - allocations_before);
  bench_report_at_most("naming 1,000 OIDs into a string that has room: heap allocations", made, 0);
  free_all_mibs();
}

}  // namespace

int main(int argc, char** argv) {
  const test_host_t host;
  const std::string few = write_modules(host, 100);
  const std::string many = write_modules(host, 1000);
  register_cases(few, 100);
  register_cases(many, 1000);
  const std::string shared = write_shared_arc(host);
  register_trap_below(shared, "trap below an arc of 50,000 labels", 9, "sharedLeaf");
  register_trap_below(shared, "trap below an arc of 1 label", 10, "singleLeaf");
  const auto seconds = bench_run(argc, argv);
  // The shared arc is one module's, which is warned of for each further label that it gives it.
  for (const std::string& line : host.log()) {
    if (line.find("SHARED-MIB gives one OID two labels, shared0 at line 3 and ") ==
        std::string::npos) {
      throw std::runtime_error(line);
    }
  }
  // Ten times the modules should take about ten times as long. The limit of 15 leaves room for
  // slower memory, but not for a search through all vendors at each insertion.
  bench_report_at_most("loading and freeing 1,000 MIB modules / 100 modules",
                       seconds.at("load/1000") / seconds.at("load/100"), 15);
  bench_report_at_most(
      "naming a trap's OIDs below an arc of 50,000 labels / of 1 label",
      seconds.at("trap below an arc of 50,000 labels") / seconds.at("trap below an arc of 1 label"),
      2);
  report_memory(many, 1000);
}
