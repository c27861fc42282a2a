#include "common/support/string.h"
#include "common/support/value.h"
#include "host/azure.h"
#include "tests/cloudout/delivery.h"

namespace {

using namespace std::literals;
using testing::ElementsAre;
using testing::HasSubstr;

class CloudoutRequest : public delivery_test_t {
 protected:
  static void expect_signed_now(const request_t& request) {
    char date[128];
    ov_azure_auth_get_x_ms_date(date, sizeof date);
    const ov_string_ptr authorization(
        ov_host_call(ov_azure_generate_sentinel_key, "ws", SHARED_KEY, request.body.size(), date));
    EXPECT_EQ(request.header("x-ms-date"), date);
    EXPECT_EQ(request.header("Authorization"), authorization->buf);
  }

  std::vector<request_t> receive_two_again(apr_interval_time_t delay) {
    close();
    reconnect(delay);
    return {receive(), receive()};
  }
};

TEST_F(CloudoutRequest, CarriesTheDefaultTheAddedAndTheSignedHeadersInOrder) {
  start(
      "TableName 'My_Table2'\nAddHeader Gone: 1\nAddHeader user-agent: mine\nAddHeader X: 1\n"
      "AddHeader gone:\nAddHeader X: 2\nAddHeader Log-Type: Forged");
  queue("{}");
  const request_t request = receive();
  expect_signed_now(request);
  EXPECT_THAT(request.head,
              testing::StartsWith("POST /api/logs?v=1 HTTP/1.1\r\n"
                                  "Connection: keep-alive\r\nKeep-Alive: timeout=300\r\n"
                                  "Content-Type: application/json\r\nuser-agent: mine\r\nX: 2\r\n"
                                  "Authorization: " +
                                  request.header("Authorization") +
                                  "\r\nLog-Type: My_Table2\r\nx-ms-date: "));
}

TEST_F(CloudoutRequest, EachRecordIsItsObjectItsWrappedTextOrItsFields) {
  start();
  queue(R"({"a": 1})", "ignored");
  queue(R"({"a":/*x*/"b"})");
  queue(R"( {"a":1})");
  queue("{\"a\":1} //\xff\0}"sv);
  queue("", "from the field");
  EXPECT_EQ(take(), R"(Events [{"a": 1},
{"raw_event": "{\"a\":/*x*/\"b\"}"},
{"raw_event": " {\"a\":1}"},
{"raw_event": "{\"a\":1} //\u00ff\u0000}"},
{"T":"from the field"}])");
}

TEST_F(CloudoutRequest, EachRunOfATableNameIsOneRequest) {
  start("TableName field('T')");
  queue(R"({"n":1})", "A");
  queue(R"({"n":2})", "A");
  queue(R"({"n":3})", "a");
  EXPECT_EQ(take(), "A [{\"n\":1},\n{\"n\":2}]");
  wait_for_queue(1);

  // These wait for the end of the round, and begin the next one with another table.
  queue(R"({"n":4})", "B");
  host.run();
  queue(R"({"n":5})", "B");
  EXPECT_EQ(take(), R"(a [{"n":3}])");
  EXPECT_EQ(take(), "B [{\"n\":4},\n{\"n\":5}]");
  wait_for_queue(0);
}

TEST_F(CloudoutRequest, ARecordWithoutAValidTableIsDroppedAlone) {
  start("TableName field('T')");
  host.clear_log();
  queue("{}");
  queue(R"({"n":1})", "A");
  queue("{}", "A\0B"sv);
  queue(R"({"n":2})", "A");
  queue("{}", ov_value_new_integer(5));
  queue(R"({"n":3})", "B");
  queue("{}", "B\r\nX: y");
  EXPECT_EQ(take(), "A [{\"n\":1},\n{\"n\":2}]");
  wait_for_queue(1);
  EXPECT_EQ(take(), R"(B [{"n":3}])");
  wait_for_queue(0);
  const std::string dropped = "ERROR azure dropped a record: 'TableName' ";
  EXPECT_THAT(
      host.log(),
      ElementsAre(dropped + "directive evaluated to undef", dropped + "contains invalid characters",
                  dropped + "directive evaluated to 'integer', string type required",
                  dropped + "contains invalid characters"));
}

