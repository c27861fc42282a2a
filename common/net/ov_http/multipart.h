// An incremental parser for one multipart body. It allocates nothing while it parses, and hands
// the caller's own bytes to the callbacks.
//
// It is strict: a delimiter begins a line, nothing but blanks (transport padding) stands between it
// and its line end, and header names consist of letters and hyphens. A preamble before the first
// delimiter and an epilogue after the last are skipped.
#pragma once

#include <string>
#include <string_view>

#include "common/support/handles.h"

struct ov_multipart_parser_t;

// A result other than 0 stops the parser at the current byte.
using ov_multipart_data_cb_t = int (*)(ov_multipart_parser_t* parser, std::string_view bytes);
using ov_multipart_notify_cb_t = int (*)(ov_multipart_parser_t* parser);

// Any slot may be NULL. Names, values and data come in pieces, some of them empty: a piece ends
// where a call's bytes end, and in a part's data also at every CR.
struct ov_multipart_callbacks_t {
  ov_multipart_data_cb_t on_header_name = nullptr;
  ov_multipart_data_cb_t on_header_value = nullptr;  // without its leading blanks
  ov_multipart_data_cb_t on_part_data = nullptr;
  ov_multipart_notify_cb_t on_part_begin = nullptr;
  ov_multipart_notify_cb_t on_part_headers_end = nullptr;
  ov_multipart_notify_cb_t on_part_end = nullptr;
  ov_multipart_notify_cb_t on_body_end = nullptr;
};

enum class ov_multipart_state_t : uint8_t {
  s_start = 2,
  s_start_boundary = 3,
  s_header_field_start = 4,
  s_header_field = 5,
  s_headers_almost_done = 6,
  s_header_value_start = 7,
  s_header_value = 8,
  s_header_value_almost_done = 9,
  s_part_data_start = 10,
  s_part_data = 11,
  s_part_data_almost_boundary = 12,
  s_part_data_boundary = 13,
  s_part_data_almost_end = 14,
  s_part_data_end = 15,
  s_part_data_final_hyphen = 16,
  s_end = 17,
  s_preamble = 18,
  s_preamble_almost_boundary = 19,  // a CR of the preamble, which may end its line
  s_part_data_padding = 20,         // blanks between a delimiter and its line end
};

struct ov_multipart_parser_t {
  void* data = nullptr;        // the caller's
  size_t index = 0;            // how many bytes of the delimiter have been matched
  bool at_data_start = false;  // the match began with a part's data, not behind a CR LF
  ov_multipart_state_t state = ov_multipart_state_t::s_start;
  const ov_multipart_callbacks_t* callbacks = nullptr;
  // CR, LF and the delimiter. What a failed match has held back is always a prefix of this.
  std::string lookbehind;
  std::string boundary;  // the delimiter, with its leading "--"
};

void ov_multipart_parser_free(ov_multipart_parser_t* parser);
using ov_multipart_parser_ptr = ov_handle_t<ov_multipart_parser_t, ov_multipart_parser_free>;

// `delimiter` must not be empty, and `callbacks` must outlive the parser.
ov_multipart_parser_ptr ov_multipart_parser_new(std::string_view delimiter,
                                                const ov_multipart_callbacks_t* callbacks);

void ov_multipart_parser_set_data(ov_multipart_parser_t* parser, void* data);
void* ov_multipart_parser_get_data(const ov_multipart_parser_t* parser);

// Parses the next bytes of the body and gives how many it accepted. When that is not all of them,
// the following byte did not fit or a callback refused it. Bytes after the closing delimiter are
// accepted and ignored. What a callback throws passes through.
size_t ov_multipart_parser_execute(ov_multipart_parser_t* parser, std::string_view bytes);

// Does nothing: a place for a breakpoint, which sees every state that a parser enters.
void ov_multipart_trace(const char* format, ...) OV_PRINTF(1, 2);
