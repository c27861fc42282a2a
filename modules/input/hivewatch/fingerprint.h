// The fingerprint of the settings that decide what is stored: a text of pieces "[KEY:value]".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/module.h"

using hivewatch_fingerprint_t = std::vector<std::string>;

void append_config_str(hivewatch_fingerprint_t& fingerprint, std::string_view key,
                       std::string_view value);

std::string hivewatch_fingerprint_text(const hivewatch_fingerprint_t& fingerprint);

// True when `text` is made of the same pieces, in any order.
bool hivewatch_fingerprint_matches(const hivewatch_fingerprint_t& fingerprint,
                                   std::string_view text);

// True when the fingerprint that the host keeps for the instance is this one. One that cannot be
// read, or is not whole, is logged and counts as another: the store then starts afresh, which suits
// any configuration.
bool hivewatch_fingerprint_kept(ov_module_t* module, const hivewatch_fingerprint_t& fingerprint);

// Keeps the fingerprint for the instance. A failure is logged: the next start then finds it
// changed.
void hivewatch_fingerprint_keep(ov_module_t* module, const std::string& text);
