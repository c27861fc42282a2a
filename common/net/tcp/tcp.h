// The TCP transport: a module's hosts with their failover, its connections with their buffers,
// reconnection with back-off, and the listening side.
//
// A module makes a context with ov_tcp_new while it is configured and keeps it in `module->tcp`.
// It then answers the host's events: read with ov_tcp_read (ov_tcp_accept for a listener), write
// with ov_tcp_can_write, disconnect with ov_tcp_socket_disconnect, and reconnect by connecting or
// listening again. After each of them it calls ov_tcp_add_poll_event.
//
// A connection is named by its socket. A NULL socket means the only connection of a context that
// has no listener. Nothing here locks: the host calls a module's callbacks one at a time. What
// "throws" throws an ov_error_t.
#pragma once

#include <apr_network_io.h>
#include <apr_tables.h>

#include "host/dlist.h"
#include "host/module.h"

struct ov_ssl_ctx_t;
struct ssl_st;  // OpenSSL's SSL
struct ov_tcp_lookup_t;

constexpr uint32_t OV_TCP_FLAG_NODELAY = 1;    // for connecting and accepted sockets
constexpr uint32_t OV_TCP_FLAG_REUSEPORT = 2;  // not supported: listening logs a warning

// The kind of context whose TLS directives begin with "HTTPS".
constexpr int OV_TCP_KIND_HTTPS = 2;

// How long a peer may take to accept a connection, to finish the TLS handshake, and to take data in
// earnest while output waits: as much as the socket's send buffer held when its time began, and at
// least OV_TCP_SEND_PROGRESS bytes, or all that waited then if that is less. What the system finds
// room for behind a window that stays shut, as the bytes that were on their way are acknowledged,
// is no sign that the peer reads.
constexpr apr_interval_time_t OV_TCP_DEFAULT_CONNECT_TIMEOUT = apr_time_from_sec(30);
constexpr apr_interval_time_t OV_TCP_HANDSHAKE_TIMEOUT = apr_time_from_sec(60);
constexpr apr_interval_time_t OV_TCP_SEND_TIMEOUT = apr_time_from_sec(300);
constexpr uint64_t OV_TCP_SEND_PROGRESS = 64 << 10;

// Keys of the data that sockets carry: an ov_tcp_conn_t, an ov_tcp_listener_t, a udp_conn.
constexpr char OV_TCP_SOCKET_CONNECTION_KEY[] = "tcp_conn";
constexpr char OV_TCP_SOCKET_LISTENER_KEY[] = "tcp_lsnr";
constexpr char OV_UDP_SOCKET_LISTENER_KEY[] = "udp_lsnr";

constexpr size_t OV_TCP_IP_SIZE = 64;

// Lives as long as the context.
struct ov_tcp_host_t {
  ov_dlist_link_t<ov_tcp_host_t> link;
  const char* hostname;     // a name or an address, as configured
  uint16_t port;            // 0 stands for the context's default port
  char ip[OV_TCP_IP_SIZE];  // the address handed out last
  // The addresses handed out so far, newest first, in a pool that holds nothing else.
  apr_sockaddr_t* tried_addresses;
  // Every address of the last lookup is among them, so the next attempt moves on without asking.
  bool used_up;
  int32_t list_id;
  bool ssl_off;  // never run TLS to this host
  void** opaque;
};

// The TLS operation that cannot go on until the socket is ready in the other direction.
enum ov_tcp_swap_t : uint8_t {
  OV_TCP_SWAP_NONE,
  OV_TCP_SWAP_READ_WANTS_WRITE,
  OV_TCP_SWAP_WRITE_WANTS_READ,
};

