// The state of the stand-in host, and what its source files offer each other. Unlike the exported
// calls, the functions here throw C++ exceptions.
#pragma once

#include <apr_poll.h>

#include <atomic>
#include <cstdarg>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/support/dlist.h"
#include "common/support/error.h"
#include "common/support/handles.h"
#include "common/support/log.h"
#include "standin/host/standin.h"

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

// A parsed `instance->procedure(arguments)`.
struct call_t {
  ov_module_t* exporter;
  const ov_expr_proc_t* procedure;
  ov_expr_args_t args;
};

struct periodic_call_t {
  call_t call;
  apr_interval_time_t interval;
  apr_time_t due;  // on the monotonic clock
};

struct instance_t;

// An event thread: the instances that it serves, and their queued events. In ovrun each instance
// has one of its own; before that, and in tests, the host's one loop serves them all on the
// thread that runs it. Callbacks of the instances of a loop are called one at a time, on its
// thread; any thread may queue an event for them.
struct loop_t {
  std::vector<instance_t*> members;  // fixed while the thread runs

  std::mutex lock;  // guards what follows, up to the thread
  ov_dlist_t<ov_event_t> immediate_events{};
  ov_dlist_t<ov_event_t> delayed_events{};  // by due time
  bool sleeping = false;  // the thread waits in its poll, and must be woken for an event
  bool woken = false;     // a wake-up is on its way

  // With a thread of its own: where it sleeps, which another thread can wake; used by that thread
  // alone, but for the wake-up.
  apr_pollset_t* pollset = nullptr;
  std::vector<apr_pollfd_t> polled;    // what `pollset` holds
  std::mutex returned_lock;            // guards what follows
  std::vector<ov_record_t*> returned;  // made on this loop's thread, freed on another
  std::thread thread;
  std::atomic<bool> stopping = false;  // its members are to stop, and the thread to end
  std::atomic<bool> ended = false;     // the thread has stopped its members and ended
};

// Every ov_module_t is one of these.
struct instance_t : ov_module_t {
  const ov_module_descriptor_t* descriptor = nullptr;
  const ov_directive_t* section = nullptr;  // its <Module>, where errors of the instance are told
  ov_module_status_t status = OV_MODULE_STATUS_STOPPED;
  bool initialized = false;  // init has run, so shutdown must
  std::map<std::string, void*, std::less<>> data;
  std::vector<call_t> on_record;
  std::vector<periodic_call_t> every;

  loop_t* loop = nullptr;  // whose thread runs its callbacks
  std::mutex data_lock;    // guards `data`, which a reader on another thread may use
  bool has_pollset = false;
  bool poll_wanted = false;  // a poll event is owed as soon as a descriptor is ready
  std::vector<apr_pollfd_t> pollset;

  // An output's records. Inputs add to it from their threads; only the output takes from it.
  std::mutex queue_lock;  // guards the two lists
  ov_dlist_t<ov_record_t> queue{};
  ov_dlist_t<ov_record_t> arriving{};  // given and not yet seen by the OnRecord calls
  std::atomic<size_t> queue_size = 0;  // both lists together
  size_t queue_limit = 10000;
  bool awaits_room = false;  // guarded by the host's room_lock
};

struct reader_t {
  ov_module_input_func_decl_t decl;
  const ov_module_t* owner;  // whose code it is: the module that registered it, which lines name
};

struct host_t {
  ov_ctx_t ctx{};
  orvek_t orvek{};
  std::vector<std::unique_ptr<instance_t>> instances;  // in configuration order; fixed once started
  std::map<std::string, reader_t, std::less<>> readers;  // fixed once configured
  loop_t loop;  // serves every instance until each has its own
  std::vector<std::unique_ptr<loop_t>> own_loops;
  bool threads_left = false;  // a thread did not stop in time, and may still use anything
  std::mutex room_lock;       // guards the outputs' `awaits_room`
  std::mutex config_cache_lock;
};

// The open host.
host_t& the_host();

inline instance_t& instance_of(ov_module_t* module) { return *static_cast<instance_t*>(module); }
inline const instance_t& instance_of(const ov_module_t* module) {
  return *static_cast<const instance_t*>(module);
}

// log.cpp

// While it lives, the lines logged on this thread name `module` (NULL: none, the host's own). Set
// one around every call of a module's code, so that each line names the instance that wrote it.
class log_scope_t {
 public:
  explicit log_scope_t(const ov_module_t* module);
  log_scope_t(const log_scope_t&) = delete;
  log_scope_t& operator=(const log_scope_t&) = delete;
  ~log_scope_t();

  // The module that lines name now, or NULL.
  static const ov_module_t* current();

