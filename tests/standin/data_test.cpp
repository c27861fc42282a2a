// Strings, values, records, dates and signing.

#include <gmock/gmock.h>

#include "common/support/ascii.h"
#include "common/support/log.h"
#include "common/support/string.h"
#include "common/support/value.h"
#include "host/azure.h"
#include "host/date.h"
#include "host/text.h"
#include "standin/host/standin.h"
#include "tests/fixture/test_host.h"

namespace {

using namespace std::string_literals;
using testing::ElementsAre;

TEST(HostStrings, KeepTheirBytesAndTerminatorAsTheyGrow) {
  const test_host_t host;
  const ov_string_ptr heap = ov_string_make();
  // The heap string is freed by its pointer, the pooled one belongs to the context's pool, and
  // both must grow alike.
  for (ov_string_t* string : {heap.get(), ov_string_pooled_new(ov_ctx_get()->pool)}) {
    std::string expected;
    for (int i = 0; i < 200; ++i) {
      // The length 3 takes the NUL in the middle as data, while -1 has the length measured up to
      // the terminator. After two rounds the string is "<<a\0b0a\0b1".
      ov_string_append(string, "a\0b", 3);
      ov_string_prepend(string, "<", -1);
      ov_string_sprintf_append(string, "%d", i);
      expected = "<" + expected + "a\0b"s + std::to_string(i);
    }
    // One byte more than len is read, so that the terminator is compared as well.
    EXPECT_EQ(std::string(string->buf, string->len + 1), expected + '\0');
    // A request for 2^31 bytes is refused by an exception, and the next check shows that the
    // refusal left the content as it was.
    EXPECT_EQ(error_of([&] { ov_host_call(ov_string_ensure_size_throw, string, 1ULL << 31); }),
              "string too long");
    EXPECT_EQ(ov_string_view(string), expected);
  }
}

TEST(HostStrings, SplitAtTheFirstSeparator) {
  ov_string_t* first = nullptr;
  ov_string_t* rest = nullptr;
  EXPECT_FALSE(ov_string_split("a b", ":", OV_STRING_SPLIT_TRIM, &first, &rest));
  // The cut is made at the first colon alone. Trimming then takes the blanks from the outer ends
  // of both parts, " a " and " b:c ", and the later colon stays in the rest.
  ASSERT_TRUE(ov_string_split(" a : b:c ", ":", OV_STRING_SPLIT_TRIM, &first, &rest));
  // Each half is given to an owning pointer that lives until the end of the statement, so neither
  // may be used afterwards.
  EXPECT_STREQ(ov_string_ptr(first)->buf, "a");
  EXPECT_STREQ(ov_string_ptr(rest)->buf, "b:c");
}

TEST(HostStrings, BoundedCopiesCutAndTerminate) {
  char buffer[6];
  EXPECT_EQ(strlcpy(buffer, "abc", sizeof buffer), 3U);
  // The result is the length the whole text would have had, 3 + 4 = 7. As that is not below the
  // buffer's 6 bytes, the caller can tell that the text was cut to five characters and a
  // terminator.
  EXPECT_EQ(strlcat(buffer, "defg", sizeof buffer), 7U);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(strcasestr(buffer, "CDe"), buffer + 2);
  // The "f" was cut off above, so only a search that ran past the terminator could find it.
  EXPECT_EQ(strcasestr(buffer, "ef"), nullptr);
}

TEST(HostStrings, EscapeAnyBytesAsValidJson) {
  // Well-formed UTF-8 passes through unchanged, and each byte that belongs to no valid sequence
  // becomes an escape of its own value. A JSON reader therefore can't tell the lone byte E9 from
  // the character U+00E9.
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b\\c\n\t\x01\0/"s, R"(a\"b\\c\n\t\u0001\u0000/)"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xe9t\x80", R"(\u00e9t\u0080)"},                    // not UTF-8
      {"\xe2\x82", R"(\u00e2\u0082)"},                      // cut short
      {"\xc0\xaf", R"(\u00c0\u00af)"},                      // overlong
      {"\xed\xa0\x80", R"(\u00ed\u00a0\u0080)"},            // a surrogate
      {"\xf4\x90\x80\x80", R"(\u00f4\u0090\u0080\u0080)"},  // beyond Unicode
  };
  for (const auto& [bytes, escaped] : cases) {
    EXPECT_EQ(ov_string_view(ov_string_escape_json(ov_string_make(bytes).get())), escaped);
  }
}

TEST(HostValues, AreReadFromTextOnlyWhenAllOfItFits) {
  // Each row has a text that is read and one that is refused: an integer one above the largest of
  // 64 bits, an unknown word, a letter after a complete date, an address of three numbers, and an
  // odd count of hexadecimal digits.
  const std::tuple<ov_value_type_t, const char*, const char*> cases[] = {
      {OV_VALUE_TYPE_INTEGER, "-9223372036854775808", "9223372036854775808"},
      {OV_VALUE_TYPE_BOOLEAN, "FALSE", "no"},
      {OV_VALUE_TYPE_DATETIME, "2024-02-29T23:59:58.000123Z", "2024-02-29T23:59:58Zx"},
      {OV_VALUE_TYPE_IPADDRESS, "192.0.2.1", "192.0.2"},
      {OV_VALUE_TYPE_BINARY, "00ff10", "00f"},
  };
  for (const auto& [type, good, bad] : cases) {
    const ov_value_ptr value(ov_host_call(ov_value_from_string, good, type));
    // The good texts are in the form that writing gives, such as the capitals of FALSE, since they
    // must come back character for character.
    EXPECT_STREQ(ov_text_ptr(ov_value_to_string(value.get())).get(), good);
    EXPECT_NE(error_of([bad = bad, type = type] { ov_host_call(ov_value_from_string, bad, type); }),
              "");
  }
}

TEST(HostRecords, RawEventIsTheFieldsAsJsonInTheOrderFirstSet) {
  const ov_record_ptr record(ov_record_new());
  const uint8_t address[] = {192, 0, 2, 1};
  ov_record_set_string(record.get(), "a\"", "replaced");
  ov_record_set_integer(record.get(), "n", -5);
  ov_record_set_datetime(record.get(), "t", 1);
  // The record takes over the value it is given, which is why the undefined value below is
  // released from its pointer first.
  ov_record_set_field_value(record.get(), "ip", ov_value_new_ipaddress(OV_IP_V4, address));
  ov_record_set_field_value(record.get(), "u",
                            ov_value_make_undefined(OV_VALUE_TYPE_STRING).release());
  // Setting a name again changes the value where it stands, so this field remains the first in the
  // JSON although it is set last.
  ov_record_set_string(record.get(), "a\"", "x\n");
  ov_record_set_raw_event(record.get());
  EXPECT_STREQ(
      record->raw_event->buf,
      R"({"a\"":"x\n","n":-5,"t":"1970-01-01T00:00:00.000001Z","ip":"192.0.2.1","u":null})");
}