// Lives in the pool of its socket, like everything else of the connection. Destroying that pool
// ends TLS, closes the socket and takes the record off the context's list.
struct ov_tcp_conn_t {
  ov_dlist_link_t<ov_tcp_conn_t> link;
  ov_tcp_t* tcp;
  apr_socket_t* sock;
  ov_tcp_host_t* host;   // NULL for an accepted connection
  const char* conn_str;  // what ov_tcp_get_remote_conn_str gives
  ssl_st* ssl;           // NULL for a plain connection
  bool connecting;       // outgoing, and the TCP connect has no outcome yet
  bool handshaking;      // the first TLS handshake has not finished
  ov_tcp_swap_t ssl_wants_other_direction;
  ov_input_t* input;      // made on first use
  ov_output_t* output;    // made on first use, replaced when it grows
  bool read_eof;          // the peer closed, or reading failed
  bool has_received;      // some of the peer's data has arrived, beyond a TLS handshake
  bool write_eof;         // writing failed; what is left in `output` is never sent
  apr_int16_t poll_mask;  // as set last since the handshake or a pause; 0 before
  apr_time_t deadline;    // by when the peer must have acted; 0 while nothing waits for it
  uint64_t owed;          // while output waits, what the peer must take for its time to begin anew
  apr_time_t alarm;       // when the last event queued to look at `deadline` is due
  // While the host's name is looked up: `connecting` holds, and `sock` has no descriptor. It only
  // names the connection in events and holds its pool; the lookup's own sockets also lead here.
  ov_tcp_lookup_t* lookup;
  void** opaque;
};

// A listening TCP socket or a bound UDP socket; lives in the pool of that socket.
struct ov_tcp_listener_t {
  ov_dlist_link_t<ov_tcp_listener_t> link;
  ov_tcp_t* tcp;
  apr_socket_t* sock;
  const char* hostname;
  uint16_t port;
  char ip[OV_TCP_IP_SIZE];
};

// What a UDP socket carries. The slots are empty, and the reading module's to use.
struct udp_conn {
  void* head_slots[2];
  apr_socket_t* sock;
  void* tail_slots[3];
};

// What the bytes of a plain connection go through: by default apr_socket_send and apr_socket_recv,
// for a test its own calls, which can take or give bytes in steps of its choosing, and cut, reset
// or stall a connection at an exact offset. Both are called as APR's are: they move at most `*len`
// bytes and set `*len` to the count moved; they give APR_SUCCESS, a status of the would-block class
// when nothing can move now, or one that ends the connection, such as APR_EOF for the peer's close.
// Readiness still comes from the socket, through the pollset. TLS reads and writes the socket by
// itself, and so does not pass here.
struct ov_tcp_io_t {
  apr_status_t (*send)(void* data, apr_socket_t* sock, const char* buf, apr_size_t* len);
  apr_status_t (*recv)(void* data, apr_socket_t* sock, char* buf, apr_size_t* len);
  void* data;  // handed to both
};

struct ov_tcp_t {
  apr_pool_t* pool;  // the parent of every socket's pool
  uint32_t flags;
  int32_t kind;
  uint32_t socket_buf_size;                     // of UDP sockets; 0 for the system's default
  ov_dlist_t<ov_tcp_host_t> hostlist;           // the active hosts, all of one list id
  ov_dlist_t<ov_tcp_host_t> inactive_hostlist;  // the hosts of every other list id
  uint16_t default_port;
  ov_tcp_host_t* current_host;  // NULL before the first resolution
  apr_sockaddr_t* sa;           // the newest address of `current_host`; NULL: resolve the next
  int64_t reconnect_interval;   // seconds
  bool reconnect_fixed;
  apr_time_t last_attempt;
  ov_event_t* reconnect_event;   // the one queued last; it may have been delivered and freed
  apr_array_header_t* allow_ip;  // of apr_ipsubnet_t*; NULL lets every peer in
  ov_dlist_t<ov_tcp_listener_t> listeners;
  ov_dlist_t<ov_tcp_conn_t> connections;  // oldest first
  ov_tcp_conn_t* sock_cursor;             // of ov_tcp_get_next_sock
  ov_tcp_conn_t* conn_cache;              // the connection found last
  ov_ssl_ctx_t* ssl_conf;                 // NULL without TLS directives
  bool ssl_loaded;                        // its credentials have been loaded
  uint32_t host_opaque_size;
  uint32_t conn_opaque_size;
  uint32_t conn_counter;  // connections made or accepted so far
  const ov_tcp_io_t* io;  // a test's calls; NULL for the system's
};

// ---- The context ----

// The context lives as long as `pool`.
ov_tcp_t* ov_tcp_new(apr_pool_t* pool, int kind);
// The calls of every plain connection from now on; NULL brings back the system's. They must stay
// valid while the context has a connection.
void ov_tcp_set_io(ov_tcp_t* tcp, const ov_tcp_io_t* io);
apr_pool_t* ov_tcp_get_pool(const ov_tcp_t* tcp);

