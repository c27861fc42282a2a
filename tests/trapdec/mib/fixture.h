// MIB files in a scratch directory, and the tree that they give.
#pragma once

#include <gmock/gmock.h>

#include "common/support/string.h"
#include "modules/extension/trapdec/mib/mib.h"
#include "modules/extension/trapdec/mib/oid_name.h"
#include "modules/extension/trapdec/mib/registry.h"
#include "modules/extension/trapdec/mib/search.h"
#include "tests/fixture/test_host.h"

class mib_fixture_t : public testing::Test {
 protected:
  mib_fixture_t() { init_mib_parser(); }
  ~mib_fixture_t() override { free_all_mibs(); }

  void reset() {
    free_all_mibs();
    init_mib_parser();
    host.clear_log();
  }

  // Registers a module whose `body` begins in line 2. The one that is added last is loaded first.
  void add(const std::string& module, const std::string& body) {
    const std::string text = module + " DEFINITIONS ::= BEGIN\n" + body + "\nEND\n";
    register_mib_module(module, host.write_file(module + ".mib", text));
  }

  void load(const std::string& module, const std::string& body) {
    add(module, body);
    read_all_mibs();
  }

  // Registers a file of tests/trapdec/mib/modules, as a scan would.
  static void add_sample(const std::string& module, const std::string& file) {
    register_mib_module(module, "tests/trapdec/mib/modules/" + file);
  }

  void load_pump() {
    add_sample("SNMPv2-SMI", "base.mib");
    add_sample("PUMP-MIB", "pump.mib");
    read_all_mibs();
  }

  // The OID's name, or its text after a "?" when it gets none.
  static std::string name(std::string_view oid) {
    const ov_string_ptr text = ov_string_make(oid);
    const bool named = trapdec_oid_resolve(mib_tree_head(), text.get());
    return (named ? "" : "?") + std::string(ov_string_view(text.get()));
  }

  static const mib_tree_node_t& node(const std::string& label) {
    const mib_tree_node_t* found = find_node_by_label(label);
    return found != nullptr ? *found : throw std::runtime_error("no node " + label);
  }

  // The lines logged since the last call, without the scratch directory in their paths.
  std::vector<std::string> take_log() {
    std::vector<std::string> lines = host.log();
    host.clear_log();
    const std::string dir = host.directory().string();
    for (std::string& line : lines) {
      for (size_t at = line.find(dir); at != std::string::npos; at = line.find(dir)) {
        line.erase(at, dir.size() + 1);
      }
    }
    return lines;
  }

  test_host_t host;
};

inline std::string repeated(std::string_view text, size_t count) {
  std::string result;
  for (size_t i = 0; i < count; ++i) {
    result += text;
  }
  return result;
}
