// The fingerprint of the settings that decide what is stored: a text of pieces "[KEY:value]".
#pragma once

#include <string>
#include <string_view>
#include <vector>

using hivewatch_fingerprint_t = std::vector<std::string>;

void append_config_str(hivewatch_fingerprint_t& fingerprint, std::string_view key,
                       std::string_view value);

std::string hivewatch_fingerprint_text(const hivewatch_fingerprint_t& fingerprint);

// True when `text` is made of the same pieces, in any order.
bool hivewatch_fingerprint_matches(const hivewatch_fingerprint_t& fingerprint,
                                   std::string_view text);
