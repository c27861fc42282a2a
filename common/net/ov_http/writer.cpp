/*
 * Writes a message out as the bytes of an HTTP/1.1 request or response. make_body comes first in
 * both, because it settles the Content-Type header and content_length, on which the head depends.
 * No entry gives an empty body, a single entry is sent as it is, and several are wrapped as
 * multipart/mixed under a new random boundary. Writing therefore changes the message, which
 * remembers the multipart type so that a later write can take it back.
 */
#include "common/net/ov_http/writer.h"

#include <array>

#include "common/net/http/random.h"
#include "common/net/ov_http/parser.h"
#include "common/support/log.h"
#include "common/support/string.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

constexpr std::string_view BOUND_HEADER = "ORVEK_";
static_assert(BOUND_HEADER.size() == BOUND_HEADER_LEN);
// The 6 characters of the prefix, 15 random ones and the closing NUL.
constexpr size_t BOUND_BUFFER_SIZE = 22;
constexpr size_t RESPONSE_CAPACITY = 2048;

constexpr const char* CONTENT_LENGTH = "Content-Length";
constexpr const char* CONTENT_TYPE = "Content-Type";

struct body_t {
  // Points into `multipart` or into the message's only entry, so the payload must not change while
  // this is in use.
  std::string_view bytes;
  ov_string_ptr multipart;                   // holds the bytes of a multipart body
  const ov_string_t* header_text = nullptr;  // of the only entry
};

// A message that was multipart when it was last written must not announce that boundary again.
void forget_multipart_type(ov_http_request_t* http) {
  const char* type = ov_http_header_get(http, CONTENT_TYPE);
  // Compares with the exact text that was generated, so a Content-Type that the caller has set
  // since then is left alone.
  if (type != nullptr && http->multipart_type == type) {
    ov_http_header_set(http, CONTENT_TYPE, http->content_type.value_or("").c_str());
  }
}

body_t make_body(ov_http_request_t* http) {
  const size_t count = http->payload != nullptr ? http->payload->entries.size() : 0;
  body_t body;
  if (count > 1) {
    body.multipart = generate_multipart_payload(http);
    body.bytes = ov_string_view(body.multipart.get());
  } else {
    forget_multipart_type(http);
  }
  if (count == 1) {
    const ov_http_payload_entry_t& single_entry = http->payload->entries.front();
    body.bytes = ov_string_view(single_entry.entry.get());
    body.header_text = single_entry.header_text.get();
  }
  // The size of the body as sent: for several entries it includes delimiters and part headers.
  http->content_length = body.bytes.size();
  return body;
}

bool is_length(const std::string& name) {
  return ov_http_header_name_equals(name.c_str(), CONTENT_LENGTH);
}

// Peers disagree on where a message with two lengths ends, so at most the first one is written.
void write_headers(ov_string_t* text, const ov_http_header_fields_t& fields, bool with_length) {
  for (const ov_http_header_field_t& field : fields) {
    // The exchange is reached only for a length header. With `with_length` true, the first one
    // passes and turns the flag off for the rest; with false, none passes.
    if (!is_length(field.name) || std::exchange(with_length, false)) {
      ov_http_header_write(text, field.name.c_str(), field.value.c_str());
    }
  }
}

void write_lines_without_length(ov_string_t* text, std::string_view lines) {
  while (!lines.empty()) {
    // The last line must end in '\n' too, as ov_http_header_write leaves it: without one, npos + 1
    // wraps to 0, the line is empty and the loop does not advance.
    const std::string_view line = lines.substr(0, lines.find('\n') + 1);
    if (!is_length(std::string(line.substr(0, line.find(':'))))) {
      ov_string_add(text, line);
    }
    lines.remove_prefix(line.size());
  }
}

}  // namespace

void generate_bound(std::span<char> buffer) {
  const size_t buflen = buffer.size();
  // There must be room for the prefix and the NUL. A buffer of 7 would get no random characters at
  // all.
  OV_ASSERT(buflen > BOUND_HEADER_LEN);
  BOUND_HEADER.copy(buffer.data(), BOUND_HEADER_LEN);
  ov_http_random_string(buffer.data() + BOUND_HEADER_LEN, buflen - BOUND_HEADER_LEN - 1);
  buffer.back() = '\0';
}

