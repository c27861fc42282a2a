#include "modules/extension/trapdec/mib/mib.h"
#include "modules/extension/trapdec/mib/state.h"

mib_state_t mib_state;

void init_mib_parser() {
  if (mib_tree_head() == nullptr) {
    create_root_nodes();
  }
}

// Files are not read yet: OIDs are named from the roots alone.
int32_t scan_mib_dir(const std::string& /*dir*/) { return 0; }

mib_tree_node_t* read_all_mibs() { return mib_tree_head(); }

void free_all_mibs() {
  mib_free_tree();
  mib_state = {};
}
