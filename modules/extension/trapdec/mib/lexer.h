// Cuts a MIB file into tokens.
#pragma once

#include "modules/extension/trapdec/mib/file.h"

// Sizes count a final NUL: a token keeps one character less.
constexpr size_t MIB_WORD_SIZE = 128;
constexpr size_t MIB_QUOTED_SIZE = 4096;

// Makes the next token the file's current one and gives its code; at the end of the file that is
// MIB_TOKEN_EOF, every time. A word that is too long is cut and reported; a quoted string or a
// constant is only cut. A constant such as 'FF'H arrives as a decimal number.
mib_token_t get_token(mib_file_t& file, size_t size = MIB_WORD_SIZE);

inline mib_token_t next_token(mib_file_t& file, size_t size) { return get_token(file, size); }

// The number with which the current token begins, or 0. A number that does not fit saturates; a
// negative one is unsigned modulo 2^32.
uint32_t mib_token_unsigned(const mib_file_t& file);
int32_t mib_token_signed(const mib_file_t& file);

// The current token as an arc: a number from 0 to 2^32-1. Anything else is reported as out of
// range, and gives nothing.
std::optional<uint32_t> mib_token_arc(const mib_file_t& file);
