// Which module instance a log line names, and how a module that cannot start is reported.

#include "common/support/log.h"

#include <gmock/gmock.h>

#include <string>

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
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_THAT(lines, HasSubstr(" INFO [registry] Registry scan started\n"));
  EXPECT_THAT(lines, HasSubstr(" INFO [registry] includes: 1\n"));
  EXPECT_THAT(lines, HasSubstr(" INFO [registry] Module 'other': went\n"));
  EXPECT_THAT(lines, HasSubstr(" INFO [registry] Module 'registry' is here\n"));
  EXPECT_THAT(lines, HasSubstr(" INFO Module 'registry': of the host\n"));
}

TEST(HostLog, AModuleThatCannotStartIsReportedAtItsSection) {
  test_host_t host;
  host.plain_module(OV_MODULE_TYPE_OUTPUT, "", "out");
  host.configure(STUCK, "");
  EXPECT_EQ(error_of([] { ov_host_call(ov_standin_start_all); }),
            "test.conf:1: test couldn't start: no room");
}

}  // namespace