 private:
  const ov_module_t* previous_;
};

// log_writer.cpp: the buffer between the lines and standard error. Until the writer starts, with
// the first host, lines are written at once; they go on being so when its thread cannot start,
// and this gives the reason.
std::optional<std::string> log_writer_start();
// Never waits for the sink; drops the line, and counts it, when the buffer is full.
void log_writer_append(const std::string& line);
// Waits at most `patience` for what is buffered to be written. False when it was not.
bool log_writer_flush(apr_interval_time_t patience);

std::string format_text(const char* format, va_list args) OV_PRINTF(1, 0);
std::string status_text(apr_status_t status);

// Runs `step` for `module`, and logs its failure, which then names the module. A procedure that
// `step` calls names its own module while it runs; what escapes it is a failure of the statement.
template <class Step>
void log_failure(const ov_module_t& module, Step step) {
  const log_scope_t scope(&module);
  try {
    step();
  } catch (const ov_error_t& error) {
    OV_LOG_EXCEPTION(error, nullptr);
  }
}

// exception.cpp
std::string exception_text(const ov_exception_t& exception);

// value.cpp
std::string value_text(const ov_value_t& value);
ov_value_t value_copy(const ov_value_t& value);

// socket.cpp: writes the 4 or 16 bytes of the address.
bool address_parse(ov_ip_family_t family, const char* text, uint8_t* address);

// record.cpp
ov_field_t* record_find_field(const ov_record_t& record, const char* name);
ov_record_ptr record_clone(const ov_record_t& record);
void record_destroy(ov_record_t* record);
// From then on, records made on this thread are freed on it: those freed elsewhere wait, returned
// to the loop, for records_free_returned.
void records_set_home(loop_t& loop);
void records_free_returned(loop_t& loop);

// queue.cpp
void queue_clear(instance_t& output);
// Runs the OnRecord calls of an output for the records that have arrived since, and queues them
// for it. On the output's own thread, before each of its events, so that its statements run
// there.
void queue_admit(instance_t& output);
// From then on, outputs hear of the records that this thread queues for them only at
// queue_tell_outputs, which the loop calls after each callback.
void queue_defer_notices();
void queue_tell_outputs();

// event.cpp
void events_post_once(instance_t& instance, ov_event_type_t type, void* data);
void events_clear(loop_t& loop);
// When a delayed event is due, on the monotonic clock.
apr_time_t events_due(const ov_event_t& event);
// Takes the first event of `queue` if it is due at `now`, or NULL.
ov_event_t* events_take_due(loop_t& loop, ov_dlist_t<ov_event_t>& queue, apr_time_t now);
// When the first delayed event of the loop is due, or `otherwise`.
apr_time_t events_next_due(loop_t& loop, apr_time_t otherwise);
// Moves the events of `instance` from the host's loop to the instance's own.
void events_move(instance_t& instance);
// Wakes the loop's thread when it sleeps in its poll. Called with the loop's lock held.
void loop_wake(loop_t& loop);

// pollset.cpp: sleeps for at most `timeout`, or until woken, and queues the poll events that are
// owed.
void pollsets_wait(loop_t& loop, apr_interval_time_t timeout);
// Gives the loop a pollset of its own, which another thread can wake. Throws.
void pollsets_make_wakeable(loop_t& loop, apr_pool_t* pool);

// loop.cpp: one turn of the loop, as ov_standin_run_once.
bool loop_run_once(loop_t& loop, apr_interval_time_t max_wait);

// module.cpp
void modules_stop_and_shut_down();
// Runs the stop callback, once.
void module_stop(instance_t& instance);

// expr.cpp: both cut what they read off the front of `text`.
std::string take_quoted_text(std::string_view& text);
ov_expr_t* take_expression(std::string_view& text, apr_pool_t* pool);

// call.cpp
call_t call_parse(std::string_view text, apr_pool_t* pool);
// Throws unless `caller` may make the call: a private procedure is its exporter's alone.
void call_check_caller(const call_t& call, const ov_module_t& caller);
void call_run(call_t& call, ov_module_t* caller, ov_record_t* record);

// config_cache.cpp: throws, saying why, unless `path` is a directory or one can be made there. It
// leaves the file system as it was, so a check beside a running host changes nothing.
void cachedir_check(const std::string& path, apr_pool_t* pool);

// config_file.cpp: the first top-level directive, or NULL.
ov_directive_t* config_parse(std::string_view text, const char* filename, apr_pool_t* pool);

// config_args.cpp
bool is_conf_error(const ov_exception_t& exception);
const ov_directive_t* find_directive(const ov_directive_t* first, const char* keyword);
