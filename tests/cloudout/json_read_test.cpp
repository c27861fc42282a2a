#include <gmock/gmock.h>

#include "common/support/dlist.h"
#include "common/support/string.h"
#include "modules/output/cloudout/json/json.h"
#include "modules/output/cloudout/json/jsondata_parser.h"
#include "modules/output/cloudout/json/reader.h"
#include "tests/fixture/test_host.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr char PARSE_FAILURE[] = "ERROR failed to parse json string, ";
constexpr char TOO_DEEP[] = "ERROR failed to parse json string, nested too deeply";

std::string nested_objects(int levels, const std::string& innermost = "1") {
  std::string text;
  for (int level = 0; level < levels; ++level) {
    text += "{\"a\":";
  }
  return text + innermost + std::string(levels, '}');
}

class JsonToRecord : public testing::Test {
 protected:
  std::vector<std::string> read(std::string_view text) {
    record.reset(ov_record_new());
    ctx.jsondata = record.get();
    json_to_record_ctx(ctx, text);
    return record_fields(*record);
  }

  std::vector<std::string> types() {
    std::vector<std::string> names;
    for (const ov_field_t* field : record->fields) {
      names.emplace_back(ov_value_type_to_string(field->value->type));
    }
    return names;
  }

  test_host_t host;
  ov_record_ptr record;
  ov_json_parser_ctx_t ctx;
};

constexpr char MIXED[] = R"({"s":"x", "o":{"p":{"q\"":true}, "e":{}, "l":[{"r":null}, "\n"]},
                             /* comment */ "a":[ ], "e":{}, "n":null})";

TEST_F(JsonToRecord, NestedValuesAreKeptAsCompactText) {
  EXPECT_THAT(read(MIXED),
              ElementsAre("s=x", R"(o={"p":{"q\"":true},"e":{},"l":[{"r":null},"\n"]})", "a=[]",
                          "e={}", "n"));
  EXPECT_THAT(host.log(), IsEmpty());
}

TEST_F(JsonToRecord, FlattenJoinsTheNamesOutsideArrays) {
  ctx.flatten = true;
  EXPECT_THAT(read(MIXED),
              ElementsAre("s=x", "o.p.q\"=TRUE", R"(o.l=[{"r":null},"\n"])", "a=[]", "n"));
}

TEST_F(JsonToRecord, OnlyWholeNumbersOf64BitsAreIntegers) {
  EXPECT_THAT(read(R"({"a":-9223372036854775808,"b":9223372036854775808,"c":1.50,"d":1e3})"),
              ElementsAre("a=-9223372036854775808", "b=9223372036854775808", "c=1.50", "d=1e3"));
  EXPECT_THAT(types(), ElementsAre("integer", "string", "string", "string"));
}

TEST_F(JsonToRecord, OnlyAWholeDateBecomesADatetime) {
  constexpr char DATES[] = R"({"a":"2020-01-02T03:04:05Z", "b":"2020-01-02T03:04:05Z!",
      "c":"2020-01-02T03:04:05Z\u0000", "d":"3020-01-02T03:04:05Z", "e":"20"})";
  read(DATES);
  EXPECT_THAT(types(), testing::Each("string"));
  ctx.parse_date = true;
  read(DATES);
  EXPECT_THAT(types(), ElementsAre("datetime", "string", "string", "string", "string"));
}

TEST_F(JsonToRecord, RawEventTakesNoStringOrArray) {
  EXPECT_THAT(read(R"({"raw_event":{},"raw_event":"x","raw_event":[1],"RAW_EVENT":"y"})"),
              ElementsAre("raw_event={}", "RAW_EVENT=y"));
  ctx.flatten = true;
  EXPECT_THAT(read(R"({"raw_event":"x","b":1})"), ElementsAre("b=1"));
}

TEST_F(JsonToRecord, ALongNameIsCutAndAValueWithoutANameIsNotStored) {
  EXPECT_THAT(read("{\"" + std::string(600, 'k') + "\":1}"),
              ElementsAre(std::string(499, 'k') + "=1"));
  for (const char* text : {"1", "\"x\"", R"([{"a":1}])"}) {
    EXPECT_THAT(read(text), IsEmpty()) << text;
  }
}

TEST_F(JsonToRecord, BadTextIsLoggedAndSpoilsNeitherEarlierFieldsNorTheNextText) {
  EXPECT_THAT(read(std::string_view(R"({"a":1,"b":{"c":[2]}})", 18)), ElementsAre("a=1"));
  EXPECT_THAT(host.log(), ElementsAre(AllOf(testing::StartsWith(PARSE_FAILURE),
                                            testing::EndsWith(R"([{"a":1,"b":{"c":[2])"))));
  EXPECT_THAT(read(R"({"d":[3]})"), ElementsAre("d=[3]"));
  EXPECT_EQ(host.logged(PARSE_FAILURE), 1U);
  for (const std::string text : {"{\f\"e\":4}", "{\"e\":4}\v", "{\"e\":\"\xc0\x80\"}"}) {
    read(text);
  }
  EXPECT_EQ(host.logged(PARSE_FAILURE), 4U);
}

