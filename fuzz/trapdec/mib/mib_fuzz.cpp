// The input is a directory of MIB files, with a form feed between each two. They are loaded, at
// once or directory by directory, every node is named and dumped, and the modules are unloaded,
// loaded again and freed.
#include "common/support/ascii.h"
#include "common/support/string.h"
#include "fuzz/fuzz.h"
#include "modules/extension/trapdec/mib/dump.h"
#include "modules/extension/trapdec/mib/loader.h"
#include "modules/extension/trapdec/mib/mib.h"
#include "modules/extension/trapdec/mib/oid_name.h"
#include "modules/extension/trapdec/mib/oid_value.h"
#include "modules/extension/trapdec/mib/search.h"

namespace {

constexpr int MAX_FILES = 4;

// A directory for each file, so that their order is not up to the file system. With
// `as_instances`, each directory is loaded as a trapdec instance of its own would load it, which
// builds the tree again when it brings modules.
void scan_files(const test_host_t& host, std::string_view input, bool as_instances) {
  for (int i = 0; i < MAX_FILES && !input.empty(); ++i) {
    const std::string_view text = ov_take_while(input, [](char c) { return c != '\f'; });
    ov_take_prefix(input, "\f");
    const std::filesystem::path file = host.write_file(std::to_string(i) + "/mib", text);
    FUZZ_REQUIRE(scan_mib_dir(file.parent_path().string()) >= 0);
    if (as_instances) {
      FUZZ_REQUIRE(read_all_mibs() == mib_tree_head());
    }
  }
}

using labels_by_oid_t = std::map<std::vector<uint32_t>, std::vector<std::string>>;

void check_branch(const mib_tree_node_t& node, std::vector<uint32_t> oid, labels_by_oid_t& labels) {
  oid.push_back(node.subid);
  labels[oid].push_back(node.label);
  FUZZ_REQUIRE(oid.size() <= MIB_MAX_TREE_DEPTH);
  FUZZ_REQUIRE(node.label.empty() || lookup_tree_node(node.label, node.module_id()) != nullptr);
  size_t count = 0;
  const mib_tree_node_t* previous = nullptr;
  for (const auto* child = node.first_child; child != nullptr; child = child->next_sibling) {
    FUZZ_REQUIRE(child->parent == &node && child->prev_sibling == previous);
    check_branch(*child, oid, labels);
    previous = child;
    ++count;
  }
  // Of the nodes of one arc only the oldest has children and knows which of them names the arc, and
  // a made-up label stands alone.
  size_t in_arcs = 0;
  for (const auto& [subid, nodes] : node.children) {
    FUZZ_REQUIRE(!nodes.empty());
    for (size_t i = 1; i < nodes.size(); ++i) {
      FUZZ_REQUIRE(nodes[i]->first_child == nullptr && !mib_is_anonymous(nodes[i]->label));
    }
    FUZZ_REQUIRE(nodes.size() == 1 || !mib_is_anonymous(nodes.front()->label));
    const mib_tree_node_t* arc_name = nodes.front()->arc_name;
    FUZZ_REQUIRE(std::any_of(nodes.begin(), nodes.end(),
                             [&](const auto& candidate) { return candidate.get() == arc_name; }));
    in_arcs += nodes.size();
  }
  FUZZ_REQUIRE(node.last_child == previous && in_arcs == count);
}

bool shows_made_up_label(std::string_view name) {
  for (size_t at = name.find("anonymous#"); at != std::string_view::npos;
       at = name.find("anonymous#", at + 1)) {
    if (at + 10 < name.size() && ov_is_digit(name[at + 10])) {
      return true;
    }
  }
  return false;
}

// An OID of the tree gets one of its labels, unless it is too long, ends like an instance, or has
// only a made-up label, which no name shows.
void check_name(const std::vector<uint32_t>& oid, const std::vector<std::string>& labels) {
  const ov_string_ptr name = ov_string_make();
  for (const uint32_t subid : oid) {
    ov_string_add(name.get(), '.' + std::to_string(subid));
  }
  const bool named = trapdec_oid_resolve(mib_tree_head(), name.get());
  FUZZ_REQUIRE(named == (oid.size() <= 32));
  const std::string_view text = ov_string_view(name.get());
  FUZZ_REQUIRE(!shows_made_up_label(text));
  const auto is_used = [&](const std::string& label) {
    return !mib_is_anonymous(label) && text.ends_with(label);
  };
  const bool has_real_label = !std::all_of(labels.begin(), labels.end(), mib_is_anonymous);
  FUZZ_REQUIRE(!named || oid.back() == 0 || !has_real_label ||
               std::any_of(labels.begin(), labels.end(), is_used));
}

void check_tree(std::FILE* out) {
  labels_by_oid_t labels_by_oid;
  for (const auto* root = mib_tree_head(); root != nullptr; root = root->next_sibling) {
    check_branch(*root, {}, labels_by_oid);
    dump_subtree(out, *root, 0);
    dump_oid_assignments(out, *root);
    print_tree_text(out, *root, 60);
  }
  for (const auto& [oid, labels] : labels_by_oid) {
    check_name(oid, labels);
  }
  search_best_node("e*t", nullptr, nullptr);
}

void unload_modules(int32_t step) {
  for (int32_t id = 0; const mib_module_t* module = find_module_by_id(id); id += step) {
    FUZZ_REQUIRE(unload_mib(module->name));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const test_host_t host;
  std::FILE* out = std::fopen(host.write_file("dump", "").c_str(), "wb");
  FUZZ_REQUIRE(out != nullptr);
  init_mib_parser();
  scan_files(host, fuzz_bytes(data, size), size % 3 == 0);
  read_all_mibs();
  check_tree(out);

  unload_modules(2);
  check_tree(out);
  read_all_mibs();
  if (size % 2 == 0) {
    unload_modules(1);
    for (const auto* root = mib_tree_head(); root != nullptr; root = root->next_sibling) {
      FUZZ_REQUIRE(root->first_child == nullptr);
    }
  }
  free_all_mibs();
  FUZZ_REQUIRE(mib_tree_head() == nullptr);
  std::fclose(out);
  return 0;
}
