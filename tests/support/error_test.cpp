/*
 * Drives errors through the border between C++ exceptions and the host's own, which jump to a
 * setjmp handler. ov_entry turns what a plug-in function throws into a host exception, and
 * ov_host_call turns that back into a C++ one for its caller. error_of gives the message that
 * arrives, or an empty text if none does.
 */
#include "common/support/error.h"

#include <gmock/gmock.h>

#include <stdexcept>

#include "common/support/log.h"
#include "common/support/scope.h"
#include "tests/fixture/test_host.h"

namespace {

using testing::ElementsAre;

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// A plug-in whose every frame owns heap memory, so that a skipped destructor is also a leak.
std::vector<std::string> unwound;

// The name is noted when the guard is destroyed, so the list shows the order of unwinding,
// innermost frame first.
auto frame(const char* name) {
  return ov_on_exit_t([name = std::make_shared<std::string>(name)] { unwound.push_back(*name); });
}

void failing_procedure(ov_expr_eval_ctx_t*, ov_module_t*, ov_expr_args_t*) {
  const auto owned = frame("procedure");
  ov_host_call(ov_value_from_string, "xyz", OV_VALUE_TYPE_BINARY);
}

void calling_start(ov_module_t* module) {
  const auto owned = frame("start");
  // The error crosses the border twice: from the failing conversion into the procedure, then from
  // the procedure through the host into this function.
  ov_host_call(ov_standin_call, module, "test->fail()", nullptr);
}

constexpr ov_expr_proc_t PROCEDURE = {.name = "fail", .cb = ov_entry<failing_procedure>};
constexpr ov_module_exports_t EXPORTS = {.num_procs = 1, .procs = &PROCEDURE};
constexpr ov_module_descriptor_t PLUGIN = {.start = ov_entry<calling_start>, .exports = &EXPORTS};

TEST(Errors, CrossHostAndPlugInFramesWithEveryDestructorRun) {
  test_host_t host;
  unwound.clear();
  ov_module_t* module = host.configure(PLUGIN, "");

  EXPECT_EQ(error_of([&] { host.start(module); }), "'xyz' is not a valid binary value");
  EXPECT_THAT(unwound, ElementsAre("procedure", "start"));
  EXPECT_EQ(ov_get_exception_context()->handler, nullptr);
  EXPECT_EQ(std::current_exception(), nullptr);
}

apr_status_t failing_call() { return APR_EOF; }
void check_failing_call() { OV_CHECK_APR(failing_call()); }

TEST(Errors, ReachAHandWrittenHostHandlerWithCauseAndStatus) {
  std::jmp_buf handler;
  ov_get_exception_context()->handler = &handler;
  // setjmp returns 0 at first and a second time, with another value, when the entry point jumps
  // here.
  if (setjmp(handler) == 0) {
    ov_entry<check_failing_call>();
    ADD_FAILURE() << "the entry point returned";
  }
  ov_exception_context_t* context = ov_get_exception_context();
  // A handler left in place would have a later error jump into a frame that has ended.
  context->handler = nullptr;

  EXPECT_TRUE(std::exchange(context->caught, false));
  EXPECT_STREQ(context->exception.cause, "failing_call()");
  EXPECT_STREQ(context->exception.func, "check_failing_call");
  EXPECT_EQ(context->exception.status, APR_EOF);
}

void throw_standard_exception() { throw std::length_error("too long"); }

TEST(Errors, OfTheStandardLibraryBecomeHostExceptions) {
  EXPECT_EQ(error_of([] { ov_host_call(ov_entry<throw_standard_exception>); }), "too long");
}

TEST(Errors, CanBeCarriedPastACLibrary) {
  ov_deferred_error_t deferred;
  EXPECT_FALSE(deferred.run([] { OV_THROW("number %d", 7); }));
  EXPECT_EQ(error_of([&] { deferred.rethrow(); }), "number 7");
  // The first rethrow used up the stored error, so the second does nothing.
  EXPECT_EQ(error_of([&] { deferred.rethrow(); }), "");
}

TEST(ErrorsDeathTest, WithoutAHandlerEndTheProcess) {
  EXPECT_DEATH(ov_entry<throw_standard_exception>(), "FATAL: Uncaught exception.; too long");
}

TEST(ErrorsDeathTest, AnAssertionReportsItsConditionAsWritten) {
  const ov_dlist_t<ov_event_t> list{};
  // The condition is reported with its macro unexpanded; the parentheses are escaped because the
  // text is a regular expression.
  EXPECT_DEATH(OV_ASSERT(OV_DLIST_FIRST(&list) != NULL), "OV_DLIST_FIRST\\(&list\\) != NULL");
}

}  // namespace
