// Configuration text, arguments, expressions, procedure calls and the configuration cache.

#include <gmock/gmock.h>
#include <unistd.h>

#include "common/support/dlist.h"
#include "common/support/log.h"
#include "common/support/string.h"
#include "common/support/value.h"
#include "tests/fixture/test_host.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

void say(ov_expr_eval_ctx_t* eval_ctx, ov_module_t* module, ov_expr_args_t* args) {
  const ov_evaluation_t text(eval_ctx, args->first->expr);
  OV_LOG_INFO("%s to %s: %s", eval_ctx->module->name, module->name,
              text->defined ? text->string->buf : "undefined");
}

constexpr const char* SAY_NAMES[] = {"text"};
constexpr ov_value_type_t SAY_TYPES[] = {OV_VALUE_TYPE_STRING};
constexpr ov_expr_proc_t SAY = {.name = "say",
                                .cb = ov_entry<say>,
                                .num_args = 1,
                                .arg_names = SAY_NAMES,
                                .arg_types = SAY_TYPES};
constexpr ov_module_exports_t EXPORTS = {.num_procs = 1, .procs = &SAY};
constexpr ov_module_descriptor_t SPEAKER = {.exports = &EXPORTS};

class HostConfig : public testing::Test {
 protected:
  // The directive `Key ARGUMENT` of a new module.
  const ov_directive_t* directive(const std::string& argument) {
    host.restart();
    return host.plain_module(OV_MODULE_TYPE_INPUT, "Key " + argument)->directives->next;
  }

  test_host_t host;
};

TEST_F(HostConfig, BuildsTheTreeWithPlaces) {
  const ov_module_t* module =
      host.configure(SPEAKER, "# note\r\n <User a b>\r\n\tKey  v # w \r\n</user>\r\nLast");
  const ov_directive_t* user = module->directives->next;
  EXPECT_STREQ(user->args, "a b");
  EXPECT_STREQ(user->first_child->args, "v # w");
  EXPECT_EQ(user->first_child->line, 5);
  EXPECT_EQ(user->first_child->args_column, 7);
  EXPECT_EQ(user->first_child->next, nullptr);
  EXPECT_STREQ(ov_cfg_get_value(user, "LAST"), "");
  EXPECT_EQ(ov_cfg_get_value(user, "Key"), nullptr);
}

TEST_F(HostConfig, ReportsEachMistakeAtItsLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"<User a", "3: the line must end with '>'"},
      {"<User a>", "4: unexpected </Module>"},
      {"</Module>\n<Module b>\n<Module c>", "4: <Module> is not closed"},
      {"</Module>\nColour red\n<Module b>", "4: unknown global directive 'Colour'"},
      {"</Module>\nLogLevel loud\n<Module b>", "4: 'LogLevel' must be"},
      {"</Module>\n<Module test>", "4: module 'test' is already defined"},
      {"</Module>\n<Module ../up>", "4: a module needs a name"},
      {"</Module>\n<Module b>", "4: module 'b' has no 'Plugin'"},
      {"BufferSize 0", "3: 'BufferSize' must be a number"},
      {"QueueLimit 1\nQueueLimit 2", "4: 'QueueLimit' is already defined"},
      {"InputType none", "3: there is no input reader 'none'"},
      {"Every nan test->say('a')", "3: 'Every' takes a positive number"},
      {"OnRecord say('a')", "3: instance->procedure(arguments) was expected"},
      {"OnRecord other->say('a')", "3: there is no module 'other'"},
      {"OnRecord test->sing()", "3: module 'test' has no procedure 'sing'"},
      {"OnRecord test->say()", "3: say() takes 1 argument(s)"},
      {"OnRecord test->say(1)", "3: argument 'text' of say() must be of type string"},
      {"OnRecord test->say('a) ", "3: the closing quote is missing"},
      {"OnRecord test->say(\"\\q\")", "3: unknown backslash escape"},
      {"OnRecord test->say('a') x", "3: the call must end with ')'"},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_THAT(host.config_error(SPEAKER, text), StartsWith(std::string("test.conf:") + error));
  }
  EXPECT_THAT(host.config_error({.version = 4}, ""), HasSubstr(":2: plug-in 'test' has interface"));
}

TEST_F(HostConfig, ParsesUrls) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://a.example", "||a.example|80|"},
      {"HTTPS://u:p@[::1]/x?y=@", "u|p|::1|443|/x?y=@"},
      {"https://192.0.2.1:8443/", "||192.0.2.1|8443|/"},
      {"ftp://a", ""},
      {"http://", ""},
      {"http://a:65536", ""},
      {"http://[a]", ""},
      {"http://a/b c", ""},
  };
  for (const auto& [text, expected] : cases) {
    const ov_directive_t* key = directive(text);
    ov_http_url_t url;
    std::string parts;
    error_of([&] {
      ov_host_call(ov_cfg_url, key, &url);
      parts = std::string(url.user, url.user + url.user_len) + "|" +
              std::string(url.password, url.password + url.password_len) + "|" +
              std::string(url.host, url.host_len) + "|" + std::to_string(url.port) + "|" +
              std::string(url.path, url.path + url.path_len);
    });
    EXPECT_EQ(parts, expected) << text;
  }
}

TEST_F(HostConfig, ParsesHeaders) {
  ov_http_parsed_header_t header;
  ov_host_call(ov_cfg_http_header, directive("X-A :  b: c"), &header);
  EXPECT_EQ(std::string(header.name, header.name_len), "X-A");
  EXPECT_EQ(std::string(header.value, header.value_len), "b: c");
  for (const char* bad : {"X-A", ": b", "X A: b", "X-A: b\rc"}) {
    EXPECT_NE(error_of([&] { ov_host_call(ov_cfg_http_header, directive(bad), &header); }), "");
  }
}

