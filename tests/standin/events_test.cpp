/*
 * Posts events to a listener module and checks which ones arrive, when and in what order. The
 * listener's callback notes each type in one list shared by all modules, and run() lets the host
 * deliver what is due, then returns that list and empties it. Time moves by host.advance(), so
 * delays of a few microseconds can be tested exactly. Socket tests use a datagram socket connected
 * to itself, which becomes readable when the test sends on it.
 */
#include <gmock/gmock.h>

#include "common/support/module.h"
#include "tests/fixture/test_host.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Far beyond the test's time limit: a test that sleeps this long has failed.
constexpr apr_interval_time_t FOR_EVER = apr_time_from_sec(3600);

// What is left here would show up in the next result, so a test should end by collecting it with
// run().
std::vector<ov_event_type_t> delivered;

void on_event(ov_module_t* module, ov_event_t* event) {
  delivered.push_back(event->type);
  // Polling brings READ or WRITE for a ready socket to this same callback, so those types are
  // noted after POLL.
  if (event->type == OV_EVENT_POLL) {
    ov_module_pollset_poll(module, false);
  } else if (event->type == OV_EVENT_DISCONNECT) {
    // The type is already noted when this throws, so a failed delivery still appears in the list.
    OV_THROW("broken");
  }
}

constexpr ov_module_descriptor_t LISTENER = {.init = ov_module_pollset_init,
                                             .event = ov_entry<on_event>};

class HostEvents : public testing::Test {
 protected:
  // The members below are initialized before this body runs, so the module is configured by the
  // time it is started.
  HostEvents() { host.start(module); }

  std::vector<ov_event_type_t> run() {
    host.run();
    return std::exchange(delivered, {});
  }

  // A polled socket that receives what it sends.
  apr_socket_t* polled_socket() {
    apr_sockaddr_t* address = nullptr;
    apr_socket_t* socket = nullptr;
    // Port 0 lets the system choose a free port, so the real address has to be read back after the
    // bind before the socket can connect to it.
    OV_CHECK_APR(apr_sockaddr_info_get(&address, "127.0.0.1", APR_INET, 0, 0, module->pool));
    OV_CHECK_APR(apr_socket_create(&socket, APR_INET, SOCK_DGRAM, APR_PROTO_UDP, module->pool));
    OV_CHECK_APR(apr_socket_bind(socket, address));
    OV_CHECK_APR(apr_socket_addr_get(&address, APR_LOCAL, socket));
    OV_CHECK_APR(ov_socket_connect(socket, address));
    ov_module_pollset_add_socket(module, socket, APR_POLLIN | APR_POLLHUP);
    ov_module_add_poll_event(module);
    return socket;
  }

  // The host must be declared before the module, whose initializer uses it.
  test_host_t host;
  ov_module_t* module = host.configure(LISTENER, "");
};

TEST_F(HostEvents, ComeWhenDueAndInOrder) {
  ov_event_post_at(module, OV_EVENT_RECONNECT, host.now() + 20);
  ov_event_post_at(module, OV_EVENT_WRITE, host.now() + 10);
  ov_event_post(module, OV_EVENT_READ);
  ov_module_data_available(module);
  // The second call adds nothing while the first event is still waiting, so one DATA_AVAILABLE is
  // expected.
  ov_module_data_available(module);
  EXPECT_THAT(run(), ElementsAre(OV_EVENT_READ, OV_EVENT_DATA_AVAILABLE));
  host.advance(9);
  EXPECT_THAT(run(), IsEmpty());
  // 9 + 11 = 20 makes both events due in one run, and they come by time although they were posted
  // the other way round.
  host.advance(11);
  EXPECT_THAT(run(), ElementsAre(OV_EVENT_WRITE, OV_EVENT_RECONNECT));
}

