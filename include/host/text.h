// The C string functions that the host supplies where the runtime library lacks them.
#pragma once

#include <cstring>

#include "host/api.h"

#if !defined(__GLIBC__) || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 38)
#define OV_HOST_SUPPLIES_STRLCPY
// Both write at most `size` bytes, the NUL included, and give the length of the uncut result.
OV_API size_t strlcpy(char* destination, const char* source, size_t size);
OV_API size_t strlcat(char* destination, const char* source, size_t size);
#endif

#ifndef __GLIBC__
#define OV_HOST_SUPPLIES_STRCASESTR
// The first `needle` in `haystack`, letter case ignored, or NULL.
OV_API char* strcasestr(const char* haystack, const char* needle);
#endif
