// The registry calls of Windows, where there is no Windows. They only read.
#pragma once

#include "standin/windows/types.h"

struct standin_registry_key_t;
using HKEY = standin_registry_key_t*;
using REGSAM = DWORD;

#define OV_PREDEFINED_KEY(number) (reinterpret_cast<HKEY>(uintptr_t{number}))  // NOLINT
#define HKEY_CLASSES_ROOT OV_PREDEFINED_KEY(0x80000000)
#define HKEY_CURRENT_USER OV_PREDEFINED_KEY(0x80000001)
#define HKEY_LOCAL_MACHINE OV_PREDEFINED_KEY(0x80000002)
#define HKEY_USERS OV_PREDEFINED_KEY(0x80000003)
#define HKEY_CURRENT_CONFIG OV_PREDEFINED_KEY(0x80000005)

constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WOW64_64KEY = 0x100;
constexpr REGSAM KEY_WOW64_32KEY = 0x200;

constexpr DWORD REG_BINARY = 3;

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

// Each gives ERROR_SUCCESS or an error code. Only RegOpenKeyExA takes a predefined key, and the
// parameters without a name are not used.

// `path` is names with backslashes between them, in any case. It may end with one, or be empty.
LONG RegOpenKeyExA(HKEY parent, const char* path, DWORD, REGSAM access, HKEY* key);
LONG RegCloseKey(HKEY key);

LONG RegQueryInfoKeyA(HKEY key, char*, DWORD*, DWORD*, DWORD* subkeys, DWORD*, DWORD*,
                      DWORD* values, DWORD*, DWORD*, DWORD*, FILETIME* last_write);

// Going in, `name_len` is the room for the name and its NUL; coming out, the name's length. A
// buffer that is too small gives ERROR_MORE_DATA, and for the data also the size that it needs.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* name_len, DWORD*, char*, DWORD*,
                   FILETIME*);
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* name_len, DWORD*, DWORD* type,
                   BYTE* data, DWORD* data_size);
