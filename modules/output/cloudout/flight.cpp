#include "modules/output/cloudout/flight.h"

#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

using enum cloudout_request_state_t;

// The next answer is for the request at `answered`.
cloudout_request_t& answered_next(cloudout_flight_t& flight) {
  OV_ASSERT(flight.answered < flight.put_out);
  cloudout_request_t& request = flight.requests[flight.answered];
  OV_ASSERT(request.state == PUT_OUT);
  ++flight.answered;
  return request;
}

}  // namespace

void cloudout_flight_add(cloudout_flight_t& flight, ov_http_message_ptr message, ov_record_t* first,
                         ov_record_t* last) {
  OV_ASSERT(message != NULL && first != NULL && last != NULL);
  flight.requests.push_back({.message = std::move(message), .first = first, .last = last});
}

void cloudout_flight_clear(cloudout_flight_t& flight) {
  flight.requests.clear();
  cloudout_flight_reset(flight);
}

void cloudout_flight_reset(cloudout_flight_t& flight) {
  for (cloudout_request_t& request : flight.requests) {
    request.state = WAITING;
    request.end = 0;
  }
  flight.answered = flight.put_out = flight.refused = 0;
  flight.sent = 0;
}

bool cloudout_flight_is_empty(const cloudout_flight_t& flight) { return flight.requests.empty(); }

bool cloudout_flight_is_idle(const cloudout_flight_t& flight) { return flight.put_out == 0; }

const ov_http_message_t* cloudout_flight_next_waiting(const cloudout_flight_t& flight) {
  return flight.put_out < flight.requests.size() ? flight.requests[flight.put_out].message.get()
                                                 : nullptr;
}

void cloudout_flight_put_out(cloudout_flight_t& flight, uint64_t end) {
  OV_ASSERT(flight.put_out < flight.requests.size());
  OV_ASSERT(flight.put_out == 0 || flight.requests[flight.put_out - 1].end <= end);
  cloudout_request_t& request = flight.requests[flight.put_out++];
  OV_ASSERT(request.state == WAITING);
  request.state = PUT_OUT;
  request.end = end;
}

size_t cloudout_flight_awaited(const cloudout_flight_t& flight) {
  return flight.put_out - flight.answered;
}

const ov_http_message_t* cloudout_flight_answered_next(const cloudout_flight_t& flight) {
  return flight.answered < flight.put_out ? flight.requests[flight.answered].message.get()
                                          : nullptr;
}

void cloudout_flight_acknowledge(cloudout_flight_t& flight) {
  answered_next(flight).state = ACKNOWLEDGED;
}

void cloudout_flight_refuse(cloudout_flight_t& flight) {
  answered_next(flight).state = REFUSED;
  ++flight.refused;
}

void cloudout_flight_note_unsent(cloudout_flight_t& flight, uint64_t unsent) {
  if (flight.put_out == 0) {
    return;
  }
  const uint64_t total = flight.requests[flight.put_out - 1].end;
  OV_ASSERT(unsent <= total && total - unsent >= flight.sent);
  flight.sent = total - unsent;
}

std::optional<cloudout_request_t> cloudout_flight_take_delivered(cloudout_flight_t& flight) {
  // Only refused requests can stand before the one that goes, so this looks at few.
  for (size_t at = 0; at < flight.answered && flight.requests[at].end <= flight.sent; ++at) {
    if (flight.requests[at].state == ACKNOWLEDGED) {
      cloudout_request_t request = std::move(flight.requests[at]);
      flight.requests.erase(flight.requests.begin() + static_cast<ptrdiff_t>(at));
      --flight.answered;
      // The next round counts its bytes afresh.
      if (--flight.put_out == 0) {
        flight.sent = 0;
      }
      return request;
    }
    OV_ASSERT(flight.requests[at].state == REFUSED);
  }
  return std::nullopt;
}

bool cloudout_flight_only_refused_remain(const cloudout_flight_t& flight) {
  return flight.put_out > 0 && flight.refused == flight.put_out;
}
