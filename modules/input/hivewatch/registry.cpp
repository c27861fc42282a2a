#include "modules/input/hivewatch/registry.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "common/support/utf16.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// In characters, with the NUL: names have up to 255 and 16383.
constexpr DWORD KEY_NAME_BUFFER_SIZE = 256;
constexpr DWORD VALUE_NAME_BUFFER_SIZE = 16384;

constexpr int MAX_READINGS = 5;
// More values than this may fill more buckets than the store keeps in memory.
constexpr DWORD MAX_UNSORTED_VALUES = 1000;

// Not failures: someone has removed what was there when the key was queried.
bool has_shrunk(LONG code) { return code == ERROR_NO_MORE_ITEMS || code == ERROR_KEY_DELETED; }

// Calls `read` with the key's `count` until the key was the same before and after. One that is only
// being rewritten all the time is taken as read: its indexes stay.
template <class Read>
void read_until_settled(registry_key_t& key, DWORD registry_info_t::*count, Read read) {
  for (int reading = 1; key.info.*count > 0; ++reading) {
    const registry_info_t before = key.info;
    read(before.*count);
    if (!registry_query(key) || key.info == before) {
      return;
    }
    if (reading == MAX_READINGS) {
      key.unsettled = key.unsettled || key.info.*count != before.*count;
      return;
    }
  }
}

// Names are read in UTF-16 and kept in UTF-8. Cut at a NUL, one would pass for that of another
// value or key.
void assign_name(std::string& name, const WCHAR* raw, DWORD length) {
  name = ov_utf8_of(std::u16string(raw, raw + length));
  for (size_t at = name.find('\0'); at != std::string::npos; at = name.find('\0', at)) {
    name.replace(at, 1, "%00");
  }
}

bool is_text(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Text data as the system's code page has it, which is how it has always been digested, but only
// when the code page has every character of it: two texts that the code page cannot tell apart
// would read the same, and a change from one to the other would never be reported. The wide call
// gives text in UTF-16.
std::optional<std::span<const uint8_t>> narrow_text(std::span<const uint8_t> data,
                                                    std::vector<uint8_t>& narrow) {
  std::vector<WCHAR> wide(data.size() / sizeof(WCHAR));
  for (size_t i = 0; i < wide.size(); ++i) {
    wide[i] = static_cast<WCHAR>(data[2 * i] | data[2 * i + 1] << 8);
  }
  if (wide.empty()) {
    return std::span<const uint8_t>();
  }
  const int length = static_cast<int>(wide.size());
  const int needed =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(std::max(needed, 0)));
  auto* bytes = reinterpret_cast<char*>(narrow.data());
  if (needed <= 0 || WideCharToMultiByte(CP_ACP, 0, wide.data(), length, bytes, needed, nullptr,
                                         nullptr) != needed) {
    return std::nullopt;
  }
  // Whatever the code page replaces, by a default character or by a near one, does not come back.
  std::vector<WCHAR> back(wide.size());
  if (MultiByteToWideChar(CP_ACP, 0, bytes, needed, back.data(), length) != length ||
      back != wide) {
    return std::nullopt;
  }
  return std::span<const uint8_t>(narrow);
}

registry_data_t compared_data(DWORD type, std::span<const uint8_t> data,
                              std::vector<uint8_t>& narrow) {
  std::optional<std::span<const uint8_t>> text;
  if (is_text(type) && data.size() % sizeof(WCHAR) == 0) {
    text = narrow_text(data, narrow);
  }
  return {.digested = text.value_or(data), .size = data.size()};
}

void add_subkey_names(HKEY key, DWORD count, std::vector<std::string>& names) {
  for (DWORD index = 0; index < count; ++index) {
    WCHAR name[KEY_NAME_BUFFER_SIZE];
    DWORD name_len = KEY_NAME_BUFFER_SIZE;
    FILETIME last_write;
    const LONG code =
        RegEnumKeyExW(key, index, name, &name_len, nullptr, nullptr, nullptr, &last_write);
    if (code != ERROR_SUCCESS) {
      if (!has_shrunk(code)) {
        REGISTRY_LOG_ERROR(code, "RegEnumKeyEx failed with error code %ld");
      }
      return;
    }
    assign_name(names.emplace_back(), name, name_len);
  }
}

