// Failures: C++ exceptions inside a plug-in, the host's setjmp and longjmp outside.
//
// A longjmp across a frame that owns something is undefined behaviour, so jumps are kept to the
// border. A host call that can throw goes through ov_host_call, and whatever the host calls goes
// through ov_entry.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "host/config.h"
#include "host/exception.h"

// The one exception type of the plug-ins.
class ov_error_t : public std::exception {
 public:
  explicit ov_error_t(const ov_exception_t& record) : record_(record) {}

  const ov_exception_t& record() const { return record_; }
  const char* what() const noexcept override { return ov_exception_get_message(&record_, 0); }

 private:
  ov_exception_t record_;
};

// Where an error was raised. The texts are constants.
struct ov_source_t {
  const char* file;
  int line;
  const char* func;
};
#define OV_HERE (ov_source_t{__FILE__, __LINE__, __func__})

// Throws an ov_error_t. `cause` is constant text or NULL; `format` may be NULL.
[[noreturn]] void ov_throw(ov_source_t source, const char* cause, apr_status_t status,
                           const char* format, ...) OV_PRINTF(4, 5);

// Reports a configuration error to the host, and passes on the exception that the host answers
// with.
[[noreturn]] void ov_throw_conf_error(ov_source_t source, const ov_directive_t* directive,
                                      const char* format, ...) OV_PRINTF(3, 4);

#define OV_THROW(...) ov_throw(OV_HERE, nullptr, APR_SUCCESS, __VA_ARGS__)
#define OV_THROW_STATUS(status, ...) ov_throw(OV_HERE, nullptr, status, __VA_ARGS__)
#define OV_CONF_ERROR(directive, ...) ov_throw_conf_error(OV_HERE, directive, __VA_ARGS__)

// Throws when an APR call fails, with its status and with its text, or `cause`, as the cause.
#define OV_CHECK_APR(call) OV_CHECK_APR_AS(call, #call, nullptr)
#define OV_CHECK_APR_MSG(call, ...) OV_CHECK_APR_AS(call, #call, __VA_ARGS__)
#define OV_CHECK_APR_AS(call, cause, ...)                                  \
  do {                                                                     \
    if (const apr_status_t ov_status = (call); ov_status != APR_SUCCESS) { \
      ov_throw(OV_HERE, cause, ov_status, __VA_ARGS__);                    \
    }                                                                      \
  } while (false)

// Logs a caught ov_error_t in the file's LOG_CATEGORY. `prefix` may be NULL.
#define OV_LOG_EXCEPTION(error, prefix) ov_log_exception(LOG_CATEGORY, &(error).record(), prefix)

// The exception being handled, whatever its type, as a host record. For use in a catch block.
ov_exception_t ov_current_exception() noexcept;

// The two halves of the host's protocol, on which the wrappers below are built.
void ov_run_under_host_handler(void (*body)(void*), void* data);
[[noreturn]] void ov_jump_to_host_handler(const ov_exception_t& exception);

// Calls `function`, which may throw by the host's protocol, and turns that into an ov_error_t:
//
//   ov_host_call(ov_expr_evaluate, &eval_ctx, &value, expr);
template <class Result, class... Params>
Result ov_host_call(Result (*function)(Params...), std::type_identity_t<Params>... args) {
  static_assert((std::is_trivially_destructible_v<Params> && ...),
                "the jump would skip a parameter's destructor");
  const auto run = [](auto body) {
    ov_run_under_host_handler([](void* data) { (*static_cast<decltype(body)*>(data))(); }, &body);
  };
  if constexpr (std::is_void_v<Result>) {
    run([&] { function(args...); });
  } else {
    Result result{};
    run([&] { result = function(args...); });
    return result;
  }
}

// Runs `body`; when it throws, lets the stack unwind and then throws by the host's protocol. The
// calling frame must own nothing.
template <class Body>
auto ov_at_border(Body body) {
  static_assert(std::is_trivially_destructible_v<Body>, "the jump would skip a capture");
  ov_exception_t failure;
  try {
    return body();
  } catch (...) {
    failure = ov_current_exception();
  }
  // Only here, outside the catch block, has the C++ exception been destroyed.
  ov_jump_to_host_handler(failure);
}

template <auto Function>
struct ov_entry_t;

template <class Result, class... Params, Result (*Function)(Params...)>
struct ov_entry_t<Function> {
  static Result call(Params... args) {
    return ov_at_border([&] { return Function(args...); });
  }
};

// `Function` in the form that the host may call, as a callback, input reader or procedure:
//
//   .config = ov_entry<trapdec_config>,
template <auto Function>
constexpr auto ov_entry = &ov_entry_t<Function>::call;

// Keeps an exception from crossing a C library. A callback runs its body through `run` and stops
// the library when that gives false; the library's caller then calls `rethrow`.
class ov_deferred_error_t {
 public:
  template <class Body>
  bool run(Body&& body) noexcept {
    try {
      body();
      return true;
    } catch (...) {
      error_ = std::current_exception();
      return false;
    }
  }

  void rethrow() {
    if (error_) {
      std::rethrow_exception(std::exchange(error_, nullptr));
    }
  }

 private:
  std::exception_ptr error_;
};
