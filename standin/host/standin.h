// How a program drives the stand-in host: ovrun and the test fixture. Plug-ins never see this.
//
// Calls that throw do so by the host's protocol, like the rest of the library.
#pragma once

#include <apr_file_io.h>

#include "host/log.h"
#include "host/module.h"
#include "host/record.h"

// Makes the process's one host, without modules. Throws.
OV_API void ov_standin_open();
// Stops and shuts down every module, inputs first, and frees everything.
OV_API void ov_standin_close();

// Gives the descriptor that a Plugin directive names, or throws.
using ov_standin_resolver_t = const ov_module_descriptor_t* (*)(const ov_directive_t* plugin);

// Applies the global directives of a configuration and configures its modules, in addition to those
// there are. Throws an exception whose message is "FILE:LINE: what is wrong".
OV_API void ov_standin_configure(const char* text, size_t len, const char* filename,
                                 ov_standin_resolver_t resolver);
// NULL when there is none of that name.
OV_API ov_module_t* ov_standin_find_module(const char* name);

// These pass on what the callbacks throw. The first start runs init too.
OV_API void ov_standin_start_all();
OV_API void ov_standin_start(ov_module_t* module);
OV_API void ov_standin_pause(ov_module_t* module);
OV_API void ov_standin_resume(ov_module_t* module);
OV_API void ov_standin_stop(ov_module_t* module);

// Runs `instance->procedure(arguments)` as a statement of `caller`. `record` may be NULL. Throws.
OV_API void ov_standin_call(ov_module_t* caller, const char* text, ov_record_t* record);

// Delivers what is due; when nothing is, it first sleeps until something is, a signal arrives or
// `max_wait` has passed. True when anything was delivered. What a callback throws is logged.
OV_API bool ov_standin_run_once(apr_interval_time_t max_wait);

// Waits at most `patience` for the log lines that standard error has not yet taken. False when
// some are still waiting. Lines are written by a thread of their own, so that no module waits for
// standard error; when it takes nothing, lines beyond a bound are dropped, and a line says how
// many.
OV_API bool ov_standin_flush_log(apr_interval_time_t patience);

// Gives each module instance an event thread of its own, with its own events, pollset and timers,
// and starts the threads, inputs last. Call it once, after ov_standin_start_all; from then on
// ov_standin_run_once has nothing to run. Throws.
OV_API void ov_standin_run_threads();
// Stops each instance on its own thread, inputs first, then the outputs, then the rest, and waits
// at most `patience` for the threads of each kind to end. False when one did not: it is left
// running, and ov_standin_close then frees nothing, since that thread may still use anything.
OV_API bool ov_standin_stop_threads(apr_interval_time_t patience);

// Makes is_orvek_terminate_req true. Safe in a signal handler.
OV_API void ov_standin_request_stop();

// For the built-in modules.

// Hands `input` to the reader that the InputType of `input_module` names, and gives its record or
// NULL. Lines that the reader logs name the module that registered it. Throws what it throws.
OV_API ov_record_t* ov_standin_read(ov_module_t* input_module, ov_input_t* input);

// True when every output has room. Otherwise `input` gets a read event once they have.
OV_API bool ov_standin_await_room(ov_module_t* input);
// Polls a file for `mask` (APR_POLLIN or APR_POLLOUT), where the platform can. Its readiness
// brings a read or write event with no socket.
OV_API void ov_standin_pollset_add_file(ov_module_t* module, apr_file_t* file, apr_int16_t mask);

// For tests.

// NULL brings back the system's clocks.
OV_API void ov_standin_set_clock(apr_time_t (*clock)());
OV_API void ov_standin_set_monotonic_clock(apr_time_t (*clock)());
// A sink gets each line that is logged, without its time; `module` is the instance that the line
// names, or NULL for the host's own lines. NULL brings back standard error.
using ov_standin_log_sink_t = void (*)(ov_loglevel_t level, const char* module, const char* text);
OV_API void ov_standin_set_log_sink(ov_standin_log_sink_t sink);

// A new record with the fields and raw event text of `record`, which is left with none.
OV_API ov_record_t* ov_standin_record_take(ov_record_t* record);
// Queues a record for that one output, which takes it.
OV_API void ov_standin_queue_record(ov_module_t* output, ov_record_t* record);
OV_API size_t ov_standin_queue_size(const ov_module_t* output);

// The queued event after `previous` (NULL: the first): the immediate ones, then the delayed ones.
OV_API const ov_event_t* ov_standin_next_event(const ov_event_t* previous);
// 0 for a socket that is not in the module's pollset.
OV_API apr_int16_t ov_standin_poll_mask(const ov_module_t* module, const apr_socket_t* socket);