// Setting looks a field up by its name, through an index that must stay in step with the list.
TEST(HostRecords, SetReplacesTheFirstFieldOfItsNameAmongMany) {
  constexpr int COUNT = 5000;
  ov_record_ptr record(ov_record_new());
  for (int i = 0; i < COUNT; ++i) {
    ov_record_set_integer(record.get(), ("f" + std::to_string(i)).c_str(), i);
  }
  // Appending doesn't look for the name, so the record now has two fields f7, at positions 7 and
  // 5000.
  ov_record_append_field_value(record.get(), "f7", ov_value_new_integer(-1));
  // Only even numbers change sign: f4998 becomes -4998, f3 keeps 3, and f0 is still 0.
  for (int i = 0; i < COUNT; i += 2) {
    ov_record_set_integer(record.get(), ("f" + std::to_string(i)).c_str(), -i);
  }
  std::vector<std::string> fields = record_fields(*record);
  ASSERT_EQ(fields.size(), COUNT + 1);
  EXPECT_EQ(fields[0], "f0=0");
  EXPECT_EQ(fields[3], "f3=3");
  EXPECT_EQ(fields[4998], "f4998=-4998");
  EXPECT_EQ(fields[COUNT], "f7=-1");
  // The lookup must give the field at position 7 and not the later one of the same name. The
  // fields are read anew below because the earlier vector is a copy.
  ov_record_set_integer(record.get(), "f7", 70);
  EXPECT_EQ(record_fields(*record)[7], "f7=70");

  // Taking moves all fields to a new record and leaves the old one empty but usable. The index has
  // to follow: f1 is replaced in place in the taken record, while in the old one it must be added
  // as new, not found through a stale entry.
  const ov_record_ptr taken(ov_standin_record_take(record.get()));
  ov_record_set_integer(taken.get(), "f1", 10);
  ov_record_set_integer(record.get(), "f1", 11);
  EXPECT_EQ(record_fields(*taken).size(), COUNT + 1);
  EXPECT_EQ(record_fields(*taken)[1], "f1=10");
  EXPECT_THAT(record_fields(*record), ElementsAre("f1=11"));
}