TEST_F(HostConfig, UnquotesWithoutShowingASecretItCannotRead) {
  const auto unquote = [&](const char* text) {
    const ov_directive_t* key = directive(text);
    return std::string(ov_host_call(ov_cfg_unquote_string, key, ov_ctx_get()->pool));
  };
  EXPECT_EQ(unquote(R"(as "is")"), R"(as "is")");
  EXPECT_EQ(unquote(R"('C:\new\')"), R"(C:\new\)");
  EXPECT_EQ(unquote(R"("a\"\\\x41\n")"), "a\"\\A\n");
  EXPECT_EQ(error_of([&] { unquote("\"secret"); }),
            "test.conf:3: invalid 'Key': the closing quote is missing");
}

TEST_F(HostConfig, RunsCallsForEachRecordAndPeriodically) {
  host.configure(SPEAKER, "");
  ov_module_t* input = host.plain_module(OV_MODULE_TYPE_INPUT, R"(
    OnRecord test->say(field("Name"))
    Every 1.5 test->say("tick")
    Every 2 test->say(field("Name")))");
  host.start(input);

  ov_module_add_record_input(input, nullptr, ov_record_new());
  ov_record_t* named = ov_record_new();
  ov_record_set_string(named, "Name", "x");
  ov_module_add_record_input(input, nullptr, named);
  for (int second = 0; second < 2; ++second) {
    host.advance(apr_time_from_sec(1));
    host.run();
  }
  EXPECT_THAT(host.log(), ElementsAre("INFO plain to test: undefined", "INFO plain to test: x",
                                      "INFO plain to test: tick",
                                      "ERROR field(\"Name\") is evaluated without a record"));
  // What the procedure logs names its module; what escapes it is a failure of the caller's call.
  EXPECT_EQ(host.logged_by("test", "INFO plain to test: "), 3U);
  EXPECT_EQ(host.logged_by("plain", "ERROR field("), 1U);
}

TEST_F(HostConfig, CacheOutlivesTheHost) {
  const auto get = [](const char* module) {
    char* text = nullptr;
    ov_host_call(ov_config_cache_get_string, module, "key", &text);
    return std::string(text != nullptr ? ov_text_ptr(text).get() : "(none)");
  };
  ov_host_call(ov_config_cache_set_string, "a", "key", "a longer, older value");
  ov_host_call(ov_config_cache_set_string, "a", "key", "two\nlines");
  host.restart();
  EXPECT_EQ(get("a"), "two\nlines");
  EXPECT_EQ(get("b"), "(none)");

  // A write that fails leaves the old value. A directory in the way of the temporary file is
  // removed, so the failure comes from a file in the place of the cache's directory.
  const std::filesystem::path cache = host.directory() / "cache";
  std::filesystem::rename(cache, host.directory() / "kept");
  host.write_file("cache", "");
  EXPECT_THAT(error_of([] { ov_host_call(ov_config_cache_set_string, "a", "key", "new"); }),
              StartsWith("couldn't write"));
  std::filesystem::remove(cache);
  std::filesystem::rename(host.directory() / "kept", cache);
  EXPECT_EQ(get("a"), "two\nlines");
}

// A run could not keep its state there, so a check refuses it; the check itself makes nothing.
TEST_F(HostConfig, RefusesACacheDirThatCannotBeMadeAtItsLine) {
  namespace fs = std::filesystem;
  const auto at = [&](const char* name) { return (host.directory() / name).make_preferred(); };
  host.write_file("plain", "");
  fs::create_directory(at("locked"));
  fs::permissions(at("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  // Whoever may write there all the same (root) makes the directory no refusal.
  const bool locked = ::access(at("locked").string().c_str(), W_OK) != 0;
  const auto refused = [](const std::string& error) { return "test.conf:2: CacheDir " + error; };
  const std::pair<fs::path, std::string> cases[] = {
      {at("plain"), refused("'" + at("plain").string() + "' is not a directory")},
      {at("plain/cache"), refused("'" + at("plain/cache").string() + "' cannot be created: '" +
                                  at("plain").string() + "' is not a directory")},
      {at("locked/a/b"),
       locked ? refused("'" + at("locked/a/b").string() + "' cannot be created in '" +
                        at("locked").string() + "'; Permission denied")
              : ""},
      {at("new/deeper"), ""},
      {at("cache"), ""},
  };
  for (const auto& [path, error] : cases) {
    EXPECT_EQ(error_of([&] {
                host.configure_globals("LogLevel info\nCacheDir '" + path.string() + "'");
              }),
              error);
  }
  EXPECT_EQ(error_of([&] { host.configure_globals("LogLevel info\nCacheDir ''"); }),
            "test.conf:2: 'CacheDir' needs a value");
  EXPECT_FALSE(fs::exists(at("new")));
  EXPECT_TRUE(fs::is_empty(at("locked")));
  fs::permissions(at("locked"), fs::perms::owner_all);
}

TEST_F(HostConfig, RunsPeriodicCallsAtTheirIntervalWhateverTheWallClockDoes) {
  host.configure(SPEAKER, "");
  ov_module_t* input = host.plain_module(OV_MODULE_TYPE_INPUT, "Every 10 test->say('tick')");
  host.start(input);
  for (const apr_interval_time_t step : {-apr_time_from_sec(3600), apr_time_from_sec(3600)}) {
    host.step_wall_clock(step);
    host.advance(apr_time_from_sec(9));
    host.run();
    EXPECT_EQ(host.logged("tick"), step < 0 ? 0u : 1u);
    host.advance(apr_time_from_sec(1));
    host.run();
    EXPECT_EQ(host.logged("tick"), step < 0 ? 1u : 2u);
  }
}

}  // namespace
