// Typed values: the contents of record fields and the results of expressions.
#pragma once

#include <apr_time.h>

#include "host/socket.h"
#include "host/string.h"

enum ov_value_type_t : uint32_t {
  OV_VALUE_TYPE_INTEGER = 1,
  OV_VALUE_TYPE_STRING = 2,
  OV_VALUE_TYPE_DATETIME = 3,
  OV_VALUE_TYPE_BOOLEAN = 5,
  OV_VALUE_TYPE_IPADDRESS = 6,
  OV_VALUE_TYPE_BINARY = 8,
  OV_VALUE_TYPE_UNKNOWN = 10,  // no fixed type
};

struct ov_binary_t {
  uint8_t* data;
  uint32_t len;
};

// The payload counts only while `defined` is set, and then belongs to the value.
struct ov_value_t {
  ov_value_type_t type;
  bool defined;
  union {
    ov_binary_t binary;
    int64_t integer;
    ov_string_t* string;
    apr_time_t datetime;
    bool boolean;
    uint8_t ipaddress[4];
  };
};

// New values are marked defined; the caller frees them or hands them to a record.
// ov_value_new leaves the payload zero for the caller to fill.
OV_API ov_value_t* ov_value_new(ov_value_type_t type);
OV_API ov_value_t* ov_value_new_integer(int64_t integer);
// `family` is OV_IP_V4, and `address` its four bytes.
OV_API ov_value_t* ov_value_new_ipaddress(ov_ip_family_t family, const uint8_t* address);

// Reads the whole text as that type (binary: pairs of hexadecimal digits); throws if it isn't one.
OV_API ov_value_t* ov_value_from_string(const char* text, ov_value_type_t type);

// Heap text that the caller releases with free(); empty for an undefined value.
OV_API char* ov_value_to_string(const ov_value_t* value);

// A constant text.
OV_API const char* ov_value_type_to_string(ov_value_type_t type);

// Frees the payload and leaves the value undefined.
OV_API void ov_value_kill(ov_value_t* value);
// Frees payload and value; NULL is allowed.
OV_API void ov_value_free(ov_value_t* value);