TEST(HostDates, AreReadWithFractionAndOffsetAndWrittenInUtc) {
  // The expected text is the time in UTC, a bar and whatever the reader left unread; an empty one
  // means refused. An offset is subtracted, so 00:30 at +01:00 is 23:30 of the day before, which
  // is 29 February in 2024. Digits after the sixth of the fraction are cut, not rounded.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00.000000Z|"},
      {"1969-12-31 23:59:59.5 rest", "1969-12-31T23:59:59.500000Z| rest"},
      {"2024-01-01T00:00:00.1234567-0230", "2024-01-01T02:30:00.123456Z|"},
      {"2023-02-29T00:00:00Z", ""},
      {"2024-01-01", ""},
  };
  char text[50];
  size_t len = 0;
  for (const auto& [input, expected] : cases) {
    apr_time_t time = 0;
    const char* end = nullptr;
    // The time is written only once it has been read, and text, len and end are used below only if
    // both steps succeeded.
    const bool read = ov_date_parse_iso(&time, input, &end, 0) == APR_SUCCESS &&
                      ov_date_to_string(text, sizeof text, nullptr, &len, time) == APR_SUCCESS;
    EXPECT_EQ(read ? std::string(text, len) + "|" + end : "", expected);
  }
  // This many microseconds lead to a year far beyond four digits.
  EXPECT_NE(ov_date_to_string(text, sizeof text, nullptr, &len, INT64_MAX), APR_SUCCESS);
  // The default form has 27 characters and a terminator, so 20 bytes can't hold it.
  EXPECT_NE(ov_date_to_string(text, 20, nullptr, &len, 0), APR_SUCCESS);
  ASSERT_EQ(ov_date_to_string(text, sizeof text, "%d.%m.%Y", &len, 0), APR_SUCCESS);
  EXPECT_STREQ(text, "01.01.1970");
}

TEST(HostLog, AddsTheTextOfAnAprStatusOrOfASystemErrorNumber) {
  test_host_t host;
  char buffer[256];
  // The wording for a missing file differs between systems, so the expected text is asked of APR
  // instead of being written out.
  const std::string no_such_file(ov_trim(apr_strerror(APR_FROM_OS_ERROR(ENOENT), buffer, 256)));
  ov_log_aprerror(APR_EOF, OV_LOGLEVEL_ERROR, OV_LOGMODULE_MODULE, "read %s", "a");
  ov_log_aprerror(ov_system_status(ENOENT), OV_LOGLEVEL_ERROR, OV_LOGMODULE_MODULE, "open %s", "b");
  ov_exception_t exception;
  // The exception carries its status along, and the log line is made of the prefix, the message
  // and the text of that status.
  ov_exception_init(&exception, nullptr, "f.cpp", 1, "f", ov_system_status(ENOENT), "thrown");
  ov_log_exception(OV_LOGMODULE_MODULE, &exception, "prefix");
  EXPECT_THAT(host.log(),
              ElementsAre("ERROR read a; End of file found", "ERROR open b; " + no_such_file,
                          "ERROR prefix; thrown; " + no_such_file));
}

TEST(HostSigning, MatchesTheOpensslCommand) {
  test_host_t host;
  // The clock is moved by the difference to a fixed instant, because the date is part of the
  // signed text and any other would give another signature.
  host.advance(apr_time_from_sec(1459756800) - host.now());
  char date[128];
  ASSERT_NE(ov_azure_auth_get_x_ms_date(date, sizeof date), 0U);
  EXPECT_STREQ(date, "Mon, 04 Apr 2016 08:00:00 GMT");

  // printf 'POST\n1024\napplication/json\nx-ms-date:Mon, 04 Apr 2016 08:00:00 GMT\n/api/logs' |
  //   openssl dgst -sha256 -hmac 'a secret' -binary | openssl base64
  const ov_string_ptr value(
      ov_host_call(ov_azure_generate_sentinel_key, "id", "YSBzZWNyZXQ=", 1024, date));
  EXPECT_STREQ(value->buf, "SharedKey id:Y0bwj5FXgd7uIUWnth6cwewEUlXvag6xioSS615nB1E=");

  // A key of 64 bytes, as the service hands out, with a NUL among them, and a length beyond 32
  // bits; openssl dgst -sha256 -mac HMAC -binary -macopt hexkey:HEX gives the same, where HEX is
  // 00ed12375c81a6cbf0153a5f84a9cef3183d6287acd1f61b40658aafd4f91e43
  // 688db2d7fc21466b90b5daff24496e93b8dd02274c7196bbe0052a4f7499bee3
  const ov_string_ptr binary(ov_host_call(
      ov_azure_generate_sentinel_key, "id",
      "AO0SN1yBpsvwFTpfhKnO8xg9Yoes0fYbQGWKr9T5HkNojbLX/CFGa5C12v8kSW6TuN0CJ0xxlrvgBSpPdJm+4w==",
      4294967296ULL, date));
  // Cut to 32 bits, the length 4294967296 would be signed as 0 and the signature would differ.
  EXPECT_STREQ(binary->buf, "SharedKey id:qpMmVs3Tw9lT7n/W4vFSMPbiO+gi5z4Y8g43oLGm2Kg=");

  // Among the refused keys are one with a blank inside, one with a lone fifth character, which has
  // too few bits for a byte, one with three padding signs and one with data after the padding.
  for (const char* key : {"", "YSBz ZWN", "YSBzZ", "Y===", "YS=z"}) {
    EXPECT_EQ(error_of([&] { ov_host_call(ov_azure_generate_sentinel_key, "id", key, 1, date); }),
              "the shared key is not valid Base64");
  }
}

}  // namespace
