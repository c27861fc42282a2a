// Text between UTF-8 and the UTF-16 of Windows' wide calls.
//
// A name from Windows may hold a surrogate without its partner. It becomes the three bytes that
// UTF-8 would give its number, so that every name has a text of its own and comes back whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string ov_utf8_of(std::u16string_view text);
// Takes back what ov_utf8_of gives. Any other byte that is not UTF-8 becomes U+FFFD.
std::u16string ov_utf16_of(std::string_view text);

// Names made of bytes, such as file names, which need not be UTF-8. Each byte that is not part of
// well-formed UTF-8 becomes a lone surrogate of its own, U+DC80 to U+DCFF, so that distinct names
// stay distinct, and ov_bytes_of gives the bytes back. Encoded surrogates are not well-formed:
// their bytes are taken one by one.
std::u16string ov_utf16_of_bytes(std::string_view bytes);
// Nothing for a surrogate that ov_utf16_of_bytes never gives: no name has it.
std::optional<std::string> ov_bytes_of(std::u16string_view text);
