// What every declaration of the host interface needs from the compiler and the platform.
//
// Throughout these headers, a call that "throws" does so by the protocol of host/exception.h. C++
// code makes such a call through ov_host_call (common/support/error.h), never directly.
#pragma once

// On Windows this brings in the socket headers, which must precede <windows.h>.
#include <apr.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#define OV_EXPORT __declspec(dllexport)
#define OV_PRINTF(text, first) __attribute__((format(gnu_printf, text, first)))
#else
#define OV_EXPORT __attribute__((visibility("default")))
#define OV_PRINTF(text, first) __attribute__((format(printf, text, first)))
#endif

// The standard attribute cannot follow `extern "C"`.
#define OV_NORETURN __attribute__((noreturn))

// Marks a function of libov-0.
#ifdef OV_BUILDING_HOST
#define OV_API extern "C" OV_EXPORT
#else
#define OV_API extern "C"
#endif

struct ov_module_t;
struct ov_record_t;
