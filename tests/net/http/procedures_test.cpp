/*
 * Runs the two expression procedures that add an HTTP header and set the request path, and
 * compares the text of each result. The fixture parses expression strings into an argument list,
 * evaluates them against one log record, and folds the boolean result or the raised error into a
 * single string. Headers and path persist across calls within a test, so later expectations depend
 * on earlier calls.
 */
#include <gmock/gmock.h>

#include "common/support/string.h"
#include "common/support/value.h"
#include "tests/net/http/http_rig.h"

namespace {

using namespace std::string_literals;
using testing::ElementsAre;

class Procedures : public testing::Test {
 protected:
  Procedures() { ov_expr_eval_ctx_init(&eval_ctx, record.get(), module, nullptr); }
  ~Procedures() override { ov_http_set_path(&path, nullptr); }

  // An expression that gives these bytes, as a field of a log record does.
  std::string logged(std::string_view bytes) {
    // The current field count goes into the name, so a later call does not overwrite a field that
    // an earlier expression still refers to. Going through the record also carries bytes such as
    // NUL, which would cut the expression text short at c_str() in parse().
    const std::string name = "f" + std::to_string(ov_dlist_size(record->fields));
    ov_record_set_field_value(record.get(), name.c_str(),
                              ov_value_make_string(ov_string_make(bytes)).release());
    return "field(\"" + name + "\")";
  }

  // Both give "changed", "unchanged" or the error.
  std::string add(const std::string& name, const std::string& value) {
    const ov_expr_args_t args = parse({name, value});
    return outcome([&] { return ov_expr_eval_add_http_header(&eval_ctx, &headers, &args); });
  }
  std::string set_path(const std::string& text) {
    const ov_expr_args_t args = parse({text});
    return outcome([&] { return ov_expr_eval_set_http_request_path(&eval_ctx, &path, &args); });
  }

  // Declaration order matters: module is initialised by calling host, and the constructor body
  // then uses both module and record.
  test_host_t host;
  ov_module_t* module = host.plain_module(OV_MODULE_TYPE_OUTPUT);
  ov_record_ptr record{ov_record_new()};
  ov_expr_eval_ctx_t eval_ctx{};
  ov_http_headers_t headers;
  ov_http_path_t* path = nullptr;
  const std::string undef = "field(\"absent\")";

 private:
  ov_expr_args_t parse(const std::vector<std::string>& texts) {
    ov_expr_args_t args{};
    for (const std::string& text : texts) {
      // Arguments come from the module's pool, so they outlive this function; their order in the
      // list is the procedure's parameter order.
      auto* arg = ov_pool_new<ov_expr_arg_t>(module->pool);
      arg->expr = ov_host_call(ov_expr_parse, module, text.c_str(), module->pool, "test", 1, 1);
      ov_dlist_append(args, arg);
    }
    return args;
  }

  static std::string outcome(const std::function<bool()>& procedure) {
    bool changed = false;
    // changed stays false if the procedure fails, so the error text has to be tested first or a
    // failure would read as "unchanged".
    const std::string error = error_of([&] { changed = procedure(); });
    return !error.empty() ? error : changed ? "changed" : "unchanged";
  }
};

TEST_F(Procedures, SetAHeaderAndThePathAndTellWhetherTheyChanged) {
  EXPECT_EQ(add("'X-a_b.1!'", logged("one\t\xc3\xa9")), "changed");
  EXPECT_EQ(add("'X-a_b.1!'", logged("one\t\xc3\xa9")), "unchanged");
  EXPECT_EQ(add("'Empty'", "''"), "changed");
  EXPECT_THAT(header_lines(headers), ElementsAre("X-a_b.1!: one\t\xc3\xa9", "Empty: "));

  EXPECT_EQ(set_path("'a?b=%20'"), "changed");
  // The previous call stored the path with a leading slash added, so this spelling equals the
  // stored one.
  EXPECT_EQ(set_path("'/a?b=%20'"), "unchanged");
  EXPECT_STREQ(path->str->buf, "/a?b=%20");
}

TEST_F(Procedures, RefuseUndefinedAndMistypedArguments) {
  EXPECT_EQ(add(undef, undef), "name is undef");
  // Both arguments are checked for undef before either type is checked, so the numeric name is not
  // what gets reported.
  EXPECT_EQ(add("1", undef), "value is undef");
  EXPECT_EQ(add("1", "'v'"), "string type required for 'name'");
  EXPECT_EQ(add("''", "1"), "non-empty string required for 'name'");
  EXPECT_EQ(add("'n'", "1"), "string type required for 'value'");
  EXPECT_EQ(set_path(undef), "path is undef");
  EXPECT_EQ(set_path("1"), "string type required for 'path'");
}

TEST_F(Procedures, LetNoLogDataChangeTheShapeOfARequest) {
  // Seeds a value so the final check can show that refused calls neither replace nor add a header.
  add("'A'", "'kept'");
  const auto invalid = [](const char* byte, const char* place) {
    return "Invalid character (0x"s + byte + ") in HTTP " + place;
  };
  EXPECT_EQ(add("'A'", logged("x\r\nEvil: 1")), invalid("0D", "header value"));
  EXPECT_EQ(add("'A'", logged("\nEvil: 1")), invalid("0A", "header value"));
  // The s suffix keeps the byte after the NUL; a plain literal would end at "x".
  EXPECT_EQ(add("'A'", logged("x\0y"s)), invalid("00", "header value"));
  EXPECT_EQ(add("'A'", logged("\x7f")), invalid("7F", "header value"));
  EXPECT_EQ(add(logged("Evil: 1"), "'x'"), invalid("3A", "header name"));
  EXPECT_EQ(add(logged("A\0"s), "'x'"), invalid("00", "header name"));
  EXPECT_EQ(add(logged("\xe9"), "'x'"), invalid("E9", "header name"));
  // Mixed case shows that the match ignores case, while the error repeats the name as given.
  for (const std::string name : {"Content-Length", "transfer-ENCODING", "host"}) {
    EXPECT_EQ(add(logged(name), "'5'"),
              "HTTP header '" + name + "' cannot be set: the writer alone writes it");
  }
  EXPECT_EQ(set_path(logged("/ HTTP/1.0")), invalid("20", "request path"));
  EXPECT_EQ(set_path(logged("/\r\n")), invalid("0D", "request path"));
  EXPECT_THAT(header_lines(headers), ElementsAre("A: kept"));
  EXPECT_EQ(path, nullptr);
}

}  // namespace
