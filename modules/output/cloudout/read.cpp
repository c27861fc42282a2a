// Matches responses with the requests in flight, in order.

#include <algorithm>
#include <cstdio>

#include "common/net/http/http.h"
#include "common/net/tcp/tcp.h"
#include "common/support/ascii.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/module.h"
#include "common/support/string.h"
#include "modules/output/cloudout/cloudout.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr auto NOT_FOUND = std::string_view::npos;

// Of an answer's body, only an error page is read, and that for its text: the rest is dropped as it
// comes, so that a body of any size, compressed or not, takes no more memory than this.
constexpr uint64_t KEPT_BODY = 64 << 10;

bool is_acknowledgement(int code) { return code == 200 || code == 201 || code == 202; }

bool is_html(std::string_view body) {
  constexpr std::string_view DOCTYPE = "<!doctype html";
  return std::search(body.begin(), body.end(), DOCTYPE.begin(), DOCTYPE.end(),
                     [](char c, char lower) { return ov_to_lower(c) == lower; }) != body.end();
}

// How many bytes at the start of `text` write the byte `c` of a secret (Base64, so ASCII): as it
// is, in JSON as \uXXXX in either letter case, or a slash as \/, as JSON writers often do. 0 when
// they don't; NOT_FOUND when `text` ends before that is known.
size_t spelled(std::string_view text, char c) {
  if (!text.empty() && text.front() != '\\') {
    return text.front() == c ? 1 : 0;
  }
  char escape[7];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<uint8_t>(c)));
  const std::pair<std::string_view, bool> forms[] = {
      {{&c, 1}, false}, {escape, true}, {c == '/' ? "\\/" : "", false}};
  for (const auto& [form, any_case] : forms) {
    const size_t length = std::min(form.size(), text.size());
    const std::string_view start = text.substr(0, length);
    if (!form.empty() &&
        (any_case ? ov_iequals(start, form.substr(0, length)) : start == form.substr(0, length))) {
      return length == form.size() ? length : NOT_FOUND;
    }
  }
  return 0;
}

// How many bytes at the start of `text` write the whole of `secret`: 0 when they don't, NOT_FOUND
// when `text` ends in the middle of it.
size_t match_secret(std::string_view text, std::string_view secret) {
  size_t at = 0;
  for (const char c : secret) {
    const size_t length = spelled(text.substr(at), c);
    if (length == 0 || length == NOT_FOUND) {
      return length;
    }
    at += length;
  }
  return at;
}

// A peer's text as it may be logged. Error pages often quote the request, and its signature would
// let a reader of the log post any other body of the same length.
std::string without_secrets(const cloudout_conf_t& conf, std::string_view text,
                            bool is_cut = false) {
  const ov_http_message_t* request = cloudout_flight_answered_next(conf.flight);
  const std::string_view authorization =
      request != nullptr
          ? ov_string_view(ov_http_message_get_header_value(request, "Authorization"))
          : "";
  const std::string_view signature = authorization.substr(authorization.rfind(':') + 1);
  return cloudout_hide_secret(cloudout_hide_secret(text, signature, is_cut),
                              ov_string_view(&conf.shared_key), is_cut);
}

void log_error_response(ov_module_t* module, const ov_http_message_t* response) {
  const cloudout_conf_t& conf = cloudout_conf(module);
  const auto code = static_cast<unsigned>(ov_http_message_get_code(response));
  const std::string status =
      without_secrets(conf, ov_string_view(ov_http_message_get_status(response)));
  const char* data = nullptr;
  const uint32_t length = ov_http_message_get_body(response, &data);
  if (length == 0) {
    OV_LOG_ERROR("Invalid HTTP response from %s: '%u %.*s'",
                 ov_tcp_get_remote_conn_str(module, nullptr), code, OV_FMT_VIEW(status));
    return;
  }
  const std::string body = without_secrets(conf, {data, length}, ov_http_message_is_cut(response));
  const ov_string_ptr extract = is_html(body) ? cloudout_parse_html_response(body) : nullptr;
  OV_LOG_ERROR("Azure error response: [%u %.*s] %s", code, OV_FMT_VIEW(status),
               extract ? extract->buf : body.c_str());
}

