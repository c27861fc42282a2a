// What the decoders and the encoders share: their reports, and the checks that make one. `name`
// begins the log line.
#pragma once

#include "modules/extension/trapdec/ber/ber.h"

// The first two arcs of an OID share a sub-identifier: first * 40 + second.
constexpr uint32_t ASN_ARCS_PER_ROOT = 40;
constexpr uint32_t ASN_LAST_ROOT = 2;

// The argument of a "%lu", which prints the same on every platform.
constexpr unsigned long asn_printed(size_t number) { return static_cast<uint32_t>(number); }

// They give NULL, for the caller to return.
std::nullptr_t asn_report_size(const char* name, size_t size, size_t required);
std::nullptr_t asn_report_type(const char* name, uint8_t type);
std::nullptr_t asn_report_too_large(const char* name, size_t length, size_t limit);
std::nullptr_t asn_report_too_short(const char* name, size_t available, size_t needed);

// A check is true when it fails. A NULL `after_header` is a failure that has been reported.

// The element at `start` must lie within `remaining` octets.
bool asn_check_overflow(const char* name, const uint8_t* after_header, const uint8_t* start,
                        uint32_t length, size_t remaining);
bool asn_check_build_room(const char* name, const uint8_t* after_header, size_t room,
                          size_t needed);
// A BIT STRING holds at least its count of unused bits.
bool asn_check_bitstring_length(const char* name, size_t length);