void ov_tcp_set_flags(ov_tcp_t* tcp, uint32_t flags);
void ov_tcp_reset_flags(ov_tcp_t* tcp, uint32_t flags);
uint32_t ov_tcp_get_flags(const ov_tcp_t* tcp);

// Replaces the back-off with a fixed delay, which is held between 1 and 200 seconds when used.
void ov_tcp_set_reconnect_interval(ov_tcp_t* tcp, int64_t seconds);
int64_t ov_tcp_get_reconnect_interval(const ov_tcp_t* tcp);
// For a module that has seen the peer do its job: the next delay, unless fixed, is the shortest.
void ov_tcp_reset_backoff(ov_tcp_t* tcp);

void ov_tcp_set_socket_buf_size(ov_tcp_t* tcp, uint32_t size);
uint32_t ov_tcp_get_socket_buf_size(const ov_tcp_t* tcp);

// A layer above reserves a pointer in every host before the first host is added, or in every
// connection while there is none. The slots start as NULL; the transport never frees their content.
uint32_t ov_tcp_register_host_opaque_idx(ov_tcp_t* tcp);
uint32_t ov_tcp_register_conn_opaque_idx(ov_tcp_t* tcp);
void ov_tcp_set_host_opaque_ptr(const ov_tcp_t* tcp, ov_tcp_host_t* host, uint32_t idx, void* ptr);
void* ov_tcp_get_host_opaque_ptr(const ov_tcp_t* tcp, const ov_tcp_host_t* host, uint32_t idx);
// For a socket that is no connection, setting does nothing and getting gives NULL.
void ov_tcp_set_conn_opaque_ptr(ov_module_t* module, apr_socket_t* sock, uint32_t idx, void* ptr);
void* ov_tcp_get_conn_opaque_ptr(ov_module_t* module, apr_socket_t* sock, uint32_t idx);

// ---- Configuration ----

// Takes AllowIp and, when `ssl_allowed`, the TLS directives; false for any other directive. Throws
// a configuration error for a bad argument.
bool ov_tcp_config_keyword(ov_module_t* module, const ov_directive_t* directive, bool ssl_allowed);

// Values of `ssl_mode`; any other leaves TLS optional.
constexpr int OV_TCP_SSL_FORBIDDEN = 0;
constexpr int OV_TCP_SSL_REQUIRED = 1;

// For the end of the configuration. Throws a configuration error when the TLS directives do not fit
// `ssl_mode`; `check_cert` also demands a certificate of the module's own. True when there are any.
bool ov_tcp_config_check(ov_module_t* module, bool check_cert, int ssl_mode);

// Appends "IP[/SUBNET]" to the array, which is made when it is NULL. Throws.
void ov_tcp_add_allow_ip(apr_pool_t* pool, apr_array_header_t** allow_ip, const char* text);

// A port from 1 to 65535, with white space around it. Throws.
uint16_t ov_tcp_parse_port(const char* str);

// Splits "host", "host:port", "[IPv6]" or "[IPv6]:port" and gives the port, 0 when there is none.
// `host` points into `str`, behind any bracket. Throws.
uint16_t ov_tcp_parse_host_and_port(const char* str, const char** host, int32_t* host_len);

// ---- Hosts and failover ----

// Adds a host to the list `list_id`: behind `insert_after`, which must be of that list, or at the
// end. The name is copied, up to its NUL when `len` is negative. The list of the first host that
// is added becomes the active one.
ov_tcp_host_t* ov_tcp_add_host_ex(ov_tcp_t* tcp, int list_id, ov_tcp_host_t* insert_after,
                                  const char* hostname, int32_t len, uint16_t port, bool ssl_off);
// At the end of list 0, with TLS allowed.
ov_tcp_host_t* ov_tcp_add_host(ov_tcp_t* tcp, const char* hostname, int32_t len, uint16_t port);

// The list must have a host. After a change, failover starts afresh at its first one.
void ov_tcp_set_active_hostlist(ov_tcp_t* tcp, int list_id);
int ov_tcp_get_active_hostlist(const ov_tcp_t* tcp);

// The host of that list after `previous` (NULL: the first), or NULL.
ov_tcp_host_t* ov_tcp_get_next_host(const ov_tcp_t* tcp, int list_id,
                                    const ov_tcp_host_t* previous);

