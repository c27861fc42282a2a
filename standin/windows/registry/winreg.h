// The registry calls of Windows, where there is no Windows. They only read. Names are UTF-16, as
// in Windows' wide calls; the sources of the stand-in registry have them in bytes, UTF-8 where
// they can be read as such, and a byte that is not has a lone surrogate of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "standin/windows/types.h"

struct standin_registry_key_t;
using HKEY = standin_registry_key_t*;
using REGSAM = DWORD;
using WCHAR = char16_t;

#define OV_PREDEFINED_KEY(number) (reinterpret_cast<HKEY>(uintptr_t{number}))  // NOLINT
#define HKEY_CLASSES_ROOT OV_PREDEFINED_KEY(0x80000000)
#define HKEY_CURRENT_USER OV_PREDEFINED_KEY(0x80000001)
#define HKEY_LOCAL_MACHINE OV_PREDEFINED_KEY(0x80000002)
#define HKEY_USERS OV_PREDEFINED_KEY(0x80000003)
#define HKEY_CURRENT_CONFIG OV_PREDEFINED_KEY(0x80000005)

constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WOW64_64KEY = 0x100;
constexpr REGSAM KEY_WOW64_32KEY = 0x200;

constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_KEY_DELETED = 1018;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Each gives ERROR_SUCCESS or an error code. Only RegOpenKeyExW takes a predefined key, and the
// parameters without a name are not used.

// `path` is names with backslashes between them, in any case. It may end with one, or be empty.
LONG RegOpenKeyExW(HKEY parent, const WCHAR* path, DWORD, REGSAM access, HKEY* key);
LONG RegCloseKey(HKEY key);

LONG RegQueryInfoKeyW(HKEY key, WCHAR*, DWORD*, DWORD*, DWORD* subkeys, DWORD*, DWORD*,
                      DWORD* values, DWORD*, DWORD*, DWORD*, FILETIME* last_write);

// Going in, `name_len` is the room for the name and its NUL, in characters; coming out, the name's
// length. A buffer that is too small gives ERROR_MORE_DATA, and for the data also the size that it
// needs. Without `data_size` only the name is read. The values are all REG_BINARY.
LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* name_len, DWORD*, WCHAR*, DWORD*,
                   FILETIME*);
LONG RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* name_len, DWORD*, DWORD* type,
                   BYTE* data, DWORD* data_size);

// The system's code page, which here is UTF-8: as in Windows, a lone surrogate becomes U+FFFD, and
// so does a byte that is not UTF-8.
constexpr unsigned CP_ACP = 0;
// Gives the bytes written, or only counts them when `size` is 0. The last two are not used.
int WideCharToMultiByte(unsigned code_page, DWORD, const WCHAR* text, int length, char* bytes,
                        int size, const char*, int*);
// Gives the characters written, or only counts them when `length` is 0.
int MultiByteToWideChar(unsigned code_page, DWORD, const char* bytes, int size, WCHAR* text,
                        int length);

// Not a call of Windows. Until each byte of a name that is not UTF-8 had a lone surrogate of its
// own, the stand-in gave it U+FFFD, and took the bytes that encode a surrogate for that surrogate.
// This is the name, in UTF-8, that the value or key now called `name` had then, where that was
// another.
std::optional<std::string> standin_registry_former_name(std::string_view name);
