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
  host.call(other, "azure->reconnect()");
  host.run();
  queue("{}");
  for (int second = 0; second < 10; ++second) {
    host.call(other, "azure->reconnect()");
    host.run();
    EXPECT_FALSE(connected());
    host.advance(SECOND);
  }
  accept();
  EXPECT_EQ(take(), "Events [{}]");
}

// With both timers due together, each call came right after the connect had begun, and ended it.
TEST_F(CloudoutLifecycle, ReconnectAsOftenAsTheDelayLeavesEachConnectionItsRound) {
  start("TableName 'Events'\nReconnect 1\nEvery 1 azure->reconnect()");
  for (int round = 0; round < 3; ++round) {
    host.advance(SECOND);
    host.run();
    ASSERT_FALSE(connected());
    host.advance(SECOND);
    host.run();
    ASSERT_TRUE(connected()) << "round " << round;
    accept();
    const std::string text = std::to_string(round);
    queue(text);
    EXPECT_EQ(take(), R"(Events [{"raw_event": ")" + text + "\"}]");
    wait_for_queue(0);
  }
  EXPECT_EQ(host.logged("reconnecting in 1 sec"), 3U);
}

// As when a host delivers the call's event before the signal that records wait.
TEST_F(CloudoutLifecycle, AReconnectWaitsForTheFirstRoundOfTheConnection) {
  start("TableName 'Events'\nReconnect 1");
  queue("1");
  ov_event_t reconnect_call{};
  reconnect_call.module = module;
  reconnect_call.type = OV_EVENT_DISCONNECT;
  ov_host_call(ov_cloudout_module.event, module, &reconnect_call);
  EXPECT_TRUE(connected());
  EXPECT_EQ(take(), R"(Events [{"raw_event": "1"}])");
  wait_until([&] { return !connected(); });
  EXPECT_EQ(queued(), 0U);
}

TEST_F(CloudoutLifecycle, AReconnectWaitsForTheAnswersToTheRequestsInFlight) {
  start("TableName 'Events'\nReconnect 1");
  ov_module_t* other = host.plain_module(OV_MODULE_TYPE_INPUT);
  queue("1");
  queue("2");
  receive();
  for (int call = 0; call < 3; ++call) {
    host.call(other, "azure->reconnect()");
    host.advance(SECOND);
    host.run();
    EXPECT_TRUE(connected());
  }
  send(OK_RESPONSE);
  wait_until([&] { return !connected(); });
  EXPECT_EQ(queued(), 0U);

  // Nothing in flight: the call ends the connection at once, and no request is sent twice.
  reconnect(SECOND);
  host.call(other, "azure->reconnect()");
  host.run();
  EXPECT_FALSE(connected());
  queue("3");
  reconnect(SECOND);
  EXPECT_EQ(take(), R"(Events [{"raw_event": "3"}])");
  wait_for_queue(0);
  EXPECT_EQ(host.logged("ERROR"), 0U);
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
