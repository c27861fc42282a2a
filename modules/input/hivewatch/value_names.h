// The names of a key's values, as a reading found them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct registry_value_name_t {
  std::string name;
  uint32_t index = 0;  // in the key
};

// In the order of the names.
using registry_names_t = std::vector<registry_value_name_t>;
