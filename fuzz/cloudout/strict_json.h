// A strict JSON parser that shares nothing with the code under test. It refuses more than 64
// levels, as the service does, and skips comments only when asked to.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

struct strict_json_t {
  std::string_view text;  // of the whole value
  // The elements of an array; the names and values of an object, in turns.
  std::vector<strict_json_t> items;
};

// Nothing unless `text` is exactly one value.
std::optional<strict_json_t> strict_json_parse(std::string_view text, int max_depth = 64,
                                               bool comments = false);
