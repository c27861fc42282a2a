// Text between UTF-8 and the UTF-16 of Windows' wide calls.
//
// A name from Windows may hold a surrogate without its partner. It becomes the three bytes that
// UTF-8 would give its number, so that every name has a text of its own and comes back whole.
#pragma once

#include <string>
#include <string_view>

std::string ov_utf8_of(std::u16string_view text);
// Bytes that are not UTF-8 each become U+FFFD.
std::u16string ov_utf16_of(std::string_view text);
