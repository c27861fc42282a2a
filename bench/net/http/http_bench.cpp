// How the HTTP parser and writer scale, and the parser beside http-parser.

#include <http_parser.h>
#include <malloc.h>

#include <stdexcept>

#include "bench/bench.h"
#include "common/support/string.h"
#include "tests/net/http/http_rig.h"

namespace {

constexpr int32_t BUFFER_SIZE = 65000;
constexpr size_t PIECE_SIZE = 100000;
constexpr size_t PIPELINED = 10000;
constexpr double MAX_GROWTH = 15;
// Against http-parser, which neither stores nor checks as much.
constexpr double MAX_SMALL_RATIO = 1.3;
constexpr double MAX_TINY_RATIO = 1.6;

const std::string OK = "HTTP/1.1 200 OK\r\n";
const std::string CHUNKED = OK + "Transfer-Encoding: chunked\r\n\r\n";

// What the service answers to a batch of records.
const std::string SMALL_RESPONSE =
    OK +
    "Date: Mon, 04 Jan 2021 10:00:00 GMT\r\nContent-Type: application/json\r\n"
    "Connection: keep-alive\r\nx-ms-request-id: 0b1e5a52-7d3c-4f6e-9a10-2c8d4e6f8a01\r\n"
    "Content-Length: 2\r\n\r\n[]";
const std::string TINY_RESPONSE = OK + "Content-Length: 0\r\n\r\n";

std::string sized(const std::string& headers, const std::string& body) {
  return OK + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string repeated(const std::string& text, size_t count) {
  std::string result;
  while (count-- > 0) {
    result += text;
  }
  return result;
}

void require(bool condition) {
  if (!condition) {
    throw std::runtime_error("the messages were not all parsed");
  }
}

// Parses as cloudout does, in reads that fill the buffer, and gives the number of messages.
size_t parse(http_rig_t& rig, std::string_view bytes) {
  size_t count = 0;
  while (!bytes.empty()) {
    rig.receive(bytes);
    while (ov_http_parse_response(rig.module(), nullptr, true, false) != nullptr) {
      ++count;
    }
  }
  return count;
}

void add_parsing(http_rig_t& rig, const std::string& name, const std::string& stream,
                 size_t messages = 1) {
  benchmark::RegisterBenchmark(name.c_str(), [&rig, stream, messages](benchmark::State& state) {
    for (auto _ : state) {
      require(parse(rig, stream) == messages);
    }
  });
}

// Such a body costs no more than copying it, so it has to outgrow the processor's caches at both
// scales: otherwise the ratio would be that of their speed to the memory's.
void add_plain_body(http_rig_t& rig, const std::string& name, size_t size) {
  benchmark::RegisterBenchmark(name.c_str(), [&rig, size](benchmark::State& state) {
    const std::string head = OK + "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    const std::string piece = noise(PIECE_SIZE);
    for (auto _ : state) {
      size_t count = parse(rig, head);
      for (size_t sent = 0; sent < size; sent += PIECE_SIZE) {
        count += parse(rig, piece);
      }
      require(count == 1);
    }
  });
}

// The baseline only counts the messages: it neither copies bytes nor builds anything.
void add_baseline(const std::string& name, const std::string& stream) {
  benchmark::RegisterBenchmark(name.c_str(), [stream](benchmark::State& state) {
    http_parser_settings settings{};
    settings.on_message_complete = [](http_parser* parser) {
      ++*static_cast<size_t*>(parser->data);
      return 0;
    };
    for (auto _ : state) {
      size_t count = 0;
      http_parser parser;
      http_parser_init(&parser, HTTP_RESPONSE);
      parser.data = &count;
      http_parser_execute(&parser, &settings, stream.data(), stream.size());
      require(count == PIPELINED);
    }
  });
}

// A request of many small buffers, on a new connection, whose output has yet to grow. Writing, too,
// costs little more than copying, so even the smaller request outgrows the processor's caches.
void add_writing(test_host_t& host, const std::string& name, size_t records) {
  const auto write = [&host, records](benchmark::State& state) {
    const ov_string_ptr method = ov_string_make("POST");
    const ov_string_ptr record = ov_string_make(noise(200));
    const ov_http_message_ptr request = ov_http_message_new_request(method.get(), nullptr, nullptr);
    for (size_t i = 0; i < records; ++i) {
      ov_http_message_append_string(request.get(), record.get(), true);
    }
    for (auto _ : state) {
      const http_rig_t rig(host, BUFFER_SIZE);
      ov_http_message_fill_output(rig.module(), nullptr, request.get(), nullptr);
    }
  };
  benchmark::RegisterBenchmark(name.c_str(), write)->Iterations(10);
}

}  // namespace

int main(int argc, char** argv) {
  // Freed memory is recycled at every scale. Left to itself, malloc does that only for the smaller
  // bodies, and a ratio would measure the page faults of the larger.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
  test_host_t host;
  http_rig_t rig(host, BUFFER_SIZE);
  for (const size_t scale : {1, 10}) {
    const std::string suffix = "/" + std::to_string(scale);
    const std::string body = noise(scale * 2000000);
    add_plain_body(rig, "body" + suffix, scale * 40000000);
    add_parsing(rig, "gzip" + suffix, sized("Content-Encoding: gzip\r\n", gzipped(body)));
    add_parsing(rig, "chunks" + suffix, CHUNKED + chunked(noise(scale * 100000), 1));
    add_parsing(rig, "few chunks" + suffix, CHUNKED + chunked(noise(scale * 1000), 1));
    add_writing(host, "write" + suffix, scale * 100000);
  }
  for (const auto& [name, response] :
       {std::pair{"small", SMALL_RESPONSE}, {"tiny", TINY_RESPONSE}}) {
    add_parsing(rig, name, repeated(response, PIPELINED), PIPELINED);
    add_baseline(std::string(name) + " baseline", repeated(response, PIPELINED));
  }

  const auto seconds = bench_run(argc, argv);
  const auto report_growth = [&seconds](const std::string& what, const std::string& name) {
    bench_report_at_most("http: " + what, seconds.at(name + "/10") / seconds.at(name + "/1"),
                         MAX_GROWTH);
  };
  report_growth("parsing a body of 400 MB, against 40 MB", "body");
  report_growth("parsing a gzip body of 20 MB, against 2 MB", "gzip");
  report_growth("parsing 1,000,000 chunks, against 100,000", "chunks");
  report_growth("parsing 10,000 chunks in one read, against 1,000", "few chunks");
  report_growth("writing a body of 200 MB, against 20 MB", "write");
  // Strictness costs next to nothing: each byte is checked by a look-up in a table of classes.
  bench_report_at_most("http: pipelined responses with 5 headers, against http-parser",
                       seconds.at("small") / seconds.at("small baseline"), MAX_SMALL_RATIO);
  bench_report_at_most("http: pipelined responses with 1 header, against http-parser",
                       seconds.at("tiny") / seconds.at("tiny baseline"), MAX_TINY_RATIO);
}
