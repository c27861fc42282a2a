#pragma once

#include <utility>

// Runs an action, which must not throw, when the scope is left in any way.
template <class Action>
class [[nodiscard]] ov_on_exit_t {
 public:
  explicit ov_on_exit_t(Action action) : action_(std::move(action)) {}
  ov_on_exit_t(const ov_on_exit_t&) = delete;
  ov_on_exit_t& operator=(const ov_on_exit_t&) = delete;
  ~ov_on_exit_t() { action_(); }

 private:
  Action action_;
};