// Also gives the port to the active hosts that have none.
void ov_tcp_set_default_port(ov_tcp_t* tcp, uint16_t port);
uint16_t ov_tcp_get_default_port(const ov_tcp_t* tcp);

const char* ov_tcp_get_hostname(const ov_tcp_host_t* host);
uint16_t ov_tcp_get_port(const ov_tcp_host_t* host);
bool ov_tcp_host_is_ssl_enabled(const ov_tcp_host_t* host);

// These two wait for the system's resolver, as listening does; a connect never does.

// Resolves the host and gives an address that it has not given yet. When there is none it gives
// NULL, frees the earlier ones and will start over.
apr_sockaddr_t* ov_tcp_resolve_next_host_address(ov_tcp_t* tcp, ov_tcp_host_t* host);

// The next address of `current_host`, or else of the active hosts after it. With `rotate` the walk
// goes round and round, and a host whose addresses are used up is passed without a lookup; without,
// it ends in NULL. Throws when no host has any address.
apr_sockaddr_t* ov_tcp_resolve_next_address(ov_tcp_t* tcp, bool rotate);

// ---- Connecting, and the transport's events ----

// Begins the context's one outgoing connection, in place of any that is open, and polls it. It
// never blocks: the lookup of the host's name, the connect and then the TLS handshake are driven
// by the read and write events. A lookup that has no answer within OV_TCP_DEFAULT_CONNECT_TIMEOUT
// fails like one that finds no address (the next host is looked up), and a connect that has no
// outcome by then fails like a refused one (the next attempt goes to the next address, after the
// back-off). Each attempt looks up one host, unless that host has no address left to try. Reading
// and writing wait until the connection is ready; an output module is told that data can be sent
// once it is. A `local_port` of 0 lets the system choose. Never throws: NULL means that the failure
// has been logged and a reconnect event is queued.
apr_socket_t* ov_tcp_connect(ov_module_t* module, uint16_t local_port);

// Queues the module's one reconnect event, after the next delay of the back-off. `retrying` only
// chooses the word in the log line.
void ov_tcp_add_reconnect_event(ov_module_t* module, bool retrying);
void ov_tcp_add_disconnect_event(ov_module_t* module, const ov_tcp_conn_t* conn);
void ov_tcp_add_event(ov_module_t* module, ov_event_type_t type, void* data);
// Asks for a poll event, unless there is no socket or the host is stopping.
void ov_tcp_add_poll_event(ov_module_t* module);

// The body of the procedure reconnect(): queues a disconnect event for the only connection.
void ov_expr_eval_tcp_reconnect(const ov_expr_eval_ctx_t* eval_ctx, ov_module_t* module);

// ---- Finding connections ----

// Finds the connection of `*sock`; false when there is none. A NULL `*sock` becomes the only
// connection's socket, and that of a TCP listener becomes NULL. The last three may be NULL; a
// buffer that is asked for is made on first use.
bool ov_tcp_get_vars(ov_module_t* module, apr_socket_t** sock, ov_tcp_conn_t** conn,
                     ov_input_t** input, ov_output_t** output);

// NULL for any other kind of socket.
ov_tcp_listener_t* ov_tcp_get_listener(apr_socket_t* sock);
udp_conn* ov_udp_get_listener(apr_socket_t* sock);

// The first connection's socket or, with `cont`, the next one's; NULL after the last. The socket
// given last may be closed before going on.
apr_socket_t* ov_tcp_get_next_sock(ov_tcp_t* tcp, bool cont);

// "name(address):port", or "address:port", of a connection or of a socket that is connecting. The
// text is gone once the socket is closed.
const char* ov_tcp_get_remote_conn_str(ov_module_t* module, apr_socket_t* sock);

// For a socket that is no connection these give NULL,
ov_tcp_host_t* ov_tcp_get_current_host(ov_module_t* module, apr_socket_t* sock);
apr_pool_t* ov_tcp_get_conn_pool(ov_module_t* module, apr_socket_t* sock);
// this gives false, as it does while the connect or the first TLS handshake has not finished,
bool ov_tcp_conn_is_established(ov_module_t* module, apr_socket_t* sock);
// these give true,
bool ov_tcp_conn_is_read_eof(ov_module_t* module, apr_socket_t* sock);
bool ov_tcp_conn_is_write_eof(ov_module_t* module, apr_socket_t* sock);
// and this tells whether there are TLS settings.
bool ov_tcp_conn_is_ssl_enabled(ov_module_t* module, apr_socket_t* sock);

