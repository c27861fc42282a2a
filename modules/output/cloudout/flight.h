// The requests on the current connection: which have been put out, which answered, and which may
// let their records go. This decides when a record leaves the host's queue.
//
// The requests of the module's `messages`, oldest first, fall into three runs:
//
//   [0, acknowledged)        acknowledged, but some of their bytes have not yet left the output;
//   [acknowledged, pending)  put into the connection's output and not yet answered;
//   [pending, end)           not put out on this connection (after a reconnect, all of them).
//
// So acknowledged <= pending <= the number of messages. Answers come in the order in which the
// requests were put out, so the next one is for request `acknowledged`. A request leaves
// `messages`, and its records the queue, only once it is acknowledged and its last byte has left:
// a peer may answer early, and the connection can still break before the request is complete.
// Since both happen in order, the request that goes is always the oldest one.
//
// A round puts out every request of `messages` at once, and builds no new one until all are gone.
#pragma once

#include <cstdint>
#include <vector>

#include "host/io.h"

struct cloudout_flight_t {
  uint32_t pending = 0;       // requests put out on this connection and still in `messages`
  uint32_t acknowledged = 0;  // of those, how many were acknowledged before they had left
  // Where each request of the round ends in the bytes put into the output; the last `pending`
  // entries are those of the requests still in `messages`.
  std::vector<uint64_t> ends;
};

// A new connection, on which nothing has been put out.
void cloudout_flight_reset(cloudout_flight_t& flight);
// Nothing is in flight: the next round may begin.
bool cloudout_flight_is_idle(const cloudout_flight_t& flight);
// A round of `requests` begins; the output is empty.
void cloudout_flight_begin(cloudout_flight_t& flight, size_t requests);
// The next request is in the output, and ends where the output's bytes now end.
void cloudout_flight_put_out(cloudout_flight_t& flight, uint64_t end);

// A request put out has not been answered.
bool cloudout_flight_awaits_answer(const cloudout_flight_t& flight);
// The position in `messages` of the request that the next answer is for.
uint32_t cloudout_flight_answered_next(const cloudout_flight_t& flight);
// That request was acknowledged. One must await its answer.
void cloudout_flight_acknowledge(cloudout_flight_t& flight);

// The oldest request is acknowledged and has left `output` in full, which may be NULL when there is
// no connection.
bool cloudout_flight_can_release(const cloudout_flight_t& flight, const ov_output_t* output);
// The oldest request has left `messages`. True when that ended the round.
bool cloudout_flight_release(cloudout_flight_t& flight);
