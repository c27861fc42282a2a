// The requests that have been built and not yet delivered, and where each one stands on the current
// connection. This alone decides when a record leaves the host's queue, and what is sent again.
//
// Each request owns its message and names its records: the run of the host's queue from `first` to
// `last`. No other request's records lie inside that run, since a round builds its requests in the
// order of the queue from records that no other request holds, and builds none while one is left.
//
// On a connection every request is put out, in order and at once, and the answers come in that
// order. So the states of `requests` lie in three runs, and the ends grow with the position:
//
//   [0, answered)          ACKNOWLEDGED or REFUSED, `refused` of them REFUSED;
//   [answered, put_out)    PUT_OUT: in the output, and not answered;
//   [put_out, size)        WAITING: not put out on this connection.
//
// A request leaves, and its records with it, once it is ACKNOWLEDGED and its last byte has left the
// output: a peer may answer early, and the connection can still break before the request is
// complete. It leaves whatever an earlier request met, so an acknowledged request is never sent
// again. A REFUSED request, and every request that was not answered, stays and is put out again on
// the next connection. Once every request put out has been answered and only refused ones are left,
// nothing more can happen on the connection, which must then be ended.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "common/net/http/message.h"
#include "host/record.h"

enum class cloudout_request_state_t : uint8_t { WAITING, PUT_OUT, ACKNOWLEDGED, REFUSED };

struct cloudout_request_t {
  ov_http_message_ptr message;   // never NULL
  ov_record_t* first = nullptr;  // the records of its body; neither is NULL
  ov_record_t* last = nullptr;
  uint64_t end = 0;  // where it ends in the bytes put out on this connection, once put out
  cloudout_request_state_t state = cloudout_request_state_t::WAITING;
};

struct cloudout_flight_t {
  std::deque<cloudout_request_t> requests;  // built and not delivered, oldest first
  size_t answered = 0;
  size_t put_out = 0;
  size_t refused = 0;
  uint64_t sent = 0;  // of the bytes put out on this connection, how many have left the output
};

// A request whose body holds the records from `first` to `last`, built after all the others.
void cloudout_flight_add(cloudout_flight_t& flight, ov_http_message_ptr message, ov_record_t* first,
                         ov_record_t* last);
// Frees every request, as if all had left; their records stay where they are.
void cloudout_flight_clear(cloudout_flight_t& flight);
// A new connection, on which nothing has been put out: every request waits.
void cloudout_flight_reset(cloudout_flight_t& flight);

// No request is left, so the next round may be built.
bool cloudout_flight_is_empty(const cloudout_flight_t& flight);
// Nothing has been put out on this connection, or all that was has left.
bool cloudout_flight_is_idle(const cloudout_flight_t& flight);

// The next request to put out, or NULL.
const ov_http_message_t* cloudout_flight_next_waiting(const cloudout_flight_t& flight);
// That request is in the output, and ends where its bytes put out on this connection now end.
void cloudout_flight_put_out(cloudout_flight_t& flight, uint64_t end);

// How many requests put out on this connection await their answer.
size_t cloudout_flight_awaited(const cloudout_flight_t& flight);
// The request that the next answer is for, or NULL when none awaits one.
const ov_http_message_t* cloudout_flight_answered_next(const cloudout_flight_t& flight);
// The next answer acknowledged that request, or refused it. One must await its answer.
void cloudout_flight_acknowledge(cloudout_flight_t& flight);
void cloudout_flight_refuse(cloudout_flight_t& flight);

// Of the bytes put out on this connection, `unsent` have not left the output yet.
void cloudout_flight_note_unsent(cloudout_flight_t& flight, uint64_t unsent);
// Takes out an acknowledged request that has left in full, or gives none.
std::optional<cloudout_request_t> cloudout_flight_take_delivered(cloudout_flight_t& flight);
// Every request put out on this connection has been answered, and only refused ones are left.
bool cloudout_flight_only_refused_remain(const cloudout_flight_t& flight);
