#include <algorithm>
#include <optional>
#include <utility>

#include "common/support/ascii.h"
#include "common/support/utf16.h"
#include "standin/windows/registry/source.h"

namespace {

standin_registry_source_t replacement;

// NULL unless the key is a predefined one.
const char* hive_name(HKEY key) {
  const std::pair<HKEY, const char*> hives[] = {
      {HKEY_CLASSES_ROOT, "HKCR"}, {HKEY_CURRENT_USER, "HKCU"},   {HKEY_LOCAL_MACHINE, "HKLM"},
      {HKEY_USERS, "HKU"},         {HKEY_CURRENT_CONFIG, "HKCC"},
  };
  const auto* hive = std::find_if(std::begin(hives), std::end(hives),
                                  [key](const auto& each) { return each.first == key; });
  return hive != std::end(hives) ? hive->second : nullptr;
}

std::string_view take_name(std::string_view& path) {
  const std::string_view name = ov_take_while(path, [](char c) { return c != '\\'; });
  ov_take_prefix(path, "\\");
  return name;
}

// The names of the sources are bytes, and those that are not UTF-8 need a name of their own, as the
// lone surrogates of Windows have.
LONG copy_name(std::string_view text, WCHAR* name, DWORD* name_len) {
  const std::u16string wide = ov_utf16_of_bytes(text);
  if (wide.size() >= *name_len) {
    return ERROR_MORE_DATA;
  }
  *name_len = static_cast<DWORD>(wide.copy(name, wide.size()));
  name[*name_len] = u'\0';
  return ERROR_SUCCESS;
}

// As Windows converts to UTF-8: a lone surrogate becomes U+FFFD.
std::u16string well_formed(std::u16string_view text) {
  std::u16string result(text);
  for (size_t i = 0; i < result.size(); ++i) {
    const bool high = result[i] >= 0xD800 && result[i] <= 0xDBFF;
    const bool low = result[i] >= 0xDC00 && result[i] <= 0xDFFF;
    if (high && i + 1 < result.size() && result[i + 1] >= 0xDC00 && result[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      result[i] = u'\uFFFD';
    }
  }
  return result;
}

}  // namespace

void standin_registry_set_source(standin_registry_source_t source) {
  replacement = std::move(source);
}

LONG RegOpenKeyExW(HKEY parent, const WCHAR* path, DWORD, REGSAM access, HKEY* key) {
  const std::optional<std::string> bytes = ov_bytes_of(path);
  if (!bytes) {
    *key = nullptr;
    return ERROR_FILE_NOT_FOUND;
  }
  std::string_view rest = *bytes;
  standin_registry_key_ptr current;
  LONG code = ERROR_SUCCESS;
  if (const char* hive = hive_name(parent)) {
    const auto root = replacement ? replacement(access) : standin_registry_open_directory(access);
    code = root != nullptr ? root->open(hive, current) : ERROR_FILE_NOT_FOUND;
  } else {
    code = parent->open(take_name(rest), current);
  }
  while (code == ERROR_SUCCESS && !rest.empty()) {
    const standin_registry_key_ptr above = std::exchange(current, nullptr);
    code = above->open(take_name(rest), current);
  }
  *key = code == ERROR_SUCCESS ? current.release() : nullptr;
  return code;
}

LONG RegCloseKey(HKEY key) {
  delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryInfoKeyW(HKEY key, WCHAR*, DWORD*, DWORD*, DWORD* subkeys, DWORD*, DWORD*,
                      DWORD* values, DWORD*, DWORD*, DWORD*, FILETIME* last_write) {
  standin_registry_info_t info{};
  const LONG code = key->query(info);
  *subkeys = static_cast<DWORD>(info.subkeys);
  *values = static_cast<DWORD>(info.values);
  if (last_write != nullptr) {
    *last_write = {.dwLowDateTime = static_cast<DWORD>(info.last_write),
                   .dwHighDateTime = static_cast<DWORD>(info.last_write >> 32)};
  }
  return code;
}

LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* name_len, DWORD*, WCHAR*, DWORD*,
                   FILETIME*) {
  std::string_view text;
  const LONG code = key->subkey_name(index, text);
  return code != ERROR_SUCCESS ? code : copy_name(text, name, name_len);
}

LONG RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* name_len, DWORD*, DWORD* type,
                   BYTE* data, DWORD* data_size) {
  std::string_view text;
  if (data_size == nullptr) {
    const LONG code = key->value_name(index, text);
    return code != ERROR_SUCCESS ? code : copy_name(text, name, name_len);
  }
  std::string_view bytes;
  if (const LONG code = key->value(index, text, bytes); code != ERROR_SUCCESS) {
    return code;
  }
  *type = REG_BINARY;
  if (bytes.size() > std::exchange(*data_size, static_cast<DWORD>(bytes.size()))) {
    return ERROR_MORE_DATA;
  }
  bytes.copy(reinterpret_cast<char*>(data), bytes.size());
  return copy_name(text, name, name_len);
}

int WideCharToMultiByte(unsigned /*code_page*/, DWORD, const WCHAR* text, int length, char* bytes,
                        int size, const char*, int*) {
  const std::string utf8 = ov_utf8_of(well_formed({text, static_cast<size_t>(length)}));
  if (size == 0) {
    return static_cast<int>(utf8.size());
  }
  return utf8.size() <= static_cast<size_t>(size) ? static_cast<int>(utf8.copy(bytes, utf8.size()))
                                                  : 0;
}

int MultiByteToWideChar(unsigned /*code_page*/, DWORD, const char* bytes, int size, WCHAR* text,
                        int length) {
  const std::u16string utf16 = ov_utf16_of({bytes, static_cast<size_t>(size)});
  if (length == 0) {
    return static_cast<int>(utf16.size());
  }
  return utf16.size() <= static_cast<size_t>(length)
             ? static_cast<int>(utf16.copy(text, utf16.size()))
             : 0;
}

std::optional<std::string> standin_registry_former_name(std::string_view name) {
  // The bytes that were not UTF-8 are lone surrogates from U+DC80 on, which begin so.
  if (name.find('\xED') == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::string> bytes = ov_bytes_of(ov_utf16_of(name));
  if (!bytes) {
    return std::nullopt;
  }
  std::string former = ov_utf8_of(ov_utf16_of(*bytes));
  return former != name ? std::optional(std::move(former)) : std::nullopt;
}
