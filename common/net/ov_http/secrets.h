// Keeps credentials and cookies out of debug lines.
#pragma once

#include <string>
#include <string_view>

// `value`, or a placeholder when a header of that name holds a secret.
const char* ov_http_loggable_value(std::string_view name, const char* value);

// `bytes`, which need not be well-formed, without the values of such headers. Unless they are
// known to begin a message, their first line could be the rest of one and is left out too.
std::string ov_http_loggable_input(std::string_view bytes, bool begins_message);
