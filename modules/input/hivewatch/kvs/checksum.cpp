#include "modules/input/hivewatch/kvs/checksum.h"

#include <array>

#include "modules/input/hivewatch/kvs/bytes.h"

namespace {

constexpr uint32_t POLYNOMIAL = 0x82F63B78;  // reflected

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < table.size(); ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ ((crc & 1) != 0 ? POLYNOMIAL : 0);
    }
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> TABLE = make_table();

uint32_t number_at(std::string_view bytes) {
  kvs_reader_t reader = {.rest = bytes};
  return kvs_take_number<uint32_t>(reader);
}

}  // namespace

uint32_t kvs_crc32c(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (const char byte : bytes) {
    crc = (crc >> 8) ^ TABLE[(crc ^ static_cast<unsigned char>(byte)) & 0xFF];
  }
  return ~crc;
}

void kvs_append_trailer(std::string& file) {
  file += std::string_view(KVS_TRAILER_MARK, 4);
  kvs_append_number(file, kvs_crc32c(file));
}

bool kvs_trailer_is_sound(std::string_view file) {
  if (file.size() < KVS_TRAILER_SIZE) {
    return false;
  }
  const std::string_view covered = file.substr(0, file.size() - 4);
  return covered.ends_with(std::string_view(KVS_TRAILER_MARK, 4)) &&
         number_at(file.substr(covered.size())) == kvs_crc32c(covered);
}
