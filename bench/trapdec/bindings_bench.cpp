// How the cost of one trap grows with its number of bindings, in each version of SNMP. The bindings
// are small and of several types, as in a bulk report.

#include <stdexcept>

#include "bench/bench.h"
#include "common/support/dlist.h"
#include "modules/extension/trapdec/trapdec.h"
#include "tests/fixture/test_host.h"
#include "tests/trapdec/messages.h"

namespace {

constexpr int FEW = 500;
constexpr int MANY = 5000;

// Ten octets each, so that 5,000 fit one datagram.
std::string make_bindings(int count) {
  std::string bindings;
  for (int i = 0; i < count; ++i) {
    // Both last arcs stay below 128 and so take one octet each: binding 4999 is named 1.3.50.99.
    // No name occurs twice. The three kinds of value, too, are equally long, with one octet of
    // content each.
    const std::string name = "1.3." + std::to_string(i / 100 + 1) + "." + std::to_string(i % 100);
    const std::string value = i % 3 == 0   ? ber(ASN_OCTET_STRING, "e")
                              : i % 3 == 1 ? from_hex("41 01 05")
                                           : ber_oid("0.0");
    bindings += binding(name, value);
  }
  return bindings;
}

}  // namespace

int main(int argc, char** argv) {
  test_host_t host;
  const ov_snmp_user_t user = make_user("alice", OV_SNMP_AUTH_SHA1, OV_SNMP_PRIV_AES);
  host.configure(ov_trapdec_module, user_section(user), "snmp");
  ov_module_t* input = host.plain_module(OV_MODULE_TYPE_INPUT);

  // The cases keep pointers to these texts until bench_run returns. A map does not move its
  // entries, and it is not changed after this loop.
  std::map<std::string, std::string> datagrams;
  for (const int count : {FEW, MANY}) {
    const std::string bindings = make_bindings(count);
    const std::string size = "/" + std::to_string(count);
    datagrams["v2c" + size] = trap_v2c(bindings);
    datagrams["v3" + size] = encode_v3({user, scoped_pdu(trap_v2_pdu(bindings)), "\x01"});
  }
  for (const auto& [name, datagram] : datagrams) {
    const ov_record_ptr record = host.read_datagram(input, "snmp", datagram);
    // Checked before anything is timed, since a datagram turned away early would look fast. The
    // bound is 500 fields for both sizes.
    if (!record || ov_dlist_size(record->fields) < FEW) {
      throw std::runtime_error(name + " is not decoded");
    }
    benchmark::RegisterBenchmark(name.c_str(), [&, datagram = &datagram](benchmark::State& state) {
      for (auto _ : state) {
        // The record is freed at the end of the statement, so its release is part of the measured
        // time.
        benchmark::DoNotOptimize(host.read_datagram(input, "snmp", *datagram));
      }
    });
  }

  const auto seconds = bench_run(argc, argv);
  // Ten times the bindings should cost at most about ten times as much, and the limit of 12 leaves
  // some room. Quadratic growth would come close to 100.
  for (const char* version : {"v2c", "v3"}) {
    const std::string v = version;
    bench_report_at_most(
        "trapdec: a trap of 5,000 bindings / one of 500, " + v + (v == "v3" ? " signed" : ""),
        seconds.at(v + "/5000") / seconds.at(v + "/500"), 12);
  }
}
