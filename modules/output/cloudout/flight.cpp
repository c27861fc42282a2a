#include "modules/output/cloudout/flight.h"

#include "common/support/log.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

}  // namespace

void cloudout_flight_reset(cloudout_flight_t& flight) { flight.pending = flight.acknowledged = 0; }

bool cloudout_flight_is_idle(const cloudout_flight_t& flight) { return flight.pending == 0; }

void cloudout_flight_begin(cloudout_flight_t& flight, size_t requests) {
  OV_ASSERT(flight.pending == 0);
  flight.ends.clear();
  flight.ends.reserve(requests);
}

void cloudout_flight_put_out(cloudout_flight_t& flight, uint64_t end) {
  flight.ends.push_back(end);
  ++flight.pending;
}

bool cloudout_flight_awaits_answer(const cloudout_flight_t& flight) {
  return flight.pending > flight.acknowledged;
}

uint32_t cloudout_flight_answered_next(const cloudout_flight_t& flight) {
  return flight.acknowledged;
}

void cloudout_flight_acknowledge(cloudout_flight_t& flight) {
  OV_ASSERT(cloudout_flight_awaits_answer(flight));
  ++flight.acknowledged;
}

bool cloudout_flight_can_release(const cloudout_flight_t& flight, const ov_output_t* output) {
  if (flight.acknowledged == 0 || output == nullptr) {
    return false;
  }
  // The bytes that have left are those put out less those that remain.
  const uint64_t oldest_end = flight.ends[flight.ends.size() - flight.pending];
  return flight.ends.back() - output->buflen >= oldest_end;
}

bool cloudout_flight_release(cloudout_flight_t& flight) {
  OV_ASSERT(flight.acknowledged > 0);
  --flight.acknowledged;
  return --flight.pending == 0;
}
