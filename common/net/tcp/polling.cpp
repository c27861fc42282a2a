// What a connection waits for, and for how long.
//
// The poll mask follows from the state of the connection alone, so that reading cannot undo what
// writing asked for. Sockets are reported for as long as they are ready: a mask must hold no
// direction in which the connection would then do nothing.

#include <algorithm>

#include "common/net/tcp/internal.h"
#include "common/support/clock.h"
#include "common/support/module.h"

namespace {

bool has_output(const ov_tcp_conn_t* conn) {
  return conn->output != nullptr && conn->output->buflen > 0;
}

apr_int16_t poll_mask(const ov_tcp_conn_t* conn) {
  switch (conn->ssl_wants_other_direction) {
    case OV_TCP_SWAP_READ_WANTS_WRITE:
      return OV_TCP_POLL_WRITE;
    case OV_TCP_SWAP_WRITE_WANTS_READ:
      return OV_TCP_POLL_READ;
    default:
      return has_output(conn) ? OV_TCP_POLL_BOTH : OV_TCP_POLL_READ;
  }
}

void update_poll_mask(ov_module_t* module, ov_tcp_conn_t* conn) {
  const apr_int16_t mask = poll_mask(conn);
  if (std::exchange(conn->poll_mask, mask) != mask) {
    ov_module_pollset_add_socket(module, conn->sock, mask);
  }
}

void watch_sending(ov_module_t* module, ov_tcp_conn_t* conn) {
  if (!has_output(conn) && conn->ssl_wants_other_direction == OV_TCP_SWAP_NONE) {
    conn->deadline = 0;
    return;
  }
  if (conn->deadline == 0) {
    // Up to a buffer's worth may have been on its way already, and a system finds room for it as
    // it arrives; only what goes beyond is data that the peer has taken since.
    const uint64_t earnest = std::max(OV_TCP_SEND_PROGRESS, ov_tcp_send_buffer_size(conn->sock));
    conn->owed = std::min(has_output(conn) ? conn->output->buflen : 0, earnest);
  }
  if (ov_tcp_is_overdue(module, conn, OV_EVENT_WRITE, OV_TCP_SEND_TIMEOUT)) {
    OV_LOG_ERROR("%s has taken no data for %d sec - disconnecting", conn->conn_str,
                 static_cast<int>(apr_time_sec(OV_TCP_SEND_TIMEOUT)));
    conn->write_eof = true;
    ov_tcp_add_disconnect_event(module, conn);
  }
}

// Makes up for the events that were dropped and that the socket would not raise again.
void resume(ov_module_t* module, ov_tcp_conn_t* conn) {
  update_poll_mask(module, conn);
  if (conn->ssl != nullptr && SSL_pending(conn->ssl) > 0) {
    ov_tcp_add_event(module, OV_EVENT_READ, conn->sock);
  }
  if (conn->read_eof || conn->write_eof) {
    ov_tcp_add_disconnect_event(module, conn);
  } else {
    watch_sending(module, conn);
  }
}

}  // namespace

void ov_tcp_unpoll(ov_module_t* module, apr_socket_t* sock) {
  ov_module_pollset_remove_socket(module, sock);
  ov_module_remove_events_by_data(module, sock);
}

void ov_tcp_suspend(ov_module_t* module, ov_tcp_conn_t* conn) {
  ov_tcp_unpoll(module, conn->sock);
  conn->poll_mask = 0;
  conn->deadline = conn->alarm = 0;
}

void ov_tcp_await_peer(ov_module_t* module, ov_tcp_conn_t* conn) {
  if (!ov_tcp_is_running(module)) {
    ov_tcp_suspend(module, conn);
  } else if (!conn->write_eof) {
    update_poll_mask(module, conn);
    watch_sending(module, conn);
  }
}

bool ov_tcp_is_overdue(ov_module_t* module, ov_tcp_conn_t* conn, ov_event_type_t type,
                       apr_interval_time_t timeout) {
  const apr_time_t now = ov_now();
  if (conn->deadline == 0) {
    conn->deadline = now + timeout;
  }
  if (now >= conn->deadline) {
    return true;
  }
  // An alarm is not moved when the peer makes progress. It comes early, and leads here again.
  if (conn->alarm <= now) {
    conn->alarm = conn->deadline;
    ov_event_post_at(module, type, conn->alarm, conn->sock);
  }
  return false;
}

void ov_tcp_note_taken(ov_tcp_conn_t* conn, uint64_t count) {
  if (conn->deadline != 0 && count > 0) {
    conn->owed -= std::min(conn->owed, count);
    if (conn->owed == 0) {
      conn->deadline = 0;
    }
  }
}

bool ov_tcp_wake_stalled(ov_module_t* module, ov_tcp_conn_t* conn, ov_tcp_swap_t stalled) {
  if (conn->ssl_wants_other_direction != stalled) {
    return false;
  }
  conn->ssl_wants_other_direction = OV_TCP_SWAP_NONE;
  const bool is_read = stalled == OV_TCP_SWAP_READ_WANTS_WRITE;
  ov_tcp_add_event(module, is_read ? OV_EVENT_READ : OV_EVENT_WRITE, conn->sock);
  return true;
}

void ov_tcp_pause_connections(ov_module_t* module) {
  for (ov_tcp_conn_t* conn : ov_tcp_of(module)->connections) {
    if (!ov_tcp_is_opening(conn)) {
      ov_tcp_suspend(module, conn);
    }
  }
}

void ov_tcp_resume_connections(ov_module_t* module) {
  for (ov_tcp_conn_t* conn : ov_tcp_of(module)->connections) {
    if (!ov_tcp_is_opening(conn)) {
      resume(module, conn);
    }
  }
}
