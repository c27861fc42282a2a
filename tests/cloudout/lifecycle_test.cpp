#include "tests/cloudout/delivery.h"

namespace {

using CloudoutLifecycle = delivery_test_t;

constexpr apr_interval_time_t SECOND = apr_time_from_sec(1);

TEST_F(CloudoutLifecycle, AStartAfterAStopSendsWhatWasNotAcknowledged) {
  start();
  queue("{}");
  receive();
  host.stop(module);
  host.call(module, "azure->reconnect()");
  host.run();
  EXPECT_THAT(host.pending_events(module), testing::IsEmpty());

  host.start(module);
  accept();
  EXPECT_EQ(take(), "Events [{}]");
  wait_for_queue(0);
}

TEST_F(CloudoutLifecycle, APauseHoldsRequestsAndResponsesBackHoweverLongItLasts) {
  start();
  queue("1");
  take();
  host.pause(module);
  queue("2");
  host.advance(2 * CLOUDOUT_RESPONSE_TIMEOUT);
  host.run();
  EXPECT_EQ(queued(), 2U);

  host.resume(module);
  EXPECT_EQ(take(), R"(Events [{"raw_event": "2"}])");
  wait_for_queue(0);
}

TEST_F(CloudoutLifecycle, OnlyAServiceThatStaysSilentIsGivenUp) {
  start("TableName field('T')");
  queue("{}", "A");
  queue("{}", "B");
  receive(), receive();
  host.advance(CLOUDOUT_RESPONSE_TIMEOUT - SECOND);
  send(OK_RESPONSE);
  wait_for_queue(1);

  // The acknowledgement has bought time; a new record does not.
  host.advance(CLOUDOUT_RESPONSE_TIMEOUT - SECOND);
  queue("{}", "C");
  host.run();
  EXPECT_TRUE(connected());
  host.advance(SECOND);
  reconnect();
  EXPECT_EQ(host.logged("ERROR nothing was acknowledged by 127.0.0.1:"), 1U);
  EXPECT_EQ(take(), "B [{}]");
  EXPECT_EQ(take(), "C [{}]");
  wait_for_queue(0);

  host.advance(2 * CLOUDOUT_RESPONSE_TIMEOUT);
  host.run();
  EXPECT_TRUE(connected());
}

TEST_F(CloudoutLifecycle, AnAcknowledgementEndsTheBackOff) {
  start();
  queue("{}");
  for (const int delay : {1, 2, 4}) {
    close();
    reconnect(delay * SECOND);
  }
  take();
  wait_for_queue(0);
  close();
  reconnect(SECOND);
  EXPECT_EQ(host.logged("reconnecting in 1 sec"), 2U);
}

TEST_F(CloudoutLifecycle, FrequentCallsOfReconnectDoNotPutTheReconnectOff) {
  start("TableName 'Events'\nReconnect 10");
  ov_module_t* other = host.plain_module(OV_MODULE_TYPE_INPUT);
  queue("{}");
  receive();
  for (int second = 0; second < 10; ++second) {
    host.call(other, "azure->reconnect()");
    host.run();
    EXPECT_FALSE(connected());
    host.advance(SECOND);
  }
  accept();
  EXPECT_EQ(take(), "Events [{}]");
}

TEST_F(CloudoutLifecycle, AnAddedHeaderGoesIntoRequestsThatAreBuiltLater) {
  start();
  queue("1");
  receive();
  host.call(module, "azure->add_http_header('X-Site', 'north')");
  EXPECT_EQ(error_of([&] {
              host.call(host.plain_module(OV_MODULE_TYPE_INPUT),
                        "azure->add_http_header('X-Site', 'south')");
            }),
            "private procedure azure->add_http_header() called from plain");
  EXPECT_EQ(error_of([&] { host.call(module, "azure->add_http_header('content-type', 'a/b')"); }),
            "HTTP header 'content-type' cannot be set: the signature covers or carries it");
  close();
  reconnect();
  EXPECT_EQ(receive().header("X-Site"), "(absent)");
  send(OK_RESPONSE);
  queue("2");
  const request_t request = receive();
  EXPECT_EQ(request.header("X-Site"), "north");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
}

}  // namespace
