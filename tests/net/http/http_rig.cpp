/*
 * Feeds byte streams to the HTTP parser in reads of chosen sizes and turns what it returns into
 * strings that tests can compare. The rig connects a module to its own loopback server to get a
 * real connection and input buffer, but parse() then writes the bytes into that buffer itself.
 * Each turn it spoils the unused space, receives one read, collects the messages and describes
 * them before the next read can overwrite their bodies. At the end it empties the buffer, so one
 * rig can read many streams in turn. The remaining functions build bodies: compressed, chunked or
 * random.
 */
#include "tests/net/http/http_rig.h"

#include <zlib.h>

#include <charconv>
#include <cstring>
#include <random>

#include "common/support/string.h"

namespace {

void move_to_front(ov_input_t* input) {
  // memmove, because the old and new places of the unread bytes may overlap.
  std::memmove(input->buf, input->buf + input->bufstart, static_cast<size_t>(input->buflen));
  input->bufstart = 0;
}

// Fills everything outside the unread bytes with '#', so that a parser or message that still looks
// at consumed bytes, or past the end, yields visibly wrong text.
void overwrite_free_space(ov_input_t* input) {
  const int32_t end = input->bufstart + input->buflen;
  std::memset(input->buf, '#', static_cast<size_t>(input->bufstart));
  std::memset(input->buf + end, '#', static_cast<size_t>(input->bufsize - end));
}

std::string compressed(std::string_view data, int window_bits) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() gives the most that the data can take up, so a single deflate() with Z_FINISH
  // completes the stream. The string is cut to the real size afterwards.
  std::string result(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<const Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(result.data());
  stream.avail_out = static_cast<uInt>(result.size());
  deflate(&stream, Z_FINISH);
  result.resize(stream.total_out);
  deflateEnd(&stream);
  return result;
}

}  // namespace

ov_module_t* http_module(test_host_t& host, const std::string& url, int32_t bufsize) {
  // Gives each module its own name: http1, http2 and so on.
  static int count = 0;
  ov_module_t* module =
      host.plain_module(OV_MODULE_TYPE_OUTPUT, "", "http" + std::to_string(++count));
  module->input_bufsize = bufsize;
  module->output_bufsize = bufsize;
  module->tcp = ov_tcp_new(module->pool, OV_TCP_KIND_HTTPS);
  ov_http_init(module->tcp);
  ov_module_pollset_init(module);
  host.start(module);
  if (!url.empty()) {
    ov_http_url_t parsed;
    ov_http_parse_url(url.c_str(), &parsed);
    ov_http_add_url_parsed(module->tcp, &parsed);
  }
  return module;
}

// Members are initialised in the order in which the class declares them, so server_ must come
// before authority_, and authority_ before module_.
http_rig_t::http_rig_t(test_host_t& host, int32_t bufsize)
    : authority_(LOOPBACK + (":" + std::to_string(server_.port()))),
      module_(http_module(host, "http://" + authority_ + "/logs", bufsize)) {
  apr_socket_t* sock = ov_tcp_connect(module_, 0);
  if (!ov_tcp_get_vars(module_, &sock, &conn_, nullptr, nullptr)) {
    OV_THROW("no connection over the loopback interface");
  }
}

http_rig_t::~http_rig_t() { ov_tcp_socket_close_all(module_); }

void http_rig_t::receive(std::string_view& bytes) {
  ov_input_t* buffer = input();
  // Moves the unread bytes to the front once 30% or less of the buffer is free behind them. In a
  // buffer of 1000 with bufstart 600 and buflen 150, 250 are free, so they move and 850 become
  // free.
  if (buffer->bufsize - buffer->bufstart - buffer->buflen <= buffer->bufsize * 3 / 10) {
    move_to_front(buffer);
  }
  const int32_t end = buffer->bufstart + buffer->buflen;
  // Copies no more than fits. What did not fit stays in bytes, from which the caller learns how
  // much to send again.
  const size_t len = bytes.copy(buffer->buf + end, static_cast<size_t>(buffer->bufsize - end));
  buffer->buflen += static_cast<int32_t>(len);
  bytes.remove_prefix(len);
}

