// What the trapdec reader costs for a trap of 10 bindings, with MIBs loaded.

#include <cstdio>
#include <stdexcept>

#include "bench/bench.h"
#include "common/support/dlist.h"
#include "common/support/string.h"
#include "modules/extension/trapdec/trapdec.h"
#include "tests/fixture/test_host.h"
#include "tests/trapdec/messages.h"

namespace {

constexpr int BINDINGS = 10;
constexpr int MODULES = 50;
constexpr int OBJECTS_PER_MODULE = 100;
constexpr int WARM_UP_DATAGRAMS = 10'000;
constexpr int SOAK_DATAGRAMS = 1'000'000;

void require(bool condition, const char* what) {
  if (!condition) {
    throw std::runtime_error(what);
  }
}

// Module m has the objects 1.3.6.1.4.1.m.1 to 1.3.6.1.4.1.m.100.
std::string write_mibs(const test_host_t& host) {
  host.write_file("mibs/root.txt",
                  "ROOT-MIB DEFINITIONS ::= BEGIN\nenterprises OBJECT IDENTIFIER ::= "
                  "{ iso org(3) dod(6) internet(1) private(4) 1 }\nEND\n");
  // The loops write 50 modules of 100 objects, so 5,000 object names are loaded besides the root
  // and the 50 vendor nodes. Every module imports `enterprises`, which root.txt alone defines.
  for (int module = 1; module <= MODULES; ++module) {
    const std::string m = std::to_string(module);
    std::string text = "VENDOR" + m + "-MIB DEFINITIONS ::= BEGIN\n" +
                       "IMPORTS enterprises FROM ROOT-MIB;\n" + "vendor" + m +
                       " OBJECT IDENTIFIER ::= { enterprises " + m + " }\n";
    for (int object = 1; object <= OBJECTS_PER_MODULE; ++object) {
      const std::string o = std::to_string(object);
      text +=
          "vendor" + m + "Object" + o + " OBJECT IDENTIFIER ::= { vendor" + m + " " + o + " }\n";
    }
    host.write_file("mibs/" + m + ".txt", text + "END\n");
  }
  return "mibdir " + (host.directory() / "mibs").string() + "\n";
}

std::string make_bindings() {
  const std::string values[BINDINGS] = {
      from_hex("43 03 12d687"),
      ber_oid("1.3.6.1.4.1.25.50"),
      ber_integer(7),
      ber_integer(-40),
      ber(ASN_OCTET_STRING, "uplink 0/7"),
      ber(ASN_OCTET_STRING, "the link to the second floor went down"),
      from_hex("40 04 c0000207"),
      from_hex("41 04 12345678"),
      from_hex("42 04 3b9aca00"),
      ber_integer(2)};
  std::string bindings;
  for (int i = 0; i < BINDINGS; ++i) {
    // Binding i lies under object 5 + 10 * i of module 25, with instance 7. The first is
    // 1.3.6.1.4.1.25.5.7 and the last, i = 9, is 1.3.6.1.4.1.25.95.7 with the value 2, which
    // `main` looks up by name. Changing the step or the last value means changing that check too.
    bindings += binding("1.3.6.1.4.1.25." + std::to_string(5 + 10 * i) + ".7", values[i]);
  }
  return bindings;
}

// The same record, from its finished names and values.
ov_record_ptr build_like(const ov_record_t& model) {
  ov_record_ptr record(ov_record_new());
  for (const ov_field_t* field : model.fields) {
    ov_value_t* value = ov_value_new(field->value->type);
    *value = *field->value;
    // The assignment above copies a string value's pointer, not its text. Without the clone, the
    // new record and the model would refer to one string.
    if (value->type == OV_VALUE_TYPE_STRING) {
      value->string = ov_string_clone(value->string);
    }
    ov_record_set_field_value(record.get(), field->key, value);
  }
  // The raw event is made last, when all the fields are in place; `main` compares it with the
  // model's.
  ov_record_set_raw_event(record.get());
  return record;
}

double pysnmp_seconds(const std::string& path) {
  const std::string command = PYSNMP_DECODE " '" + path + "' " + std::to_string(BINDINGS);
  FILE* child = popen(command.c_str(), "r");
  double seconds = 0;
  // The order matters: a child must have started before its output is read, and `pclose` then
  // waits for it and gives its exit status. A child that prints a number but exits with an error
  // still fails the check.
  require(child != nullptr && std::fscanf(child, "%lf", &seconds) == 1 && pclose(child) == 0,
          "pysnmp could not be measured");
  std::fprintf(stderr, "pysnmp %.0f ns\n", seconds * 1e9);
  return seconds;
}

// Sound traps in turn with ones that have an octet changed.
void read_mixture(test_host_t& host, ov_module_t* input, const std::vector<std::string>& traps,
                  size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const size_t round = i / traps.size();
    std::string datagram = traps[i % traps.size()];
    // Even rounds send every trap as it is, odd rounds send each with one octet changed. With four
    // traps, i = 5 gives round 1 and the second trap, whose octet 0 is XORed with 2; round 3
    // changes octet 1 with 4. The mask runs from 1 to 255 and is never 0, so a change is certain.
    // `datagram` is a copy, so damage does not add up.
    if (round % 2 == 1) {
      datagram[round / 2 % datagram.size()] ^= static_cast<char>(1 + round % 255);
    }
    host.read_datagram(input, "snmp", datagram);
    // Emptied after every datagram, so that messages about damaged ones cannot pile up and count
    // as growth.
    host.clear_log();
  }
}

}  // namespace

