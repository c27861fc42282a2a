#include "modules/input/hivewatch/registry.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/support/utf16.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// In characters, with the NUL: names have up to 255 and 16383.
constexpr DWORD KEY_NAME_BUFFER_SIZE = 256;
constexpr DWORD VALUE_NAME_BUFFER_SIZE = 16384;

constexpr int MAX_READINGS = 5;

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

LONG read_value_name(HKEY key, DWORD index, std::string& name) {
  WCHAR raw_name[VALUE_NAME_BUFFER_SIZE];
  DWORD name_len = VALUE_NAME_BUFFER_SIZE;
  const LONG code =
      RegEnumValueW(key, index, raw_name, &name_len, nullptr, nullptr, nullptr, nullptr);
  assign_name(name, raw_name, code == ERROR_SUCCESS ? name_len : 0);
  return code;
}

// The names of the values with their indexes, in the order of the names, from a reading in which
// the key held still. Windows has values in the order of their creation; taken like that, those of
// a very large key would have the store load and save a bucket for each. And in that order a
// reading can stop at any value and go on after it later, whatever has changed meanwhile.
registry_names_t value_names(registry_key_t& key, const std::string& keypath) {
  registry_names_t names;
  read_until_settled(key, &registry_info_t::values, [&](DWORD count) {
    names.clear();
    for (DWORD index = 0; index < count; ++index) {
      std::string name;
      const LONG code = read_value_name(key.handle.get(), index, name);
      if (code == ERROR_SUCCESS) {
        names.push_back({.name = std::move(name), .index = index});
      } else if (has_shrunk(code)) {
        return;  // the key is read again
      } else {
        REGISTRY_LOG_ERROR(code, "RegEnumValue failed at '%s' with error code %ld",
                           keypath.c_str());
      }
    }
  });
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return names;
}

// The first value that comes after the cursor.
registry_names_t::const_iterator first_after(const registry_names_t& names,
                                             const registry_cursor_t& cursor) {
  if (!cursor) {
    return names.begin();
  }
  return std::upper_bound(
      names.begin(), names.end(), *cursor,
      [](const std::string& name, const auto& each) { return name < each.name; });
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

bool registry_read_values(registry_key_t& key, const std::string& keypath,
                          std::vector<uint8_t>& buffer, registry_cursor_t& cursor,
                          registry_names_t& names, const registry_visitor_t& visit,
                          const std::function<bool()>& stop) {
  if (key.info.values == 0) {
    names.clear();
    return true;
  }
  // Where the reading goes on after a cut, the names that it read then hold until a value is not
  // where they say: each reading checks the name.
  if (names.empty() || !cursor) {
    names = value_names(key, keypath);
  }
  const std::function<bool(std::string_view)> has_value = [&names](std::string_view wanted) {
    const auto at =
        std::lower_bound(names.begin(), names.end(), wanted,
                         [](const auto& each, std::string_view name) { return each.name < name; });
    return at != names.end() && at->name == wanted;
  };
  std::string name;
  std::vector<uint8_t> narrow;
  int readings = 1;
  bool first = true;
  for (auto at = first_after(names, cursor); at != names.end();) {
    if (!std::exchange(first, false) && stop()) {
      return false;
    }
    DWORD size = 0;
    DWORD type = 0;
    const LONG code = read_value(key.handle.get(), DWORD{at->index}, name, buffer, size, type);
    // A value added or removed since the names were read has moved the others. Each reading gives
    // a name with its own data, so the value read is sound, but another may be passed over.
    const bool moved = has_shrunk(code) || (code == ERROR_SUCCESS && name != at->name);
    if (moved && readings < MAX_READINGS) {
      ++readings;
      names = value_names(key, keypath);
      at = first_after(names, cursor);
      continue;
    }
    key.unsettled = key.unsettled || moved;
    if (code == ERROR_SUCCESS) {
      registry_data_t data = compared_data(type, {buffer.data(), size}, narrow);
      data.has_value = &has_value;
      visit(name, data);
    } else if (!has_shrunk(code)) {
      REGISTRY_LOG_ERROR(code, "RegEnumValue failed at '%s' with error code %ld", keypath.c_str());
    }
    cursor = at->name;
    ++at;
  }
  names.clear();
  return true;
}
