/*
 * Logs why an element cannot be decoded or built and returns what the caller needs to give up:
 * NULL from a report, true from a check. A check logs only a failure that it finds itself, so one
 * fault is not logged again as it passes up through the callers.
 */
#include "modules/extension/trapdec/ber/report.h"

#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

}  // namespace

std::nullptr_t asn_report_size(const char* name, size_t size, size_t required) {
  OV_LOG_ERROR("%s size %lu: s/b %lu", name, asn_printed(size), asn_printed(required));
  return nullptr;
}

std::nullptr_t asn_report_type(const char* name, uint8_t type) {
  OV_LOG_ERROR("%s type %d", name, type);
  return nullptr;
}

std::nullptr_t asn_report_too_large(const char* name, size_t length, size_t limit) {
  OV_LOG_ERROR("%s length %lu too large: exceeds %lu", name, asn_printed(length),
               asn_printed(limit));
  return nullptr;
}

std::nullptr_t asn_report_too_short(const char* name, size_t available, size_t needed) {
  OV_LOG_ERROR("%s length %lu too short: need %lu", name, asn_printed(available),
               asn_printed(needed));
  return nullptr;
}

bool asn_check_overflow(const char* name, const uint8_t* after_header, const uint8_t* start,
                        uint32_t length, size_t remaining) {
  if (after_header == nullptr) {
    return true;
  }
  // The octets of the tag and the length field. Both pointers must lie in the same buffer; one
  // before `start` would turn into a huge number, which the next test refuses.
  const auto header = static_cast<uint64_t>(after_header - start);
  // The sum is made in 64 bits and cannot wrap. A header of 2 and a length of 5 pass with 7 octets
  // remaining and fail with 6.
  if (length <= INT32_MAX && header <= INT32_MAX && header + length <= remaining) {
    return false;
  }
  OV_LOG_ERROR("%s: message overflow: %d len + %d delta > %d len", name, static_cast<int>(length),
               static_cast<int>(header), static_cast<int>(remaining));
  return true;
}

bool asn_check_build_room(const char* name, const uint8_t* after_header, size_t room,
                          size_t needed) {
  if (after_header == nullptr) {
    return true;
  }
  // Exactly enough room will do.
  if (room >= needed) {
    return false;
  }
  OV_LOG_ERROR("%s: bad header, length too short: %lu < %lu", name, asn_printed(room),
               asn_printed(needed));
  return true;
}

bool asn_check_bitstring_length(const char* name, size_t length) {
  if (length >= 1) {
    return false;
  }
  OV_LOG_ERROR("%s: length %d too small", name, static_cast<int>(length));
  return true;
}
