#include <gmock/gmock.h>

#include "common/support/string.h"
#include "common/support/value.h"
#include "modules/output/cloudout/json/json.h"
#include "tests/fixture/test_host.h"

namespace {

using namespace std::literals;

std::string nested(int levels) {
  return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(JsonObjectText, OneWholeObjectPasses) {
  for (const std::string& text :
       {"{}"s, R"({"a":[1,{"b":"}"}]})"s, "{\t\"a\" :\r\n1}"s, R"({"a":"/* x */"})"s,
        "{\"\xc3\xa4\":\"\xf0\x9f\x98\x80\x7f\"}"s, R"({"a":123456789012345678901234567890e999})"s,
        nested(JSON_MAX_EMBEDDED_DEPTH)}) {
    EXPECT_TRUE(json_is_object_text(text)) << text;
  }
}

TEST(JsonObjectText, WhatCouldBreakTheTextAroundItFails) {
  for (const std::string& text :
       {""s, "{"s, " {}"s, "{} "s, "[]"s, "{}{}"s, "{},{}"s, "{} x}"s, R"({"a":})"s, R"({"a":{})"s,
        // Unfinished tokens, behind the object and inside it.
        R"({"a":1} //})"s, R"({"a":1} /*})"s, R"({"a":1} "})"s, R"({"a":1 //})"s,
        // Comments, which strict JSON does not have.
        R"({"a":/*x*/"b"})"s, R"({"a":1 /* } */})"s, "{\"a\":1 // }\n}"s, "{/**/}"s,
        // Not UTF-8: stray, overlong, a surrogate, beyond U+10FFFF, in a comment.
        "{\"a\":\"\xff\"}"s, "{\"a\":\"\xc0\x80\"}"s, "{\"\xed\xa0\x80\":1}"s,
        "{\"a\":\"\xf4\x90\x80\x80\"}"s, "{/*\xff*/}"s,
        // Not blanks.
        "{\f}"s, "{\v}"s, "{/*\0*/}"s, nested(JSON_MAX_EMBEDDED_DEPTH + 1), nested(1000000)}) {
    EXPECT_FALSE(json_is_object_text(text)) << text.substr(0, 200);
  }
}

class JsonFromRecord : public testing::Test {
 protected:
  void add(const std::string& name, ov_value_t* value) {
    ov_record_append_field_value(record.get(), name.c_str(), value);
  }
  void add(const std::string& name, std::string_view text) {
    add(name, ov_value_make_string(ov_string_make(text)).release());
  }
  std::string json(bool pretty = false) { return record_to_json_ctx(ctx, pretty)->buf; }

  // Of a record that has only these fields, with the values 1, 2, ...
  std::string unflattened(const std::vector<std::string>& names) {
    record.reset(ov_record_new());
    int64_t number = 0;
    for (const std::string& name : names) {
      add(name, ov_value_new_integer(++number));
    }
    ctx = {.jsondata = record.get(), .unflatten = true};
    return json();
  }

  test_host_t host;
  ov_record_ptr record{ov_record_new()};
  ov_json_parser_ctx_t ctx{.jsondata = record.get()};
};

TEST_F(JsonFromRecord, EveryTypeHasItsForm) {
  const uint8_t address[] = {10, 0, 0, 1};
  add("s", "a/\"\n\0z"sv);
  add("i", ov_value_new_integer(INT64_MIN));
  add("b", ov_value_from_string("TRUE", OV_VALUE_TYPE_BOOLEAN));
  add("u", ov_value_make_undefined(OV_VALUE_TYPE_INTEGER).release());
  add("ip", ov_value_new_ipaddress(OV_IP_V4, address));
  ov_record_set_datetime(record.get(), "t", 1500000);
  ov_record_set_datetime(record.get(), "never", INT64_MAX);
  EXPECT_EQ(json(), R"({"s":"a/\"\n\u0000z","i":-9223372036854775808,"b":true,"u":null,)"
                    R"("ip":"10.0.0.1","t":"1970-01-01T00:00:01.500000Z","never":null})");
  ctx.date_format = "%Y";
  EXPECT_THAT(json(), testing::HasSubstr(R"("t":"1970")"));
}

TEST_F(JsonFromRecord, HiddenFieldsAndRawEventAreLeftOut) {
  for (const char* name : {"_a", "b", ".c", "RAW_EVENT"}) {
    add(name, "");
  }
  EXPECT_EQ(json(), R"({"b":""})");
  ctx.include_hidden = true;
  EXPECT_EQ(json(), R"({"_a":"","b":"",".c":""})");
}

TEST_F(JsonFromRecord, BytesThatAreNotUtf8AreEscapedInNamesAndValues) {
  add("n\xe4", "\xc3\xa4\xff\xc0\x80\\\xe2\x82");
  EXPECT_EQ(json(), "{\"n\\u00E4\":\"\xc3\xa4\\u00FF\\u00C0\\u0080\\\\\\u00E2\\u0082\"}");
}

TEST_F(JsonFromRecord, TheEntryPointsAgree) {
  add("a", "x");
  EXPECT_EQ(json(true), R"({    "a": "x"})");
  EXPECT_STREQ(ov_record_to_json_string_ex(record.get())->buf, R"({"a":"x"})");
  EXPECT_STREQ(ov_record_to_json_pooled_string_ex(ov_ctx_get()->pool, record.get())->buf,
               R"({"a":"x"})");
  ov_record_to_json_ex(record.get());
  EXPECT_EQ(record_text(*record, "raw_event"), R"({"a":"x"})");
}

TEST_F(JsonFromRecord, DetectionEmbedsOnlyOneWholeObjectOrArray) {
  const std::pair<const char*, const char*> cases[] = {
      {"[1,2]", "[1,2]"},
      {" [] ", " [] "},
      {R"({"a":1})", R"({"a":1})"},
      {" {}", R"(" {}")"},
      {"12", R"("12")"},
      {"[", R"("[")"},
      {" ", R"(" ")"},
      {R"([1],"admin":[2])", R"("[1],\"admin\":[2]")"},
  };
  ctx.detect_json = true;
  for (const auto& [text, written] : cases) {
    ov_record_set_string(record.get(), "f", text);
    EXPECT_EQ(json(), "{\"f\":"s + written + "}");
  }
}

TEST_F(JsonFromRecord, UnflattenNestsDottedNamesAndLosesNoField) {
  EXPECT_EQ(unflattened({"a.b", "c", "a.d.e", "a.d.f"}),
            R"({"a":{"b":1,"d":{"e":3,"f":4}},"c":2})");
  EXPECT_EQ(unflattened({"{1.2}.x", "a..b"}), R"({"{1.2}.x":1,"a":{"":{"b":2}}})");
  EXPECT_EQ(unflattened({"header", "x.header"}), R"({"header":1,"x":{"header":2}})");
  EXPECT_EQ(unflattened({"header.x"}), R"({"header":{"x":1}})");
  EXPECT_EQ(unflattened({"a", "a.b"}), R"({"a":1,"a.b":2})");
  EXPECT_EQ(unflattened({"a.b.c", "a.b"}), R"({"a.b.c":1,"a":{"b":2}})");
}

TEST_F(JsonFromRecord, UnflattenKeepsANameWholeBeyondTheLimits) {
  const std::string deepest = "a" + std::string(126, '.');
  EXPECT_THAT(unflattened({deepest}), testing::EndsWith(":1" + std::string(127, '}')));
  for (const std::string& name : {deepest + ".", "a." + std::string(500, 'x')}) {
    EXPECT_EQ(unflattened({name}), "{\"" + name + "\":1}");
  }
}

}  // namespace