ov_string_ptr generate_multipart_payload(ov_http_request_t* http) {
  OV_ASSERT(http != NULL);
  OV_ASSERT(http->payload != NULL);
  std::array<char, BOUND_BUFFER_SIZE> bound{};
  generate_bound(bound);
  ov_http_header_setf(http, CONTENT_TYPE, "multipart/mixed;boundary=%s", bound.data());
  // Read back from the header, so that forget_multipart_type compares with the text as it was
  // stored.
  http->multipart_type = ov_http_header_get(http, CONTENT_TYPE);

  const std::string delimiter = std::string("--") + bound.data();
  ov_string_ptr text = ov_string_make(delimiter);
  // Each pass begins with the line end of the delimiter before it and ends with a bare delimiter.
  // That one is completed by the next pass or, after the last entry, by the "--" that makes it the
  // closing one. Two entries give delimiter, part, delimiter, part, delimiter and "--".
  for (const ov_http_payload_entry_t& entry : http->payload->entries) {
    ov_string_add(text.get(), "\r\n");
    // The message's own type moves into every part, since the Content-Type header now announces
    // the multipart body.
    if (http->content_type) {
      ov_http_header_write(text.get(), CONTENT_TYPE, http->content_type->c_str());
    }
    if (entry.header_text != nullptr) {
      ov_string_add(text.get(), ov_string_view(entry.header_text.get()));
    }
    // Ends the part's headers, and is needed without any as well: the parser would otherwise read
    // the data as headers.
    ov_string_add(text.get(), "\r\n");
    ov_string_add(text.get(), ov_string_view(entry.entry.get()));
    ov_string_add(text.get(), "\r\n");
    ov_string_add(text.get(), delimiter);
  }
  ov_string_add(text.get(), "--");
  return text;
}

ov_string_ptr generate_request(ov_http_request_t* http) {
  OV_ASSERT(http != NULL);
  const body_t body = make_body(http);
  // Must follow make_body, which computes the length. It replaces whatever length the message
  // carried, before write_headers lets one through.
  ov_http_header_set(http, CONTENT_LENGTH, std::to_string(http->content_length).c_str());

  ov_string_ptr text = ov_string_make();
  ov_string_checked(ov_string_sprintf(text.get(), "%s %s HTTP/1.1\r\n",
                                      ov_http_method_name(http->method),
                                      http->uri.empty() ? "/" : http->uri.c_str()));
  write_headers(text.get(), http->headers, true);
  // A single entry has no part of its own to hold its headers, so they join the request's head.
  // Their Content-Length is left out, as the head already has one.
  if (body.header_text != nullptr) {
    write_lines_without_length(text.get(), ov_string_view(body.header_text));
  }
  ov_string_add(text.get(), "\r\n");
  ov_string_add(text.get(), body.bytes);
  return text;
}

ov_string_ptr generate_response(ov_http_request_t* http) {
  OV_ASSERT(http != NULL);
  const body_t body = make_body(http);

  ov_string_ptr text(ov_string_checked(ov_string_new_size(RESPONSE_CAPACITY)));
  ov_string_checked(ov_string_sprintf(text.get(), "HTTP/1.1 %d %s\r\n",
                                      static_cast<int>(http->status_code),
                                      ov_http_status_name(http->status_code)));
  // Drops any length found among the headers; the computed one follows below, and the message's
  // own header fields keep what they had.
  write_headers(text.get(), http->headers, false);
  ov_http_header_write(text.get(), CONTENT_LENGTH, std::to_string(http->content_length).c_str());
  ov_string_add(text.get(), "\r\n");
  ov_string_add(text.get(), body.bytes);
  return text;
}

ov_string_ptr ov_http_generate(ov_http_request_t* http) {
  OV_ASSERT(http != NULL);
  return http->is_response ? generate_response(http) : generate_request(http);
}
