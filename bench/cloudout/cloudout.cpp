// What it costs to turn queued records into requests and to send them over a loopback socket.

#include "modules/output/cloudout/cloudout.h"

#include <optional>
#include <thread>

#include "bench/bench.h"
#include "common/net/tcp/tcp.h"
#include "common/support/string.h"
#include "modules/output/cloudout/json/reader.h"
#include "tests/fixture/test_host.h"
#include "tests/net/fixture/peer.h"

namespace {

constexpr size_t RECORD_SIZE = 300;
constexpr int FEW = 1000;
constexpr int MANY = 100000;

// Gives exactly RECORD_SIZE bytes of valid JSON: the text is padded with x to 298, then the quote
// and the brace close it. The part before the padding has to stay shorter than 298, or resize
// would cut into it.
std::string record_text(int number) {
  std::string text = R"({"EventTime":"2024-05-06T07:08:09.123456Z","Hostname":"host-17.example",)"
                     R"("SeverityValue":2,"Severity":"INFO","Tags":["auth","login"],"Number":)" +
                     std::to_string(number) + R"(,"Message":"user \"alice\" signed in from )";
  text.resize(RECORD_SIZE - 2, 'x');
  return text + "\"}";
}

// A started module, and a service that discards what it receives in a thread of its own, whose time
// does not count.
class pipeline_t {
 public:
  // The module starts first, since accept needs a connection to take. The timeout of -1 makes each
  // receive wait without limit, so a pause between rounds does not end the discarding thread.
  pipeline_t() {
    module_ = host_.configure(ov_cloudout_module,
                              "Url http://127.0.0.1:" + std::to_string(server_.port()) +
                                  "/api/logs\nWorkspaceID ws\nSharedKey a2V5\nTableName 'Events'");
    host_.start(module_);
    service_.emplace(server_.accept());
    OV_CHECK_APR(apr_socket_timeout_set(service_->sock(), -1));
    discarder_ = std::jthread([sock = service_->sock()] {
      std::vector<char> buffer(1 << 20);
      size_t length = buffer.size();
      while (apr_socket_recv(sock, buffer.data(), &length) == APR_SUCCESS) {
        // The call has overwritten length with the number of bytes it read, so the full size is
        // set again.
        length = buffer.size();
      }
    });
  }
  // The body runs before any member is destroyed. The thread leaves its loop only when receiving
  // fails, and discarder_, declared last, is joined first: were the module still connected then,
  // the join would wait forever.
  ~pipeline_t() { host_.stop(module_); }

  void queue(int count) {
    for (int number = 0; number < count; ++number) {
      ov_record_t* record = ov_record_new();
      ov_string_assign(record->raw_event, record_text(number));
      ov_standin_queue_record(module_, record);
    }
  }

  void send() {
    // Both conditions are needed. Before a request is built the output is empty too, and that test
    // alone would end the wait at once; a flight that is not idle shows that requests exist, and
    // the empty output that they have been written.
    run_until([this] {
      return !cloudout_flight_is_idle(cloudout_conf(module_).flight) &&
             ov_tcp_get_output(module_, nullptr, 0)->buflen == 0;
    });
  }

  // Each request of the round: a long queue of records needs more than one.
  void acknowledge() {
    constexpr std::string_view RESPONSE = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    std::string responses;
    // One response for each request still awaited, all sent together. The wait for an empty queue
    // then makes sure that the next round starts with no records left over.
    for (size_t count = cloudout_flight_awaited(cloudout_conf(module_).flight); count > 0;
         --count) {
      responses += RESPONSE;
    }
    size_t length = responses.size();
    OV_CHECK_APR(apr_socket_send(service_->sock(), responses.data(), &length));
    run_until([this] { return ov_standin_queue_size(module_) == 0; });
  }

  void deliver(int rounds, int count) {
    for (int round = 0; round < rounds; ++round) {
      queue(count);
      send();
      acknowledge();
    }
  }

 private:
  void run_until(const std::function<bool()>& done) {
    if (!host_.run_until(done)) {
      OV_THROW("the records were not delivered");
    }
  }

  test_host_t host_;
  ov_module_t* module_ = nullptr;
  test_server_t server_;
  std::optional<test_peer_t> service_;
  std::jthread discarder_;
};

// The yardstick for build_and_write: the same texts go through yajl without callbacks, so it
// checks the syntax and hands nothing on. Each text needs a new parser, and yajl_complete_parse is
// what rejects a text that breaks off early.
void validate(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int number = 0; number < state.range(); ++number) {
    texts.push_back(record_text(number));
  }
  for ([[maybe_unused]] auto iteration : state) {
    for (const std::string& text : texts) {
      const json_parser_ptr parser(yajl_alloc(nullptr, nullptr, nullptr));
      if (yajl_parse(parser.get(), json_bytes(text), text.size()) != yajl_status_ok ||
          yajl_complete_parse(parser.get()) != yajl_status_ok) {
        state.SkipWithError("a text is not JSON");
      }
    }
  }
}
BENCHMARK(validate)->Arg(FEW)->Arg(MANY);

// Only send() is timed. Making the records and taking the responses happen while the clock is
// paused, and the connection is set up once, before the loop.
void build_and_write(benchmark::State& state) {
  pipeline_t pipeline;
  for ([[maybe_unused]] auto iteration : state) {
    state.PauseTiming();
    pipeline.queue(static_cast<int>(state.range()));
    state.ResumeTiming();
    pipeline.send();
    state.PauseTiming();
    pipeline.acknowledge();
    state.ResumeTiming();
  }
}
BENCHMARK(build_and_write)->Arg(FEW)->Arg(MANY);

// The first ten rounds let buffers and caches reach their working size, so that they do not count
// as growth. The next 1000 rounds of 1000 records make the million, for which the limit of 1 MiB
// allows about one byte a record.
void report_memory() {
  pipeline_t pipeline;
  pipeline.deliver(10, FEW);
  const double before = bench_resident_bytes();
  pipeline.deliver(1000, FEW);
  bench_report_at_most("cloudout: MiB of memory gained over a million records",
                       (bench_resident_bytes() - before) / MIB, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // First, while there is no freed memory in which a leak could hide.
  report_memory();
  const auto seconds = bench_run(argc, argv);
  // Seconds for one record: 0.2 s for an iteration of 100000 gives 2 microseconds.
  const auto per_record = [&](const std::string& name, int count) {
    return seconds.at(name + "/" + std::to_string(count)) / count;
  };
  for (const int count : {FEW, MANY}) {
    bench_report_at_most(
        "cloudout: building and writing " + std::to_string(count) + " records / yajl validation",
        per_record("build_and_write", count) / per_record("validate", count), 3);
  }
  // A deviation either way counts: a ratio of 0.5 is reported as 2 and misses the target just as 2
  // itself does.
  const double ratio = per_record("build_and_write", MANY) / per_record("build_and_write", FEW);
  bench_report_at_most("cloudout: cost per record, dearer / cheaper of 1000 and 100000 queued",
                       std::max(ratio, 1 / ratio), 1.5);
}
