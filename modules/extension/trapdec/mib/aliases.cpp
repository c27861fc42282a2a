/*
 * Leads modules and imports that still name an old MIB module to the module that replaced it. The
 * loader's requests load the replacement at once, and an import also gets the id of the module
 * where the chain of replacements ends. Imports that are still without an id can be settled later
 * by mib_resolve_late_imports, which loads nothing itself. Rows added at run time live in
 * mib_state and are searched before the built-in ones.
 */
#include "modules/extension/trapdec/mib/loader.h"
#include "modules/extension/trapdec/mib/state.h"

namespace {

// The order of rows matters, for the first match wins. Without a descriptor, RFC1213-MIB gives its
// first row, SNMPv2-SMI. Rows also chain: RFC1065-SMI leads to RFC1155-SMI and from there to
// SNMPv2-SMI.
const mib_module_alias_t BUILT_IN_ALIASES[] = {
    {"RFC1065-SMI", "RFC1155-SMI", {}, 0},
    {"RFC1066-MIB", "RFC1156-MIB", {}, 0},
    {"RFC1156-MIB", "RFC1158-MIB", {}, 0},
    {"RFC1158-MIB", "RFC1213-MIB", {}, 0},
    {"RFC1155-SMI", "SNMPv2-SMI", {}, 0},
    {"RFC1213-MIB", "SNMPv2-SMI", "mib-2", 0},
    {"RFC1213-MIB", "SNMPv2-MIB", "sys", 3},
    {"RFC1213-MIB", "IF-MIB", "if", 2},
    {"RFC1213-MIB", "IP-MIB", "ip", 2},
    {"RFC1213-MIB", "IP-MIB", "icmp", 4},
    {"RFC1213-MIB", "TCP-MIB", "tcp", 3},
    {"RFC1213-MIB", "UDP-MIB", "udp", 3},
    {"RFC1213-MIB", "SNMPv2-SMI", "transmission", 0},
    {"RFC1213-MIB", "SNMPv2-MIB", "snmp", 4},
    // The conventions of the old modules went to SNMPv2-TC.
    {"RFC1213-MIB", "SNMPv2-TC", "DisplayString", 0},
    {"RFC1213-MIB", "SNMPv2-TC", "PhysAddress", 0},
    {"RFC1231-MIB", "TOKENRING-MIB", {}, 0},
    {"RFC1271-MIB", "RMON-MIB", {}, 0},
    {"RFC1286-MIB", "SOURCE-ROUTING-MIB", "dot1dSr", 7},
    {"RFC1286-MIB", "SNMPv2-TC", "MacAddress", 0},
    {"RFC1286-MIB", "BRIDGE-MIB", {}, 0},
    {"RFC1315-MIB", "FRAME-RELAY-DTE-MIB", {}, 0},
    {"RFC1316-MIB", "CHARACTER-MIB", {}, 0},
    {"RFC1406-MIB", "DS1-MIB", {}, 0},
    {"RFC-1213", "RFC1213-MIB", {}, 0},
};

// A positive tag length compares only that many characters, so "sys" with 3 covers sysDescr. With
// 0 the whole descriptor must equal the tag, so "mib-2" covers nothing but mib-2. A row without a
// tag covers every descriptor.
bool covers(const mib_module_alias_t& alias, const std::string& descriptor) {
  const size_t length = alias.tag_length > 0 ? static_cast<size_t>(alias.tag_length) : SIZE_MAX;
  return !alias.tag || descriptor.compare(0, length, *alias.tag, 0, length) == 0;
}

// Without a descriptor, any row of the module will do.
const mib_module_alias_t* find_alias(const std::string& name, const std::string* descriptor) {
  const auto search = [&](const auto& rows) -> const mib_module_alias_t* {
    for (const mib_module_alias_t& row : rows) {
      if (row.old_name == name && (descriptor == nullptr || covers(row, *descriptor))) {
        return &row;
      }
    }
    return nullptr;
  };
  // An added row that matches hides the built-in rows, even one with a closer tag.
  const mib_module_alias_t* added = search(mib_state.aliases);
  return added != nullptr ? added : search(BUILT_IN_ALIASES);
}

// More than any chain of real replacements; added rows may form a cycle.
constexpr int MAX_ALIAS_HOPS = 100;

// The module that a chain of replacements ends in, as load_mib_module follows it.
int32_t loaded_replacement(std::string name) {
  for (int hops = 0; hops < MAX_ALIAS_HOPS; ++hops) {
    // A loaded module ends the chain even if it has a replacement of its own; one that is known
    // but not loaded is passed over.
    if (const mib_module_t* module = mib_find_module(name); module != nullptr && module->loaded) {
      return module->id;
    }
    const mib_module_alias_t* alias = find_alias(name, nullptr);
    if (alias == nullptr) {
      break;
    }
    name = alias->new_name;
  }
  return MIB_NO_MODULE;
}

}  // namespace

// True means that a replacement is listed, not that it could be loaded.
bool load_module_alias(const std::string& name) {
  const mib_module_alias_t* alias = find_alias(name, nullptr);
  if (alias != nullptr) {
    load_mib_module(alias->new_name);
  }
  return alias != nullptr;
}

// The descriptor is then taken from the module that has replaced the old one, and from no other.
bool load_import_alias(const std::string& module_name, mib_import_t& imported) {
  // The row for the descriptor comes first, then any row of the module. With the built-in rows
  // alone, ifIndex from RFC1213-MIB leads to IF-MIB, while atIndex matches no tag and falls back
  // to SNMPv2-SMI.
  const mib_module_alias_t* alias = find_alias(module_name, &imported.label);
  if (alias == nullptr) {
    alias = find_alias(module_name, nullptr);
  }
  if (alias == nullptr) {
    return false;
  }
  // Loading must come before the search, which finds only loaded modules. If none in the chain is
  // loaded, the import keeps MIB_NO_MODULE and the result is still true.
  load_mib_module(alias->new_name);
  imported.module_id = loaded_replacement(alias->new_name);
  return true;
}

void mib_resolve_late_imports() {
  for (mib_module_t& module : mib_state.modules) {
    for (mib_import_t& imported : module.imports) {
      // Imports already settled keep their module, so the pass can be repeated after more modules
      // are loaded.
      if (imported.module_id != MIB_NO_MODULE || imported.from.empty()) {
        continue;
      }
      const mib_module_t* source = mib_find_module(imported.from);
      const mib_module_alias_t* alias =
          source == nullptr ? find_alias(imported.from, &imported.label) : nullptr;
      if (source != nullptr && source->loaded) {
        imported.module_id = source->id;
      } else if (alias != nullptr || (alias = find_alias(imported.from, nullptr)) != nullptr) {
        imported.module_id = loaded_replacement(alias->new_name);
      }
    }
  }
}

const mib_module_alias_t& add_module_alias(std::string old_name, std::string new_name,
                                           std::optional<std::string> tag, int32_t tag_length) {
  // The newest row goes to the front and so wins over earlier ones for the same module and
  // descriptor.
  mib_state.aliases.push_front(
      {std::move(old_name), std::move(new_name), std::move(tag), tag_length});
  return mib_state.aliases.front();
}