void http_rig_t::empty_input() {
  input()->bufstart = 0;
  input()->buflen = 0;
  // If this stayed set, the loop of the next parse() would not run at all.
  conn_->read_eof = false;
}

parse_result_t http_rig_t::parse(std::string_view stream, const std::vector<size_t>& read_sizes,
                                 const parse_options_t& options) {
  parse_result_t result;
  size_t received = 0;
  std::string error;
  for (size_t turn = 0; !conn_->read_eof && error.empty(); ++turn) {
    // A full buffer that the parser does not consume can take no more bytes, so without this exit
    // the loop would never reach the close.
    if (input()->buflen == input()->bufsize) {
      result.events.emplace_back("input full");
      break;
    }
    overwrite_free_space(input());
    std::string_view bytes = stream.substr(received, read_sizes[turn % read_sizes.size()]);
    // Compared before this read is counted, so the close arrives in a turn of its own that brings
    // no bytes.
    conn_->read_eof = received == stream.size();
    received += bytes.size();
    receive(bytes);
    // Takes back what did not fit: with 100 received and a read of 40 of which 30 fit, the count
    // goes to 140 and back to 130, and the next turn starts there.
    received -= bytes.size();
    // A body stays valid up to the next read, also while later messages are parsed.
    ov_http_messages_t messages;
    error = error_of([&] {
      const ov_http_parse_options_t caller = {.skip_headers = options.skip_headers,
                                              .skip_body = options.skip_body,
                                              .answers_head = options.answers_head,
                                              .max_body_size = options.max_body_size};
      while (ov_http_message_ptr message =
                 ov_http_parse_input(module_, nullptr, options.type, caller)) {
        ov_http_message_push(&messages, std::move(message));
        // Bytes received less those still unread: 130 and 20 put the end of this message at 110.
        result.ends.push_back(received - static_cast<size_t>(input()->buflen));
      }
    });
    // Also runs after an error, so messages completed before it are listed ahead of it.
    for (const ov_http_message_t* message : messages) {
      result.events.push_back(describe(message));
    }
  }
  if (!error.empty()) {
    result.events.push_back("error: " + error);
  } else {
    // A stream that stopped in mid-message leaves no error, but its state must not reach the next
    // stream.
    ov_http_ctx_reset(ctx());
  }
  empty_input();
  return result;
}

std::string http_rig_t::take_output() {
  ov_output_t* output = ov_tcp_get_output(module_, nullptr, 0);
  std::string bytes(output->buf + output->bufstart, output->buflen);
  // Emptied once copied, so the next call returns just what was written since.
  output->bufstart = 0;
  output->buflen = 0;
  return bytes;
}

// Gives, for example, "200 OK {Server: s} <abc> (closes)". Parts appear in square brackets,
// described by the same function. An empty body adds nothing, so it looks the same as none.
std::string describe(const ov_http_message_t* message) {
  std::string text;
  const auto add = [&text](const char* open, std::string_view item, const char* close) {
    text.append(text.empty() ? "" : " ").append(open).append(item).append(close);
  };
  if (message->type == OV_HTTP_MESSAGE_RESPONSE) {
    add("", std::to_string(ov_http_message_get_code(message)), "");
    add("", ov_string_view(ov_http_message_get_status(message)), "");
  } else if (message->type == OV_HTTP_MESSAGE_REQUEST) {
    add("", ov_string_view(ov_http_message_get_method(message)), "");
    add("", ov_string_view(ov_http_message_get_path(message)), "");
  }
  for (const std::string& line : header_lines(message->headers)) {
    add("{", line, "}");
  }
  if (!body_of(message).empty()) {
    add("<", body_of(message), ">");
  }
  for (const ov_http_message_t* part = ov_http_message_get_next_part(message, nullptr);
       part != nullptr; part = ov_http_message_get_next_part(message, part)) {
    add("[", describe(part), "]");
  }
  if (ov_http_message_closes_connection(message)) {
    add("", "(closes)", "");
  }
  if (ov_http_message_is_cut(message)) {
    add("", "(cut)", "");
  }
  return text;
}

