#include "modules/output/cloudout/flight.h"

#include <gmock/gmock.h>

#include "tests/fixture/test_host.h"

namespace {

constexpr uint64_t REQUEST_SIZE = 10;

// Three requests of REQUEST_SIZE bytes, named 0, 1 and 2, driven by steps:
//   p  a connection puts out every waiting request;
//   a  the next answer acknowledges its request; r  it refuses it;
//   0 to 9  of the bytes put out, five times that many have not left yet;
//   x  the connection is gone, and a new one begins.
// After each step every request that may leave is taken out.
class flight_run_t {
 public:
  flight_run_t() {
    for (ov_record_t& record : records_) {
      cloudout_flight_add(flight_, ov_http_message_new(OV_HTTP_MESSAGE_REQUEST), &record, &record);
    }
  }
  ~flight_run_t() { cloudout_flight_clear(flight_); }
  flight_run_t(const flight_run_t&) = delete;
  flight_run_t& operator=(const flight_run_t&) = delete;

  void step(char what) {
    if (what == 'p') {
      uint64_t end = 0;
      while (cloudout_flight_next_waiting(flight_) != nullptr) {
        cloudout_flight_put_out(flight_, end += REQUEST_SIZE);
      }
    } else if (what == 'a') {
      cloudout_flight_acknowledge(flight_);
    } else if (what == 'r') {
      cloudout_flight_refuse(flight_);
    } else if (what == 'x') {
      cloudout_flight_reset(flight_);
    } else {
      cloudout_flight_note_unsent(flight_, (what - '0') * REQUEST_SIZE / 2);
    }
    while (const auto request = cloudout_flight_take_delivered(flight_)) {
      EXPECT_EQ(request->first, request->last);
      delivered_ += name(request->first);
    }
  }

  const std::string& delivered() const { return delivered_; }
  std::string left() const {
    std::string names;
    for (const cloudout_request_t& request : flight_.requests) {
      names += name(request.first);
    }
    return names;
  }
  const cloudout_flight_t& flight() const { return flight_; }

 private:
  char name(const ov_record_t* record) const {
    return static_cast<char>('0' + (record - static_cast<const ov_record_t*>(records_)));
  }

  ov_record_t records_[3]{};
  cloudout_flight_t flight_;
  std::string delivered_;
};

TEST(CloudoutFlight, ARequestLeavesOnceAcknowledgedAndSentWhateverTheOthersMeet) {
  struct case_t {
    const char* steps;
    const char* delivered;
    const char* left;
    bool only_refused_left;  // so the connection has to be ended
  };
  const case_t cases[] = {
      // Answers after the requests have left, and before.
      {"p0aaa", "012", "", false},
      {"p2aaa", "01", "2", false},
      {"p2aaa0", "012", "", false},
      // An early acknowledgement counts for nothing when the connection breaks.
      {"p2aaax", "01", "2", false},
      // A refusal at the head of a round, or inside it, keeps only its own request.
      {"p0raa", "12", "0", true},
      {"p0ara", "02", "1", true},
      {"p0rrr", "", "012", true},
      {"p0rax", "1", "02", false},
      // After a cut, only what was not acknowledged goes again, and may be taken then.
      {"p0raaxpa0", "120", "", false},
      {"p0axp0aa", "012", "", false},
      {"p4ra0", "1", "02", false},
  };
  const test_host_t host;
  for (const auto& [steps, delivered, left, only_refused_left] : cases) {
    flight_run_t run;
    for (const char* step = steps; *step != '\0'; ++step) {
      run.step(*step);
    }
    EXPECT_EQ(run.delivered(), delivered) << steps;
    EXPECT_EQ(run.left(), left) << steps;
    EXPECT_EQ(cloudout_flight_only_refused_remain(run.flight()), only_refused_left) << steps;
  }
}

TEST(CloudoutFlight, TheNextAnswerIsForTheOldestUnansweredRequest) {
  const test_host_t host;
  flight_run_t run;
  run.step('p');
  const cloudout_flight_t& flight = run.flight();
  EXPECT_EQ(cloudout_flight_answered_next(flight), flight.requests[0].message.get());
  run.step('r');
  EXPECT_EQ(cloudout_flight_answered_next(flight), flight.requests[1].message.get());
  EXPECT_EQ(cloudout_flight_awaited(flight), 2U);
  run.step('a');
  run.step('0');
  // The acknowledged one has gone; the refused one is still first.
  EXPECT_EQ(cloudout_flight_answered_next(flight), flight.requests[1].message.get());
  EXPECT_EQ(run.left(), "02");
  run.step('a');
  EXPECT_EQ(cloudout_flight_answered_next(flight), nullptr);
  EXPECT_EQ(cloudout_flight_awaited(flight), 0U);
}

}  // namespace
