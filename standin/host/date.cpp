/*
 * Converts between times in microseconds since 1970 and their text form, in UTC. ov_date_to_string
 * breaks the time into calendar fields with explode and then formats them. ov_date_parse_iso goes
 * the other way through three readers, for date and time, fraction and offset, which each take
 * their part off the front of one shared view. They must run in that order, and what the last one
 * leaves tells the caller where the date ended.
 */
#include "host/date.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "common/support/ascii.h"
#include "standin/host/internal.h"

namespace {

namespace chrono = std::chrono;
using moment_t = chrono::sys_time<chrono::microseconds>;

// APR's own conversion rounds times before 1970 the wrong way.
std::optional<apr_time_exp_t> explode(apr_time_t time) {
  const moment_t moment{chrono::microseconds(time)};
  // The limits keep the year to four digits, from 0000 to 9999.
  if (moment < chrono::sys_days(chrono::year(0) / 1 / 1) ||
      moment >= chrono::sys_days(chrono::year(10000) / 1 / 1)) {
    return std::nullopt;
  }
  // Rounds down for negative times too, so the clock part is never negative: -1 microsecond falls
  // on the last day of 1969, at 23:59:59.999999.
  const auto day = chrono::floor<chrono::days>(moment);
  const chrono::year_month_day date(day);
  const chrono::hh_mm_ss clock(moment - day);
  const auto number = [](auto part) { return static_cast<int>(static_cast<unsigned>(part)); };
  return apr_time_exp_t{
      .tm_usec = static_cast<int>(clock.subseconds().count()),
      .tm_sec = static_cast<int>(clock.seconds().count()),
      .tm_min = static_cast<int>(clock.minutes().count()),
      .tm_hour = static_cast<int>(clock.hours().count()),
      .tm_mday = number(date.day()),
      .tm_mon = number(date.month()) - 1,
      .tm_year = static_cast<int>(date.year()) - 1900,
      .tm_wday = number(chrono::weekday(day).c_encoding()),
      .tm_yday = static_cast<int>((day - chrono::sys_days(date.year() / 1 / 1)).count()),
      .tm_isdst = 0,
      .tm_gmtoff = 0};
}

// Reads exactly `digits` digits whose value is at most `max`.
bool take_number(std::string_view& text, size_t digits, unsigned max, unsigned& number) {
  const auto parsed = ov_parse_number<unsigned>(text.substr(0, digits));
  if (text.size() < digits || !parsed || *parsed > max) {
    return false;
  }
  number = *parsed;
  text.remove_prefix(digits);
  return true;
}

std::optional<moment_t> take_date_and_time(std::string_view& text) {
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  const bool read = take_number(text, 4, 9999, year) && ov_take_prefix(text, "-") &&
                    take_number(text, 2, 12, month) && ov_take_prefix(text, "-") &&
                    take_number(text, 2, 31, day) &&
                    (ov_take_prefix(text, "T") || ov_take_prefix(text, " ")) &&
                    take_number(text, 2, 23, hour) && ov_take_prefix(text, ":") &&
                    take_number(text, 2, 59, minute) && ov_take_prefix(text, ":") &&
                    take_number(text, 2, 60, second);
  // take_number lets a month or day of 0 and a 30 February through, and date.ok() is what stops
  // them. A second of 60 is accepted and carries over, so 23:59:60 becomes 00:00:00 of the next
  // day.
  const auto date = chrono::year(static_cast<int>(year)) / chrono::month(month) / chrono::day(day);
  if (!read || !date.ok()) {
    return std::nullopt;
  }
  return chrono::sys_days(date) + chrono::seconds((hour * 60 + minute) * 60 + second);
}

chrono::microseconds take_fraction(std::string_view& text) {
  if (text.size() < 2 || text[0] != '.' || !ov_is_digit(text[1])) {
    return {};
  }
  text.remove_prefix(1);
  std::string digits(ov_take_while(text, ov_is_digit));
  // Brings the digits to exactly six, for microseconds: 5 becomes 500000, while 1234567 is cut to
  // 123456 without rounding.
  digits.resize(6, '0');
  return chrono::microseconds(ov_parse_number<int>(digits).value_or(0));
}

chrono::minutes take_offset(std::string_view& text) {
  if (ov_take_prefix(text, "Z")) {
    return {};
  }
  // Works on a copy, so a sign without two valid digits leaves `text` untouched. A missing offset
  // counts as UTC.
  std::string_view rest = text;
  const int sign = ov_take_prefix(rest, "+") ? 1 : (ov_take_prefix(rest, "-") ? -1 : 0);
  unsigned hours = 0;
  unsigned minutes = 0;
  if (sign == 0 || !take_number(rest, 2, 23, hours)) {
    return {};
  }
  text = rest;
  // The colon and the minutes are optional: +0530 and +05:30 both give 330 minutes, while a lone
  // +05: is read up to its colon.
  ov_take_prefix(rest, ":");
  if (take_number(rest, 2, 59, minutes)) {
    text = rest;
  }
  return sign * chrono::minutes(hours * 60 + minutes);
}

}  // namespace

apr_status_t ov_date_to_string(char* buffer, size_t size, const char* format, size_t* len,
                               apr_time_t time) {
  std::optional<apr_time_exp_t> parts = explode(time);
  if (!parts) {
    return APR_EBADDATE;
  }
  if (format != nullptr) {
    apr_strftime(buffer, len, size, format, &*parts);
  } else {
    *len = static_cast<size_t>(std::snprintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ",
                                             parts->tm_year + 1900, parts->tm_mon + 1,
                                             parts->tm_mday, parts->tm_hour, parts->tm_min,
                                             parts->tm_sec, parts->tm_usec));
  }
  // apr_strftime gives a length of 0 when the text does not fit, whereas snprintf returns the
  // length it would have needed; both end as APR_ENOSPC. The default form has 27 characters and so
  // needs a size of 28.
  return *len > 0 && *len < size ? APR_SUCCESS : APR_ENOSPC;
}

// Neither `time` nor `end` is written on failure. The offset is subtracted, so 12:00 at +02:00
// becomes 10:00 UTC.
apr_status_t ov_date_parse_iso(apr_time_t* time, const char* text, const char** end,
                               int /*flags*/) {
  std::string_view rest = text;
  std::optional<moment_t> moment = take_date_and_time(rest);
  if (!moment) {
    return APR_EBADDATE;
  }
  *moment += take_fraction(rest);
  *moment -= take_offset(rest);
  *time = moment->time_since_epoch().count();
  *end = rest.data();
  return APR_SUCCESS;
}