// The view points at the message's own data and is valid no longer than that.
std::string_view body_of(const ov_http_message_t* message) {
  const char* data = nullptr;
  const uint32_t len = ov_http_message_get_body(message, &data);
  return {data, len};
}

std::vector<std::string> header_lines(const ov_http_headers_t& headers) {
  std::vector<std::string> lines;
  for (const ov_http_header_t* header : headers) {
    lines.emplace_back(ov_string_view(header->shared->name.get()))
        .append(": ")
        .append(ov_string_view(header->shared->value.get()));
  }
  return lines;
}

void add_header(ov_http_headers_t* headers, std::string_view name, std::string_view value) {
  ov_http_add_header(headers, ov_string_make(name), ov_string_make(value));
}

// Adding 16 to the window bits makes zlib write a gzip header and trailer; without it, deflated()
// gets the zlib format.
std::string gzipped(std::string_view data) { return compressed(data, MAX_WBITS + 16); }

std::string deflated(std::string_view data) { return compressed(data, MAX_WBITS); }

// Compresses just four mebibytes, whatever the size asked for, and repeats the code of one of
// them.
std::string gzipped_zeros(size_t mebibytes) {
  constexpr size_t MEBIBYTE = 1 << 20;
  const std::string zeros(MEBIBYTE, '\0');
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
  // After a full flush the next mebibyte is coded from scratch, so its code repeats.
  const auto code = [&](int flush) {
    std::string out(deflateBound(&stream, MEBIBYTE), '\0');
    stream.next_in = reinterpret_cast<const Bytef*>(zeros.data());
    stream.avail_in = MEBIBYTE;
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    // total_out would count the earlier pieces too, so the length of this one is taken from the
    // space left.
    out.resize(out.size() - stream.avail_out);
    return out;
  };
  // Kept apart from unit because it also contains the gzip header.
  std::string text = code(Z_FULL_FLUSH);
  const std::string unit = code(Z_FULL_FLUSH);
  if (code(Z_FULL_FLUSH) != unit || mebibytes < 4) {
    OV_THROW("zlib does not repeat itself");
  }
  // For 10 mebibytes: the first piece, seven units here, then one more unit and the final piece.
  for (size_t count = 3; count < mebibytes; ++count) {
    text += unit;
  }
  text += unit + code(Z_FINISH);
  deflateEnd(&stream);
  // The trailer: the CRC-32 and the length modulo 2^32 of all the zeros, little-endian.
  const uLong one = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), MEBIBYTE);
  // zlib's own trailer covers only the four mebibytes it saw, so both values are replaced.
  // Combining checksums avoids running over all the zeros.
  uLong crc = one;
  for (size_t count = 1; count < mebibytes; ++count) {
    crc = crc32_combine(crc, one, MEBIBYTE);
  }
  const auto length = static_cast<uint32_t>(mebibytes * MEBIBYTE);
  for (size_t i = 0; i < 4; ++i) {
    text[text.size() - 8 + i] = static_cast<char>(crc >> (8 * i));
    text[text.size() - 4 + i] = static_cast<char>(length >> (8 * i));
  }
  return text;
}

// chunk_size must not be 0, or the loop would never advance. "abc" in chunks of 2 gives sizes 2
// and 1, then the last chunk.
std::string chunked(std::string_view data, size_t chunk_size) {
  std::string text;
  for (size_t at = 0; at < data.size(); at += chunk_size) {
    const std::string_view chunk = data.substr(at, chunk_size);
    char digits[16];
    text.append(digits, std::to_chars(digits, std::end(digits), chunk.size(), 16).ptr);
    text.append("\r\n").append(chunk).append("\r\n");
  }
  return text + "0\r\n\r\n";
}

std::string noise(size_t len) {
  // Seeded by default, so each call gives the same letters, and a shorter text is the start of a
  // longer one.
  std::minstd_rand generator;
  std::string text(len, '\0');
  for (char& c : text) {
    c = static_cast<char>('a' + generator() % 26);
  }
  return text;
}