TEST_F(CloudoutRequest, IsSentAgainUnchangedUntilItsDateIsTooFarOff) {
  start("TableName field('T')");
  queue("one", "A");
  queue("second", "B");
  const std::vector<request_t> first = {receive(), receive()};
  queue("later", "B");
  EXPECT_EQ(receive_two_again(CLOUDOUT_MAX_DATE_AGE), first);

  const std::vector<request_t> renewed = receive_two_again(apr_time_from_sec(10));
  for (size_t i = 0; i < first.size(); ++i) {
    expect_signed_now(renewed[i]);
    EXPECT_EQ(renewed[i].body, first[i].body);
    EXPECT_EQ(renewed[i].header("Log-Type"), first[i].header("Log-Type"));
  }
  EXPECT_EQ(receive_two_again(apr_time_from_sec(10)), renewed);

  host.advance(-apr_time_from_sec(3600));
  expect_signed_now(receive_two_again(apr_time_from_sec(200))[0]);
}

TEST_F(CloudoutRequest, AFailureToSignIsLoggedLosesNothingAndIsTriedAgain) {
  // The configuration refuses such a key; the host's signing may fail for reasons of its own.
  start("TableName field('T')");
  ov_string_init_const(&cloudout_conf(module).shared_key, "not*Base64");
  queue("1", "A");
  queue("2", "B");
  host.run();
  EXPECT_THAT(host.log().back(), AllOf(HasSubstr("ERROR"), HasSubstr("not valid Base64")));
  EXPECT_EQ(host.logged_by("azure", "not valid Base64"), 1U);
  EXPECT_EQ(host.logged("not*Base64"), 0U);

  // No further record comes to wake the module.
  ov_string_init_const(&cloudout_conf(module).shared_key, SHARED_KEY);
  host.advance(CLOUDOUT_RESPONSE_TIMEOUT);
  reconnect();
  EXPECT_EQ(take(), R"(A [{"raw_event": "1"}])");
  EXPECT_EQ(take(), R"(B [{"raw_event": "2"}])");
  wait_for_queue(0);
}

}  // namespace

// Requests are built here without a connection.
class CloudoutRequestSize : public testing::Test {
 protected:
  // A strict JSON object of exactly `size` bytes.
  static std::string object(size_t size) {
    return R"({"x":")" + std::string(size - 8, 'a') + "\"}";
  }

  void queue(std::string_view table, size_t size) {
    ov_record_t* record = ov_record_new();
    ov_string_assign(record->raw_event, object(size));
    ov_record_set_field_value(record, "T", ov_value_make_string(ov_string_make(table)).release());
    ov_standin_queue_record(module, record);
  }

  // Each request as "TABLE LENGTH", in order; they are taken out of the module.
  std::vector<std::string> build() {
    cloudout_next_batch(module);
    std::vector<std::string> requests;
    cloudout_flight_t& flight = cloudout_conf(module).flight;
    for (const cloudout_request_t& request : flight.requests) {
      requests.push_back(
          std::string(ov_http_message_get_header_value(request.message.get(), "Log-Type")->buf) +
          " " + std::to_string(cloudout_content_length(request.message.get())));
    }
    cloudout_flight_clear(flight);
    return requests;
  }

  test_host_t host;
  ov_module_t* module = host.configure(
      ov_cloudout_module, "Url http://a/\nWorkspaceID ws\nSharedKey a2V5\nTableName field('T')",
      "azure");
};

TEST_F(CloudoutRequestSize, ARunGoesOutInAsManyRequestsAsItsBodiesNeed) {
  static_assert(CLOUDOUT_MAX_BODY_SIZE == 30'000'000);
  for (int i = 0; i < 3; ++i) {
    queue("A", 12'000'000);
  }
  queue("B", 100);
  // Two objects whose request would have exactly the size of the limit, and two a byte smaller.
  queue("C", 14'999'998);
  queue("C", 14'999'998);
  queue("D", 14'999'997);
  queue("D", 14'999'998);
  EXPECT_THAT(build(), ElementsAre("A 24000004", "A 12000002", "B 102", "C 15000000", "C 15000000",
                                   "D 29999999"));
  EXPECT_EQ(host.logged("ERROR"), 0U);
  EXPECT_EQ(ov_standin_queue_size(module), 8U);
}

TEST_F(CloudoutRequestSize, ARecordTooLargeForARequestOfItsOwnIsLoggedAndDropped) {
  queue("A", 10);
  queue("A", 29'999'998);
  queue("A", 29'999'997);
  queue("B", 29'999'998);
  queue("B", 20);
  EXPECT_THAT(build(), ElementsAre("A 12", "A 29999999", "B 22"));
  const std::string dropped = "ERROR azure dropped a record of 29999998 bytes for table '";
  EXPECT_THAT(host.log(),
              ElementsAre(dropped + "A': a request must be smaller than 30000000 bytes",
                          dropped + "B': a request must be smaller than 30000000 bytes"));
  EXPECT_EQ(ov_standin_queue_size(module), 3U);
}