TEST_F(JsonToRecord, TooDeepNestingIsLogged) {
  for (const bool flatten : {false, true}) {
    ctx.flatten = flatten;
    EXPECT_THAT(read(nested_objects(JSON_MAX_DEPTH)), testing::SizeIs(1));
    EXPECT_THAT(read(nested_objects(JSON_MAX_DEPTH + 1)), IsEmpty());
  }
  EXPECT_EQ(host.logged(TOO_DEEP), 2U);
}

std::string describe(const ov_jsondata_t& members);

std::string describe(const ov_json_value_t& value) {
  switch (value.type) {
    case OV_JSON_VALUE_TYPE_BOOLEAN:
      return value.boolean ? "true" : "false";
    case OV_JSON_VALUE_TYPE_INTEGER:
      return std::to_string(value.integer);
    case OV_JSON_VALUE_TYPE_STRING:
      return value.string != nullptr ? "'" + std::string(value.string->buf) + "'" : "null";
    case OV_JSON_VALUE_TYPE_OBJECT:
      return "(" + describe(value.object->jsondata) + ")";
    default:
      return "?";
  }
}

std::string describe(const ov_jsondata_t& members) {
  std::string text;
  for (const ov_jsondata_field_t& member : members) {
    text += (text.empty() ? "" : " ") + member.name + "=" + describe(*member.value);
  }
  return text;
}

class JsonTree : public testing::Test {
 protected:
  static std::string read(std::string_view text) {
    ov_jsondata_parser_ctx_t ctx;
    ov_jsondata_parse(ctx, text);
    return describe(ctx.jsondata);
  }

  test_host_t host;
};

TEST_F(JsonTree, ObjectsBecomeListsAndArraysStayText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"s":"x","i":-12,"b":true,"n":null,"a":[1, "\n", [], null],"o":{"b":false}})",
       R"(s='x' i=-12 b=true n=null a='[1,"\n",[],null]' o=(b=false))"},
      {R"({"o":{"l":[1],"q\"":{"e":{}},"z":"\""}})", R"(o=(l='[1]' q"=(e=()) z='"'))"},
      {R"({"s":"{\"a\":1}","t":" {}","s":2})", "s=(a=1) t=' {}' s=2"},
      {R"({"a":9223372036854775807,"b":9223372036854775808,"c":1.5,"d":2e3})",
       "a=9223372036854775807 b='9223372036854775808' c='1.5' d='2e3'"},
  };
  for (const auto& [text, tree] : cases) {
    EXPECT_EQ(read(text), tree);
  }
  EXPECT_THAT(host.log(), IsEmpty());
}

TEST_F(JsonTree, WhatHasNoPlaceInTheTreeThrows) {
  EXPECT_EQ(error_of([] { read("[1]"); }), "map key name not found");
  EXPECT_EQ(error_of([] { read("\"x\""); }), "map key name not found");
  EXPECT_EQ(error_of([] { read(R"({"a":[{}]})"); }), "unexpected in_array");
  EXPECT_EQ(error_of([] { read(R"({"s":"{\"b\":1,\"a\":[{}]}"})"); }), "unexpected in_array");
}

TEST_F(JsonTree, BadTextIsLoggedAndKeepsTheMembersBeforeTheError) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1,"b":[2,)", "a=1"},     {R"({"id":0,})", "id=0"},
      {R"({"asd":"asd")", "asd='asd'"}, {"{\"a\":1,\f\"b\":2}", "a=1 b=2"},
      {"{\"a\":1}\v", "a=1"},           {"nonsense", ""},
      {R"({"s":"{oops"})", "s=()"},
  };
  for (const auto& [text, members] : cases) {
    host.clear_log();
    EXPECT_EQ(read(text), members) << text;
    EXPECT_EQ(host.logged(PARSE_FAILURE), 1U) << text;
  }
  host.clear_log();
  EXPECT_EQ(read("{\"a\": /* comments are allowed */ 1}"), "a=1");
  EXPECT_THAT(host.log(), IsEmpty());
}

TEST_F(JsonTree, TooDeepNestingIsLoggedAlsoWhenItGoesOnInAString) {
  EXPECT_THAT(read(nested_objects(JSON_MAX_DEPTH)), testing::HasSubstr("(a=1)"));
  EXPECT_THAT(host.log(), IsEmpty());
  EXPECT_EQ(read(R"({"first":1,"deep":)" + nested_objects(200000) + "}"), "first=1");
  EXPECT_THAT(read(nested_objects(JSON_MAX_DEPTH, R"("{\"b\":1}")")), testing::HasSubstr("(a=())"));
  EXPECT_EQ(host.logged(TOO_DEEP), 2U);
}

}  // namespace
