// The trailer with which the store ends each file that it writes, so that a damaged file is known
// for what it is rather than read for records that no one stored.
//
// A file is its size, not counting the trailer, and its content; then the mark and the CRC-32C
// (Castagnoli) of all that comes before the CRC. A file without a trailer, as the store wrote them
// before, is exactly as long as its size says, and reads as it always did. Read as an item, the
// mark is the length of a key longer than any, so that a trailer is never taken for content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr char KVS_TRAILER_MARK[] = "C32C";
constexpr size_t KVS_TRAILER_SIZE = 8;

uint32_t kvs_crc32c(std::string_view bytes);

void kvs_append_trailer(std::string& file);

// Whether `file` ends in a trailer that fits the rest.
bool kvs_trailer_is_sound(std::string_view file);
