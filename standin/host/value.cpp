/*
 * Makes, copies, frees and converts typed values. The type and the defined flag together select
 * the member that the code may read. Strings and binary data are separate allocations that a value
 * owns, so value_copy duplicates them and ov_value_kill releases them, while the other types lie
 * in the value itself. Text is read by read_payload, whose false ov_value_from_string turns into
 * an exception.
 */
#include "common/support/value.h"

#include <cstring>

#include "common/support/ascii.h"
#include "common/support/string.h"
#include "host/date.h"
#include "standin/host/internal.h"

namespace {

// The bytes are uninitialized, so the caller must fill them; ov_value_kill frees them with
// delete[].
ov_binary_t binary_new(size_t len) {
  return {.data = new uint8_t[len], .len = static_cast<uint32_t>(len)};
}

// Takes two hex digits for each byte: "1f" gives 1 * 16 + 15 = 31. An odd count is refused before
// anything is allocated.
bool read_binary(ov_binary_t& binary, std::string_view text) {
  if (text.size() % 2 != 0) {
    return false;
  }
  binary = binary_new(text.size() / 2);
  for (size_t i = 0; i < binary.len; ++i) {
    const int high = ov_hex_value(text[2 * i]);
    const int low = ov_hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      // The buffer already belongs to the value, whose owner frees it.
      return false;
    }
    binary.data[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

bool read_payload(ov_value_t& value, const char* text) {
  switch (value.type) {
    case OV_VALUE_TYPE_INTEGER: {
      const auto integer = ov_parse_number<int64_t>(text);
      // The 0 only keeps the member defined after a failure; the return value reports it.
      value.integer = integer.value_or(0);
      return integer.has_value();
    }
    case OV_VALUE_TYPE_STRING:
      value.string = ov_string_make(text).release();
      return true;
    case OV_VALUE_TYPE_DATETIME: {
      const char* end = nullptr;
      // The status is tested first, since end may still be NULL after a failure. Text left over
      // after the date makes the value invalid.
      return ov_date_parse_iso(&value.datetime, text, &end, 0) == APR_SUCCESS && *end == '\0';
    }
    case OV_VALUE_TYPE_BOOLEAN:
      value.boolean = ov_iequals(text, "TRUE");
      // Text that is neither word is an error, not false.
      return value.boolean || ov_iequals(text, "FALSE");
    case OV_VALUE_TYPE_IPADDRESS:
      return address_parse(OV_IP_V4, text, value.ipaddress);
    case OV_VALUE_TYPE_BINARY:
      return read_binary(value.binary, text);
    case OV_VALUE_TYPE_UNKNOWN:
      break;
  }
  return false;
}

}  // namespace

std::string value_text(const ov_value_t& value) {
  char text[50] = "";
  size_t len = 0;
  // An undefined value takes the path of the unknown type and gives empty text, so its payload is
  // never read.
  switch (value.defined ? value.type : OV_VALUE_TYPE_UNKNOWN) {
    case OV_VALUE_TYPE_INTEGER:
      return std::to_string(value.integer);
    case OV_VALUE_TYPE_STRING:
      return std::string(ov_string_view(value.string));
    case OV_VALUE_TYPE_DATETIME:
      // A time that cannot be formatted is given as its plain number.
      return ov_date_to_string(text, sizeof text, nullptr, &len, value.datetime) == APR_SUCCESS
                 ? text
                 : std::to_string(value.datetime);
    case OV_VALUE_TYPE_BOOLEAN:
      return value.boolean ? "TRUE" : "FALSE";
    case OV_VALUE_TYPE_IPADDRESS:
      return ov_inet_ntop(OV_IP_V4, value.ipaddress, text, sizeof text);
    case OV_VALUE_TYPE_BINARY:
      return ov_to_hex({reinterpret_cast<const char*>(value.binary.data), value.binary.len});
    case OV_VALUE_TYPE_UNKNOWN:
      break;
  }
  return "";
}

// The plain copy shares the pointers of the original, so owned data is then replaced by a
// duplicate; otherwise both values would free the same memory.
ov_value_t value_copy(const ov_value_t& value) {
  ov_value_t copy = value;
  if (value.defined && value.type == OV_VALUE_TYPE_STRING) {
    copy.string = ov_string_checked(ov_string_clone(value.string));
  } else if (value.defined && value.type == OV_VALUE_TYPE_BINARY) {
    copy.binary = binary_new(value.binary.len);
    std::copy_n(value.binary.data, value.binary.len, copy.binary.data);
  }
  return copy;
}

ov_value_t* ov_value_new(ov_value_type_t type) {
  // The cleared binary lets a value be freed before it gets any data, as deleting a null pointer
  // does nothing.
  return new ov_value_t{.type = type, .defined = true, .binary = {}};
}

ov_value_t* ov_value_new_integer(int64_t integer) {
  return new ov_value_t{.type = OV_VALUE_TYPE_INTEGER, .defined = true, .integer = integer};
}

ov_value_t* ov_value_new_ipaddress(ov_ip_family_t family, const uint8_t* address) {
  OV_ASSERT(family == OV_IP_V4);
  ov_value_t* value = ov_value_new(OV_VALUE_TYPE_IPADDRESS);
  std::memcpy(value->ipaddress, address, sizeof value->ipaddress);
  return value;
}

ov_value_t* ov_value_from_string(const char* text, ov_value_type_t type) {
  return ov_at_border([&] {
    // Holds the value until it is complete, so that the throw below does not leak it.
    ov_value_ptr value(ov_value_new(type));
    if (!read_payload(*value, text)) {
      OV_THROW("'%s' is not a valid %s value", text, ov_value_type_to_string(type));
    }
    return value.release();
  });
}

// The text comes from strdup, so the caller releases it with free.
char* ov_value_to_string(const ov_value_t* value) { return strdup(value_text(*value).c_str()); }

const char* ov_value_type_to_string(ov_value_type_t type) {
  switch (type) {
    case OV_VALUE_TYPE_INTEGER:
      return "integer";
    case OV_VALUE_TYPE_STRING:
      return "string";
    case OV_VALUE_TYPE_DATETIME:
      return "datetime";
    case OV_VALUE_TYPE_BOOLEAN:
      return "boolean";
    case OV_VALUE_TYPE_IPADDRESS:
      return "ipaddress";
    case OV_VALUE_TYPE_BINARY:
      return "binary";
    case OV_VALUE_TYPE_UNKNOWN:
      break;
  }
  return "unknown";
}

void ov_value_kill(ov_value_t* value) {
  if (value->defined && value->type == OV_VALUE_TYPE_STRING) {
    ov_string_free(value->string);
  } else if (value->defined && value->type == OV_VALUE_TYPE_BINARY) {
    delete[] value->binary.data;
  }
  // Makes a second call harmless, since owned data is released only while the value is defined.
  value->defined = false;
}

void ov_value_free(ov_value_t* value) {
  if (value != nullptr) {
    ov_value_kill(value);
    delete value;
  }
}
