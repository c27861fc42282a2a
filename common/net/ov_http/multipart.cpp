#include "common/net/ov_http/multipart.h"

#include <array>

#include "common/support/ascii.h"
#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

using enum ov_multipart_state_t;

constexpr std::string_view CRLF = "\r\n";

// One call of ov_multipart_parser_execute.
struct walk_t {
  ov_multipart_parser_t& parser;
  const ov_multipart_callbacks_t& callbacks;
  std::string_view bytes;
  size_t position = 0;  // of the current byte
  size_t mark = 0;      // where the name, value or data being collected begins
};

// What a state does with the current byte. AGAIN leaves it to the state that was just entered.
enum class step_t { TAKEN, AGAIN, STOP };
using enum step_t;

void enter(walk_t& walk, ov_multipart_state_t state);

step_t take(walk_t& walk, ov_multipart_state_t next) {
  enter(walk, next);
  return TAKEN;
}

step_t take_if(bool accepted, walk_t& walk, ov_multipart_state_t next) {
  return accepted ? take(walk, next) : STOP;
}

step_t collect_from_here(walk_t& walk, ov_multipart_state_t next) {
  walk.mark = walk.position;
  enter(walk, next);
  return AGAIN;
}

// These three give false when the callback stops the parser.

bool notify(walk_t& walk, ov_multipart_notify_cb_t callback) {
  return callback == nullptr || callback(&walk.parser) == 0;
}

bool hand_on(walk_t& walk, ov_multipart_data_cb_t callback, std::string_view bytes) {
  return callback == nullptr || callback(&walk.parser, bytes) == 0;
}

bool hand_on_collected(walk_t& walk, ov_multipart_data_cb_t callback) {
  return hand_on(walk, callback, walk.bytes.substr(walk.mark, walk.position - walk.mark));
}

// The bytes are gone after the call, so its last one hands on what has been collected.
step_t collect(walk_t& walk, ov_multipart_data_cb_t callback) {
  const bool is_last = walk.position + 1 == walk.bytes.size();
  return !is_last || hand_on(walk, callback, walk.bytes.substr(walk.mark)) ? TAKEN : STOP;
}

// The `length` bytes of the look-behind from `from` that looked like the beginning of a delimiter
// were data after all.
step_t give_back(walk_t& walk, size_t from, size_t length) {
  const std::string_view held = std::string_view(walk.parser.lookbehind).substr(from, length);
  const bool accepted = held.empty() || hand_on(walk, walk.callbacks.on_part_data, held);
  return accepted ? collect_from_here(walk, s_part_data) : STOP;
}

step_t at_start(walk_t& walk, char /*byte*/) {
  walk.parser.index = 0;
  enter(walk, s_start_boundary);
  return AGAIN;
}

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

step_t at_start_boundary(walk_t& walk, char byte) {
  size_t& index = walk.parser.index;
  const std::string& boundary = walk.parser.boundary;
  if (index == boundary.size() && is_blank(byte)) {
    return TAKEN;
  }
  if (byte != (index < boundary.size() ? boundary[index] : CRLF[index - boundary.size()])) {
    enter(walk, s_preamble);
    return AGAIN;
  }
  if (index <= boundary.size()) {
    ++index;
    return TAKEN;
  }
  return take_if(notify(walk, walk.callbacks.on_part_begin), walk, s_header_field_start);
}

step_t at_preamble(walk_t& walk, char byte) {
  return byte == '\r' ? take(walk, s_preamble_almost_boundary) : TAKEN;
}

step_t at_preamble_almost_boundary(walk_t& walk, char byte) {
  if (byte == '\r') {
    return TAKEN;
  }
  walk.parser.index = 0;
  return take(walk, byte == '\n' ? s_start_boundary : s_preamble);
}

step_t at_header_field_start(walk_t& walk, char /*byte*/) {
  return collect_from_here(walk, s_header_field);
}

step_t at_header_field(walk_t& walk, char byte) {
  if (byte == '\r') {
    return take(walk, s_headers_almost_done);
  }
  if (byte == ':') {
    return take_if(hand_on_collected(walk, walk.callbacks.on_header_name), walk,
                   s_header_value_start);
  }
  if (byte != '-' && !ov_is_alpha(byte)) {
    ov_multipart_trace("invalid character in header name");
    return STOP;
  }
  return collect(walk, walk.callbacks.on_header_name);
}

step_t at_headers_almost_done(walk_t& walk, char byte) {
  return take_if(byte == '\n', walk, s_part_data_start);
}

step_t at_header_value_start(walk_t& walk, char byte) {
  return byte == ' ' ? TAKEN : collect_from_here(walk, s_header_value);
}

step_t at_header_value(walk_t& walk, char byte) {
  if (byte != '\r') {
    return collect(walk, walk.callbacks.on_header_value);
  }
  return take_if(hand_on_collected(walk, walk.callbacks.on_header_value), walk,
                 s_header_value_almost_done);
}

step_t at_header_value_almost_done(walk_t& walk, char byte) {
  return take_if(byte == '\n', walk, s_header_field_start);
}

// The data begins a line, so it may begin with a delimiter: that of an empty part.
step_t at_part_data_start(walk_t& walk, char /*byte*/) {
  if (!notify(walk, walk.callbacks.on_part_headers_end)) {
    return STOP;
  }
  walk.parser.index = 0;
  walk.parser.at_data_start = true;
  return collect_from_here(walk, s_part_data_boundary);
}