// The data is the first `size` bytes of `buffer`.
LONG read_value(HKEY key, DWORD index, std::string& name, std::vector<uint8_t>& buffer, DWORD& size,
                DWORD& type) {
  for (;;) {
    WCHAR raw_name[VALUE_NAME_BUFFER_SIZE];
    DWORD name_len = VALUE_NAME_BUFFER_SIZE;
    type = 0;
    size = static_cast<DWORD>(buffer.size());
    const LONG code =
        RegEnumValueW(key, index, raw_name, &name_len, nullptr, &type, buffer.data(), &size);
    if (size <= buffer.size()) {
      assign_name(name, raw_name, code == ERROR_SUCCESS ? name_len : 0);
      return code;
    }
    buffer.resize(size);
  }
}

// Windows has values in the order of their creation. Taken like that, those of a very large key
// would have the store load and save a bucket for each.
std::vector<DWORD> value_order(HKEY key, DWORD count, std::vector<uint8_t>& buffer) {
  std::vector<DWORD> order(count);
  std::iota(order.begin(), order.end(), 0);
  if (count > MAX_UNSORTED_VALUES) {
    std::vector<std::string> names(count);
    for (const DWORD index : order) {
      DWORD size = 0;
      DWORD type = 0;
      read_value(key, index, names[index], buffer, size, type);
    }
    std::sort(order.begin(), order.end(), [&](DWORD a, DWORD b) { return names[a] < names[b]; });
  }
  return order;
}

}  // namespace

HKEY registry_hive(std::string_view path) {
  const std::pair<const char*, HKEY> hives[] = {
      {"HKLM\\", HKEY_LOCAL_MACHINE},  {"HKCR\\", HKEY_CLASSES_ROOT},
      {"HKCC\\", HKEY_CURRENT_CONFIG}, {"HKCU\\", HKEY_CURRENT_USER},
      {"HKU\\", HKEY_USERS},
  };
  for (const auto& [prefix, hive] : hives) {
    if (path.starts_with(prefix)) {
      return hive;
    }
  }
  return nullptr;
}

LONG registry_open(registry_key_t& key, HKEY parent, const char* name, REGSAM regsam) {
  HKEY handle = nullptr;
  const std::u16string utf16 = ov_utf16_of(name);
  const std::vector<WCHAR> wide(utf16.c_str(), utf16.c_str() + utf16.size() + 1);
  const LONG code = RegOpenKeyExW(parent, wide.data(), 0, regsam, &handle);
  key.handle.reset(code == ERROR_SUCCESS ? handle : nullptr);
  return code;
}

bool registry_query(registry_key_t& key) {
  registry_info_t info;
  FILETIME time{};
  const LONG code =
      RegQueryInfoKeyW(key.handle.get(), nullptr, nullptr, nullptr, &info.subkeys, nullptr, nullptr,
                       &info.values, nullptr, nullptr, nullptr, &time);
  if (code != ERROR_SUCCESS) {
    REGISTRY_LOG_ERROR(code, "RegQueryInfo failed with error code %ld");
    return false;
  }
  info.last_write = uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
  key.info = info;
  return true;
}

std::vector<std::string> registry_subkey_names(registry_key_t& key) {
  std::vector<std::string> names;
  read_until_settled(key, &registry_info_t::subkeys,
                     [&](DWORD count) { add_subkey_names(key.handle.get(), count, names); });
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void registry_read_values(registry_key_t& key, const std::string& keypath,
                          std::vector<uint8_t>& buffer, const registry_visitor_t& visit,
                          const std::function<void()>& restart) {
  std::string name;
  std::vector<uint8_t> narrow;
  read_until_settled(key, &registry_info_t::values, [&](DWORD count) {
    restart();
    for (const DWORD index : value_order(key.handle.get(), count, buffer)) {
      DWORD size = 0;
      DWORD type = 0;
      const LONG code = read_value(key.handle.get(), index, name, buffer, size, type);
      if (code == ERROR_SUCCESS) {
        visit(name, compared_data(type, {buffer.data(), size}, narrow));
      } else if (!has_shrunk(code)) {
        REGISTRY_LOG_ERROR(code, "RegEnumValue failed at '%s' with error code %ld",
                           keypath.c_str());
      }
    }
  });
}
