// The output module cloudout: posts records to the Azure Log Analytics HTTP Data Collector API.
//
// It works in rounds. All queued records are built into requests, which are written together on the
// one connection; the next round begins when all of them are acknowledged. A record stays in the
// host's queue until its own request is, and after any failure the requests that were not
// acknowledged are written again.
#pragma once

#include <string>
#include <string_view>

#include "common/net/http/message.h"
#include "host/module.h"
#include "modules/output/cloudout/flight.h"

// The service refuses a request whose date is far from its own time.
constexpr apr_interval_time_t CLOUDOUT_MAX_DATE_AGE = apr_time_from_sec(5 * 60);
// The service takes no larger post, so a request's body stays below this many bytes.
constexpr uint64_t CLOUDOUT_MAX_BODY_SIZE = 30'000'000;
// How long records may wait on an open connection that has nothing left to send.
constexpr apr_interval_time_t CLOUDOUT_RESPONSE_TIMEOUT = apr_time_from_sec(5 * 60);

// Lives in the module's pool.
struct cloudout_conf_t {
  uint16_t local_port = 0;  // 0 lets the system choose
  ov_string_t method{};
  ov_http_headers_t headers;  // what every new request starts with
  // Both refer to the text of their directive. The key must never be logged.
  ov_string_t workspace_id{};
  ov_string_t shared_key{};
  ov_string_ptr table_name;              // the constant one, or that of the last record built
  ov_expr_t* table_name_expr = nullptr;  // NULL for a constant

  // The requests whose records are still queued, and how far each one has come.
  cloudout_flight_t flight;
  apr_time_t signed_at = 0;  // the date that all of them carry
  bool watchdog_set = false;
  // reconnect() was called, and the connection has yet to finish its round.
  bool reconnect_asked = false;
  bool delivered_on_connection = false;  // a request has been acknowledged on this connection
};

extern "C" OV_EXPORT const ov_module_descriptor_t ov_cloudout_module;

cloudout_conf_t& cloudout_conf(const ov_module_t* module);

// Configuration.

void cloudout_config(ov_module_t* module);
// Throws for a header that only the module may set, since the signature covers or carries it.
void cloudout_refuse_signed_header(std::string_view name);
// An ASCII letter, followed by ASCII letters, digits and underscores.
bool cloudout_is_table_name_valid(std::string_view name);

// Building requests.

// Adds requests for all queued records to the flight, which must be empty: for each run of
// records with the same table name as many as its bodies need, in order. A record without a valid
// table name, or too large for a request of its own, is logged and dropped. When this throws, the
// finished requests stay, and the other records are left for the next round.
void cloudout_next_batch(ov_module_t* module);
// Dates and signs the requests anew if their date has grown too old. Throws.
void cloudout_renew_signatures(ov_module_t* module);
uint64_t cloudout_content_length(const ov_http_message_t* request);

// Sending, and taking responses. A NULL socket is the one connection; it may be gone afterwards.

// Starts the next round, or the rest of an interrupted one, if the connection is ready for it.
void cloudout_write(ov_module_t* module, apr_socket_t* socket);
// Takes the responses that have arrived; anything but an acknowledgement drops the connection.
void cloudout_read(ov_module_t* module, apr_socket_t* socket);
// Removes the acknowledged requests that have been sent in full, and their records from the queue.
// True when the connection has nothing more to do, since only refused requests are left on it.
bool cloudout_release_delivered(ov_module_t* module);

// `text` with `secret` written *** wherever it stands, also in the forms that JSON writers give
// it; with `is_cut`, also a first part of it in which `text` ends.
std::string cloudout_hide_secret(std::string_view text, std::string_view secret, bool is_cut);
// The texts of an HTML page's h3 elements, and of the p elements after them, joined by spaces.
ov_string_ptr cloudout_parse_html_response(std::string_view body);

// The watchdog is a delayed disconnect event, so that a peer which takes requests and never answers
// cannot stop delivery for good.

// Sets it if records wait and nothing is being sent, and takes it back otherwise.
void cloudout_watchdog_update(ov_module_t* module);
void cloudout_watchdog_cancel(ov_module_t* module);
bool cloudout_is_watchdog_event(const ov_module_t* module, const ov_event_t* event);

// The procedures.

void ov_expr_proc__cloudout_add_http_header(ov_expr_eval_ctx_t* eval_ctx, ov_module_t* module,
                                            ov_expr_args_t* args);
void ov_expr_proc__cloudout_reconnect(ov_expr_eval_ctx_t* eval_ctx, ov_module_t* module,
                                      ov_expr_args_t* args);