step_t at_part_data(walk_t& walk, char byte) {
  if (byte != '\r') {
    return collect(walk, walk.callbacks.on_part_data);
  }
  return take_if(hand_on_collected(walk, walk.callbacks.on_part_data), walk,
                 s_part_data_almost_boundary);
}

step_t at_part_data_almost_boundary(walk_t& walk, char byte) {
  if (byte != '\n') {
    return give_back(walk, 0, 1);
  }
  walk.parser.index = 0;
  walk.parser.at_data_start = false;
  return take(walk, s_part_data_boundary);
}

step_t at_part_data_boundary(walk_t& walk, char byte) {
  size_t& index = walk.parser.index;
  if (byte != walk.parser.boundary[index]) {
    // Without the CR LF when the match began with the data.
    return walk.parser.at_data_start ? give_back(walk, CRLF.size(), index)
                                     : give_back(walk, 0, CRLF.size() + index);
  }
  if (index + 1 < walk.parser.boundary.size()) {
    ++index;
    return TAKEN;
  }
  // The last byte is not counted: if the callback refuses it, `index` still lies in the delimiter.
  return take_if(notify(walk, walk.callbacks.on_part_end), walk, s_part_data_almost_end);
}

step_t at_part_data_almost_end(walk_t& walk, char byte) {
  if (is_blank(byte)) {
    return take(walk, s_part_data_padding);
  }
  return byte == '-' ? take(walk, s_part_data_final_hyphen)
                     : take_if(byte == '\r', walk, s_part_data_end);
}

step_t at_part_data_padding(walk_t& walk, char byte) {
  return is_blank(byte) ? TAKEN : take_if(byte == '\r', walk, s_part_data_end);
}

step_t at_part_data_end(walk_t& walk, char byte) {
  if (byte != '\n') {
    return STOP;
  }
  enter(walk, s_header_field_start);
  return notify(walk, walk.callbacks.on_part_begin) ? TAKEN : STOP;
}

step_t at_part_data_final_hyphen(walk_t& walk, char byte) {
  return take_if(byte == '-' && notify(walk, walk.callbacks.on_body_end), walk, s_end);
}

step_t at_end(walk_t& /*walk*/, char byte) {
  ov_multipart_trace("s_end: %02X", static_cast<unsigned char>(byte));
  return TAKEN;
}

struct state_row_t {
  const char* name;
  step_t (*handle)(walk_t& walk, char byte);
};

// In the order of the states' values.
constexpr auto STATES = std::to_array<state_row_t>({
    {"s_start", at_start},
    {"s_start_boundary", at_start_boundary},
    {"s_header_field_start", at_header_field_start},
    {"s_header_field", at_header_field},
    {"s_headers_almost_done", at_headers_almost_done},
    {"s_header_value_start", at_header_value_start},
    {"s_header_value", at_header_value},
    {"s_header_value_almost_done", at_header_value_almost_done},
    {"s_part_data_start", at_part_data_start},
    {"s_part_data", at_part_data},
    {"s_part_data_almost_boundary", at_part_data_almost_boundary},
    {"s_part_data_boundary", at_part_data_boundary},
    {"s_part_data_almost_end", at_part_data_almost_end},
    {"s_part_data_end", at_part_data_end},
    {"s_part_data_final_hyphen", at_part_data_final_hyphen},
    {"s_end", at_end},
    {"s_preamble", at_preamble},
    {"s_preamble_almost_boundary", at_preamble_almost_boundary},
    {"s_part_data_padding", at_part_data_padding},
});

constexpr size_t row_of(ov_multipart_state_t state) {
  return static_cast<size_t>(state) - static_cast<size_t>(s_start);
}
static_assert(row_of(s_part_data_padding) + 1 == STATES.size());

void enter(walk_t& walk, ov_multipart_state_t state) {
  walk.parser.state = state;
  ov_multipart_trace("%s", STATES[row_of(state)].name);
}

}  // namespace

ov_multipart_parser_ptr ov_multipart_parser_new(std::string_view delimiter,
                                                const ov_multipart_callbacks_t* callbacks) {
  OV_ASSERT(!delimiter.empty());
  return ov_multipart_parser_ptr(
      new ov_multipart_parser_t{.callbacks = callbacks,
                                .lookbehind = std::string(CRLF).append(delimiter),
                                .boundary = std::string(delimiter)});
}

void ov_multipart_parser_free(ov_multipart_parser_t* parser) { delete parser; }

void ov_multipart_parser_set_data(ov_multipart_parser_t* parser, void* data) {
  parser->data = data;
}

void* ov_multipart_parser_get_data(const ov_multipart_parser_t* parser) { return parser->data; }

size_t ov_multipart_parser_execute(ov_multipart_parser_t* parser, std::string_view bytes) {
  if (row_of(parser->state) >= STATES.size()) {
    ov_multipart_trace("Multipart parser unrecoverable error");
    return 0;
  }
  walk_t walk{.parser = *parser, .callbacks = *parser->callbacks, .bytes = bytes};
  while (walk.position < bytes.size()) {
    const step_t step = STATES[row_of(parser->state)].handle(walk, bytes[walk.position]);
    if (step == STOP) {
      break;
    }
    if (step == TAKEN) {
      ++walk.position;
    }
  }
  return walk.position;
}

void ov_multipart_trace(const char* /*format*/, ...) {}