// ---- Reading and writing ----
//
// None of these blocks, and none throws for what a peer does: a failure is logged, and then either
// a disconnect event is queued or the connection is dropped at once. After false or NULL the socket
// may therefore be gone.

// Takes the connect, and then the TLS handshake, a step further. True when the connection is ready
// for data; after false the socket may be gone.
bool ov_tcp_do_handshake(ov_module_t* module, ov_tcp_conn_t* conn);

// Names the input of a TLS connection, if it has one, after the peer's certificate.
void ov_tcp_set_input_name_from_cert(ov_tcp_conn_t* conn);

// Reads what has arrived, and gives the input if it holds unread bytes, also when the peer has
// closed since. The caller consumes by raising `bufstart` and lowering `buflen`; what it leaves may
// be moved by the next read. An input that is left full drops the connection.
ov_input_t* ov_tcp_read(ov_module_t* module, apr_socket_t* sock, bool discard);

// Sends what is waiting, and gives the output once it is empty and the module is running. Whoever
// fills the output calls this or ov_tcp_write afterwards; write events then follow until all is
// sent.
ov_output_t* ov_tcp_can_write(ov_module_t* module, apr_socket_t* sock);

// Sends as much of the output as the socket takes.
void ov_tcp_write(ov_module_t* module, apr_socket_t* sock);

// Both give NULL for a socket that is no connection.
ov_input_t* ov_tcp_get_input(ov_module_t* module, apr_socket_t* sock);
// The output with at least `size` free bytes at its end; the caller appends there and raises
// `buflen`. It may be a new object, and then the earlier one has been freed.
ov_output_t* ov_tcp_get_output(ov_module_t* module, apr_socket_t* sock, uint64_t size);

// Stops and restarts the polling of connections. A connect or a TLS handshake goes on meanwhile.
void ov_tcp_pause_connections(ov_module_t* module);
void ov_tcp_resume_connections(ov_module_t* module);

// ---- Closing ----
//
// The socket, everything in its pool and its queued events are gone afterwards.

// Closes a connection or a listener. The next connect goes to the same address after an outgoing
// connection that has received data, and to the next address after one that has not.
void ov_tcp_socket_close(ov_module_t* module, apr_socket_t* sock);
// The same, and queues a reconnect event when it was a listener or when no socket is left.
void ov_tcp_socket_disconnect(ov_module_t* module, apr_socket_t* sock);
// Closes every socket, takes back the reconnect event, and starts failover and back-off afresh.
void ov_tcp_socket_close_all(ov_module_t* module);

// ---- Listening ----

// Listen on every address of every active host that has no listener yet. Failures are logged; when
// nothing listens in the end, a reconnect event is queued.
void ov_tcp_listen(ov_module_t* module);
void ov_udp_listen(ov_module_t* module);

// Listen on `sa` of `current_host`. NULL means that the failure has been logged.
apr_socket_t* ov_tcp_listen_current_sa(ov_module_t* module);
apr_socket_t* ov_udp_listen_current_sa(ov_module_t* module);

// Closes the listeners, TCP and UDP; the connections stay.
void ov_tcp_stop_listening(ov_module_t* module);

// Accepts one connection and polls it. NULL when `sock` is no TCP listener, when no connection is
// waiting, and after a failure or a refusal, which has been logged.
apr_socket_t* ov_tcp_accept(ov_module_t* module, apr_socket_t* sock);

// True when the peer matches an AllowIp entry; throws otherwise.
bool ov_tcp_check_ip_allowed_to_connect(const ov_tcp_t* tcp, apr_socket_t* sock);

// ---- The status report ----

struct ov_tcp_status_entry_t {
  const char* ip;
  const char* hostname;  // NULL when it is the same as `ip`
  uint32_t port;
};

struct ov_tcp_status_report_t {
  bool is_kind_3;
  uint32_t listener_count;
  ov_tcp_status_entry_t* listener_entries;  // NULL when there are none
  uint32_t connection_count;
  ov_tcp_status_entry_t* connection_entries;  // NULL when there are none
  uint32_t conn_counter;
};

// A snapshot that lives in `pool`; NULL when `tcp` is.
ov_tcp_status_report_t* ov_tcp_get_status_report(apr_pool_t* pool, const ov_tcp_t* tcp);