int main(int argc, char** argv) {
  test_host_t host;
  const ov_snmp_user_t user = make_user("alice", OV_SNMP_AUTH_SHA1, OV_SNMP_PRIV_AES);
  host.configure(ov_trapdec_module, write_mibs(host) + user_section(user), "snmp");
  ov_module_t* input = host.plain_module(OV_MODULE_TYPE_INPUT);

  const std::string bindings = make_bindings();
  const std::string v2c = trap_v2c(bindings);
  const std::string v3 = encode_v3({user, scoped_pdu(trap_v2_pdu(bindings))});
  for (const auto& [name, datagram] : {std::pair{"v2c", &v2c}, std::pair{"sha1_aes", &v3}}) {
    const ov_record_ptr record = host.read_datagram(input, "snmp", *datagram);
    // Checked before timing: a reader that rejected the trap early, or left its names unresolved,
    // would otherwise look fast.
    require(record && record_text(*record, "VENDOR25-MIB::vendor25Object95.7") == "2",
            "the trap is not decoded and named");
    // The benchmark runs later, in `bench_run`, when the loop's variables are gone. So the pointer
    // is captured by value, while the strings it points to live until `main` returns.
    benchmark::RegisterBenchmark(name, [&, datagram = datagram](benchmark::State& state) {
      for (auto _ : state) {
        benchmark::DoNotOptimize(host.read_datagram(input, "snmp", *datagram));
      }
    });
  }
  const ov_record_ptr model = host.read_datagram(input, "snmp", v2c);
  // The baseline is a fair divisor only if it builds the same record, so both raw events must
  // match.
  require(ov_string_view(build_like(*model)->raw_event) == ov_string_view(model->raw_event),
          "the host alone builds another record");
  benchmark::RegisterBenchmark("host_alone", [&](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(build_like(*model));
    }
  });

  const auto seconds = bench_run(argc, argv);
  // The limits apply to ratios of times taken on one machine, so its speed largely cancels out.
  // The keys must match the names registered above.
  bench_report_at_most("trapdec: SNMPv2c / building its record through the host alone",
                       seconds.at("v2c") / seconds.at("host_alone"), 3);
  bench_report_at_least("trapdec: pysnmp's decoding / SNMPv2c",
                        pysnmp_seconds(host.write_file("trap", v2c)) / seconds.at("v2c"), 50);
  bench_report_at_most("trapdec: SNMPv3 with SHA-1 and AES / SNMPv2c",
                       seconds.at("sha1_aes") / seconds.at("v2c"), 3);

  const std::vector<std::string> traps = {
      trap_v1(bindings), v2c, v3, encode_v3({user, scoped_pdu(trap_v2_pdu(bindings)), "\x04"})};
  // Memory that is taken once and then reused should be in place before the first measurement,
  // leaving only lasting growth to the soak.
  read_mixture(host, input, traps, WARM_UP_DATAGRAMS);
  const double before = bench_resident_bytes();
  read_mixture(host, input, traps, SOAK_DATAGRAMS);
  bench_report_at_most("trapdec: MiB of growth over a million datagrams, half of them damaged",
                       (bench_resident_bytes() - before) / MIB, 0.5);
}