// A delayed event comes after its delay, however the wall clock is set meanwhile.
TEST_F(HostEvents, KeepTheirDelayWhenTheWallClockIsSet) {
  for (const apr_interval_time_t step : {-apr_time_from_sec(3600), apr_time_from_sec(3600)}) {
    ov_event_post_at(module, OV_EVENT_WRITE, host.now() + 10);
    host.step_wall_clock(step);
    // This time is counted from the clock as already set, so both delays run from the same moment:
    // 10 and 20, reached by advancing 9 + 1 and then 10.
    ov_event_post_at(module, OV_EVENT_RECONNECT, host.now() + 20);
    host.advance(9);
    EXPECT_THAT(run(), IsEmpty()) << step;
    host.advance(1);
    EXPECT_THAT(run(), ElementsAre(OV_EVENT_WRITE)) << step;
    host.advance(10);
    EXPECT_THAT(run(), ElementsAre(OV_EVENT_RECONNECT)) << step;
  }
}

TEST_F(HostEvents, CanBeTakenBack) {
  int socket = 0;
  const ov_event_ptr taken_back(ov_event_post_at(module, OV_EVENT_READ, host.now()));
  ov_event_post_at(module, OV_EVENT_RECONNECT, host.now());
  ov_event_post(module, OV_EVENT_READ, &socket);
  ov_event_post(module, OV_EVENT_WRITE);
  // This event shares its type and its data with removed ones but belongs to another module, so it
  // must survive both removals below. It is the RECONNECT in the result.
  ov_event_post(host.configure(LISTENER, "", "other"), OV_EVENT_RECONNECT, &socket);

  ov_event_remove(taken_back.get());
  ov_module_remove_events_by_type(module, OV_EVENT_RECONNECT);
  ov_module_remove_events_by_data(module, &socket);
  EXPECT_THAT(run(), ElementsAre(OV_EVENT_WRITE, OV_EVENT_RECONNECT));
}

TEST_F(HostEvents, GoOnAfterACallbackThrows) {
  ov_event_post(module, OV_EVENT_DISCONNECT);
  ov_event_post(module, OV_EVENT_READ);
  EXPECT_THAT(run(), ElementsAre(OV_EVENT_DISCONNECT, OV_EVENT_READ));
  EXPECT_THAT(host.log(), ElementsAre("ERROR broken"));
  EXPECT_EQ(host.logged_by("test", "broken"), 1U);
}

TEST_F(HostEvents, PollComesOncePerRequestAndOnlyWithWork) {
  apr_socket_t* socket = polled_socket();
  // Nothing can be read yet, so the request for a poll stays pending. It is answered after the
  // send below without being made again.
  EXPECT_THAT(run(), IsEmpty());

  apr_size_t len = 1;
  OV_CHECK_APR(apr_socket_send(socket, "x", &len));
  ASSERT_TRUE(ov_standin_run_once(FOR_EVER));
  EXPECT_THAT(run(), ElementsAre(OV_EVENT_POLL, OV_EVENT_READ));

  // Adding the socket again replaces what it is watched for: the byte sent is still unread, yet
  // only WRITE comes.
  ov_module_pollset_add_socket(module, socket, APR_POLLOUT);
  ov_module_add_poll_event(module);
  EXPECT_THAT(run(), ElementsAre(OV_EVENT_POLL, OV_EVENT_WRITE));

  ov_module_pollset_remove_socket(module, socket);
  ov_module_add_poll_event(module);
  EXPECT_THAT(run(), IsEmpty());
}

TEST_F(HostEvents, AreNotHeldUpByASleepingPoll) {
  polled_socket();
  ov_event_post(module, OV_EVENT_READ);
  // No datagram ever arrives, so both calls have to return because of the posted events and not
  // wait for the socket.
  ov_standin_run_once(FOR_EVER);
  ov_event_post_at(module, OV_EVENT_WRITE, host.now() + 1000);
  ov_standin_run_once(FOR_EVER);
  host.advance(1000);
  EXPECT_THAT(run(), ElementsAre(OV_EVENT_READ, OV_EVENT_WRITE));
}

}  // namespace