// False when the connection has to be dropped: after logging why, after an answer that ends it, or
// once only refused requests are left on it. An answer that refuses a request ends nothing by
// itself: the answers to the later ones may acknowledge them, and those are never sent again.
bool take_responses(ov_module_t* module, const ov_input_t& input) {
  cloudout_conf_t& conf = cloudout_conf(module);
  try {
    while (cloudout_flight_awaited(conf.flight) > 0) {
      const ov_http_message_ptr response = ov_http_parse_response(
          module, nullptr, {.skip_headers = true, .max_body_size = KEPT_BODY});
      if (!response) {
        return true;
      }
      if (is_acknowledgement(ov_http_message_get_code(response.get()))) {
        cloudout_flight_acknowledge(conf.flight);
      } else {
        log_error_response(module, response.get());
        cloudout_flight_refuse(conf.flight);
      }
      // An HTTP/1.0 peer, or one that said "Connection: close", answers nothing more here. What
      // is left is sent on the next connection.
      if (cloudout_release_delivered(module) || ov_http_message_closes_connection(response.get())) {
        return false;
      }
    }
  } catch (const ov_error_t& error) {
    OV_LOG_ERROR("Invalid HTTP response from %s: %s", ov_tcp_get_remote_conn_str(module, nullptr),
                 without_secrets(conf, error.what()).c_str());
    return false;
  }
  if (input.buflen > 0) {
    OV_LOG_ERROR("unexpected data received from %s", ov_tcp_get_remote_conn_str(module, nullptr));
  }
  return input.buflen == 0;
}

// Its records are a run of the queue that no other request's records interleave, so walking back
// from its last record meets only its own until its first.
void remove_records(ov_module_t* module, const cloudout_request_t& request) {
  ov_record_t* record = request.last;
  while (record != request.first) {
    OV_ASSERT(record != NULL);
    ov_queue_remove(module, std::exchange(record, record->link.prev));
  }
  ov_queue_remove(module, record);
}

}  // namespace

void cloudout_read(ov_module_t* module, apr_socket_t* socket) {
  OV_LOG_DEBUG("cloudout read");
  const bool has_bytes = ov_tcp_read(module, socket, false) != nullptr;
  // Reading may have dropped the connection, so from here on its socket is not named.
  const ov_input_t* input = ov_tcp_get_input(module, nullptr);
  // The close alone can complete a response.
  if (input != nullptr && (has_bytes || ov_tcp_conn_is_read_eof(module, nullptr)) &&
      !take_responses(module, *input)) {
    ov_tcp_socket_disconnect(module, nullptr);
  }
}

bool cloudout_release_delivered(ov_module_t* module) {
  cloudout_flight_t& flight = cloudout_conf(module).flight;
  const ov_output_t* output = ov_tcp_get_output(module, nullptr, 0);
  if (output == nullptr) {
    return false;
  }
  cloudout_flight_note_unsent(flight, output->buflen);
  while (const std::optional<cloudout_request_t> request = cloudout_flight_take_delivered(flight)) {
    remove_records(module, *request);
    cloudout_conf(module).delivered_on_connection = true;
    if (cloudout_flight_is_empty(flight)) {
      ov_module_data_available(module);
    }
    cloudout_watchdog_cancel(module);
    // Some proxies close after every response, and would drive the delay to its maximum.
    ov_tcp_reset_backoff(module->tcp);
  }
  return cloudout_flight_only_refused_remain(flight);
}

std::string cloudout_hide_secret(std::string_view text, std::string_view secret, bool is_cut) {
  std::string result;
  if (secret.empty()) {
    return std::string(text);
  }
  for (size_t at = 0; at < text.size();) {
    const size_t length = match_secret(text.substr(at), secret);
    if (length == NOT_FOUND && is_cut) {
      return result.append("***");
    }
    if (length != 0 && length != NOT_FOUND) {
      result.append("***");
      at += length;
    } else {
      result.push_back(text[at++]);
    }
  }
  return result;
}

ov_string_ptr cloudout_parse_html_response(std::string_view body) {
  constexpr std::pair<std::string_view, std::string_view> TAGS[] = {{"<h3>", "</h3>"},
                                                                    {"<p>", "</p>"}};
  ov_string_ptr result = ov_string_make();
  std::string_view separator;
  for (const auto& [opening, closing] : TAGS) {
    while (true) {
      const size_t start = body.find(opening);
      const size_t end = body.find(closing, start);
      if (end == NOT_FOUND) {
        break;
      }
      ov_string_add(result.get(), std::exchange(separator, " "));
      ov_string_add(result.get(), body.substr(0, end).substr(start + opening.size()));
      body.remove_prefix(end + closing.size());
    }
  }
  return result;
}
