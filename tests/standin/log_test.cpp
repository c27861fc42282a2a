// Which module instance a log line names, and how a module that cannot start is reported.

#include "common/support/log.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "common/support/module.h"
#include "tests/fixture/test_host.h"

namespace {

using testing::HasSubstr;

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

ov_record_t* read(ov_input_t* /*input*/, void* /*data*/) {
  OV_LOG_WARNING("read");
  return nullptr;
}

// Registers a reader under its own name without naming itself, as a decoder does.
void reader_config(ov_module_t* module) {
  OV_LOG_INFO("configured");
  ov_module_input_func_register(nullptr, module->name, ov_entry<read>, nullptr, nullptr);
}

void refuse_to_start(ov_module_t* /*module*/) { OV_THROW("no room"); }

void name_itself(ov_module_t* /*module*/) {
  OV_LOG_INFO("Module 'registry': Registry scan started");
  OV_LOG_INFO("Module 'registry' : includes: 1");
  OV_LOG_INFO("Module 'other': went");
  OV_LOG_INFO("Module 'registry' is here");
}

constexpr ov_module_descriptor_t SELF_NAMING = {.type = OV_MODULE_TYPE_INPUT,
                                                .config = ov_entry<name_itself>};
constexpr ov_module_descriptor_t DECODER = {.type = OV_MODULE_TYPE_EXTENSION,
                                            .config = ov_entry<reader_config>};
constexpr ov_module_descriptor_t STUCK = {.type = OV_MODULE_TYPE_INPUT,
                                          .start = ov_entry<refuse_to_start>};

TEST(HostLog, ALineNamesTheModuleWhoseCodeLoggedIt) {
  test_host_t host;
  host.configure(DECODER, "", "decoder");
  ov_module_t* input = host.plain_module(OV_MODULE_TYPE_INPUT, "InputType decoder", "input");
  EXPECT_EQ(host.logged_by("decoder", "INFO configured"), 1U);

  ov_input_t datagram{};
  EXPECT_EQ(ov_host_call(ov_standin_read, input, &datagram), nullptr);
  EXPECT_EQ(host.logged_by("decoder", "WARNING read"), 1U);

  OV_LOG_INFO("the host's own");
  EXPECT_EQ(host.logged_by("", "the host's own"), 1U);
}

// The tag names the module; a text that names it too would say so twice.
TEST(HostLog, AModuleIsNamedOnceOnALineOfStandardError) {
  test_host_t host;
  ov_standin_set_log_sink(nullptr);
  testing::internal::CaptureStderr();
  host.configure(SELF_NAMING, "", "registry");
  OV_LOG_INFO("Module 'registry': of the host");
  ASSERT_TRUE(ov_standin_flush_log(apr_time_from_sec(10)));
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_THAT(lines, HasSubstr(" INFO [registry] Registry scan started\n"));
  EXPECT_THAT(lines, HasSubstr(" INFO [registry] includes: 1\n"));
  EXPECT_THAT(lines, HasSubstr(" INFO [registry] Module 'other': went\n"));
  EXPECT_THAT(lines, HasSubstr(" INFO [registry] Module 'registry' is here\n"));
  EXPECT_THAT(lines, HasSubstr(" INFO Module 'registry': of the host\n"));
}

#ifndef _WIN32
// The lines that a pipe gives, read until it ends.
std::string drain(int descriptor) {
  std::string text;
  char chunk[65536];
  for (ssize_t len = 0; (len = ::read(descriptor, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<size_t>(len));
  }
  return text;
}

size_t count(const std::string& text, std::string_view part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}
#endif

// Standard error is a pipe that nobody reads, as a pager left open is: logging goes on at once,
// and the lines that did not fit are counted, in a line that comes before the next one written.
TEST(HostLog, AStandardErrorThatTakesNothingHoldsNoOneAndTheDroppedLinesAreCounted) {
#ifdef _WIN32
  GTEST_SKIP() << "the test moves standard error with POSIX calls";
#else
  constexpr int FLOOD = 40000;
  test_host_t host;
  ov_standin_set_log_sink(nullptr);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(pipe_ends[1], STDERR_FILENO);
  ::close(pipe_ends[1]);

  auto flood = std::async(std::launch::async, [] {
    for (int i = 0; i < FLOOD; ++i) {
      OV_LOG_INFO("line %d of a flood that fills any pipe", i);
    }
  });
  const bool returned = flood.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  auto read = std::async(std::launch::async, drain, pipe_ends[0]);
  ASSERT_TRUE(ov_standin_flush_log(apr_time_from_sec(20)));
  OV_LOG_INFO("after the flood");
  ASSERT_TRUE(ov_standin_flush_log(apr_time_from_sec(20)));
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  const std::string lines = read.get();
  ::close(pipe_ends[0]);

  EXPECT_TRUE(returned) << "logging waited for standard error";
  const size_t written = count(lines, " of a flood ");
  ASSERT_LT(written, static_cast<size_t>(FLOOD));
  const std::string notice =
      " WARNING " + std::to_string(FLOOD - written) + " log line(s) dropped: ";
  EXPECT_EQ(count(lines, notice), 1U) << lines.substr(lines.size() - 300);
  EXPECT_LT(lines.find(notice), lines.find(" INFO after the flood\n"));
  EXPECT_EQ(count(lines, " INFO line 0 of a flood "), 1U);
#endif
}

TEST(HostLog, AModuleThatCannotStartIsReportedAtItsSection) {
  test_host_t host;
  host.plain_module(OV_MODULE_TYPE_OUTPUT, "", "out");
  host.configure(STUCK, "");
  EXPECT_EQ(error_of([] { ov_host_call(ov_standin_start_all); }),
            "test.conf:1: test couldn't start: no room");
}

}  // namespace
