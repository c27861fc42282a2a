// TLS for the transport: the settings that directives fill, the credentials loaded from them, and
// OpenSSL connections on APR sockets. What "throws" throws an ov_error_t.
#pragma once

#include <apr_network_io.h>
#include <openssl/ssl.h>

#include "common/support/handles.h"
#include "host/module.h"

// 40 hexadecimal digits and their NUL fit.
constexpr size_t OV_SSL_THUMBPRINT_SIZE = 42;

// Texts are NULL until their directive is given, and live in the pool that the record came from.
// The OpenSSL objects are the record's own until ov_ssl_ctx_free.
struct ov_ssl_ctx_t {
  apr_pool_t* pool;
  const char* certfile;
  X509* cert;
  const char* certkeyfile;
  const char* keypass;  // a secret: it goes to OpenSSL and nowhere else
  EVP_PKEY* key;
  bool require_cert;
  bool allow_untrusted;
  bool allow_expired;
  const char* cafile;
  const char* cadir;
  const char* crlfile;
  const char* crldir;
  const char* sni;
  SSL_CTX* ssl_ctx;  // only from ov_ssl_ctx_check until its caller takes it
  bool compression;
  uint32_t options;  // the SSL_OP_NO_ bits of the protocols that are off
  bool require_cert_set;
  bool allow_untrusted_set;
  bool allow_expired_set;
  bool compression_set;
  bool protocol_set;
  const char* cipher;        // up to TLS 1.2
  const char* ciphersuites;  // TLS 1.3
  const char* cert_thumbprint;
  const char* ca_thumbprint;
  STACK_OF(X509) * ca_certs;  // those found by `ca_thumbprint`
  bool https_prefix;          // the directives begin with "HTTPS"
};

// Where a socket's other end is.
struct ov_peer_t {
  char ip[64];
  uint16_t port;
  apr_sockaddr_t* address;  // the socket's own record
};

// Attached to every connection object under ov_ssl_data_idx.
struct ov_ssl_data_t {
  const ov_ssl_ctx_t* ssl_ctx;
  apr_socket_t* sock;
  uint32_t verify_error;  // the X509_V_ERR code for which the peer was rejected, or 0
  bool skip_shutdown;     // the connection has failed, so no close_notify may be sent
  ov_peer_t peer;         // taken early: the system forgets a peer that has gone
};

// -1 until the first ov_ssl_ctx_init.
extern int ov_ssl_data_idx;

// Takes nothing from the socket's pool. Throws.
ov_peer_t ov_socket_peer(apr_socket_t* sock);

// ---- Settings ----

// TLS 1.2 and 1.3 are on, and the peer must show a trusted certificate.
ov_ssl_ctx_t* ov_ssl_conf_init_ex(apr_pool_t* pool, bool https_prefix);
ov_ssl_ctx_t* ov_ssl_conf_init(ov_module_t* module, bool https_prefix);

// Takes a TLS directive, first making the settings in the module's pool if `*ssl_ctx` is NULL;
// false for any other directive. Throws a configuration error for a bad or repeated one.
bool ov_ssl_conf_process_ex(ov_module_t* module, const ov_directive_t* directive,
                            ov_ssl_ctx_t** ssl_ctx, bool https_prefix);
bool ov_ssl_conf_process(const ov_directive_t* directive, ov_ssl_ctx_t* ssl_ctx);

constexpr uint32_t OV_SSL_INVALID_PROTOCOLS = UINT32_MAX;

// The `options` for a list of protocol names, or OV_SSL_INVALID_PROTOCOLS.
uint32_t ov_ssl_parse_protocols(const char* text);
// The mask that turns one protocol on in `options`; 0 for an unknown name.
uint32_t ov_ssl_protocol_mask(const char* token);

// Writes the 40 hexadecimal digits of `cfg_str`, without what stands between them, into the
// OV_SSL_THUMBPRINT_SIZE bytes at `dest_str`. `*error_msg` is NULL, or says in `pool` why not.
void ov_ssl_cert_thumbprint_store(const char* cfg_str, char* dest_str, const char** error_msg,
                                  apr_pool_t* pool);

// With `check_cert` and RequireCert, throws a configuration error at `directive` unless the own
// certificate has exactly one source and the CA certificates at most one.
void ov_ssl_conf_check_ex(const ov_directive_t* directive, const ov_ssl_ctx_t* ssl_ctx,
                          bool check_cert);

enum ov_ssl_mode_t : int {
  OV_SSL_MODE_REQUIRED = 0,
  OV_SSL_MODE_UNUSED = 1,    // any TLS directive is an error
  OV_SSL_MODE_OPTIONAL = 2,  // checked when there is a TLS directive
};

void ov_ssl_conf_check(const ov_directive_t* directive, const ov_ssl_ctx_t* ssl_ctx,
                       ov_ssl_mode_t mode, bool check_cert);

constexpr size_t OV_SSL_NAME_SIZE = 64;

// True when a TLS directive has been given. `name` is NULL, or OV_SSL_NAME_SIZE bytes that then
// receive the name of one.
bool ov_ssl_conf_is_set(const ov_ssl_ctx_t* ssl_ctx, char* name);

// ---- Credentials ----

// Sets OpenSSL up, loads the credentials and tries the settings out. Throws, and may then be called
// again.
void ov_ssl_ctx_init(ov_ssl_ctx_t* ssl_ctx, apr_pool_t* pool);
// Frees what has been loaded; the settings stay.
void ov_ssl_ctx_free(ov_ssl_ctx_t* ssl_ctx);

// Builds a new OpenSSL context into `ssl_ctx->ssl_ctx`, reading the CA and CRL files. Throws.
void ov_ssl_ctx_check(ov_ssl_ctx_t* ssl_ctx);

// Finds a certificate by its SHA-1 thumbprint in the personal store at the location that
// `store_flags` name. Exported with its key, it arrives in `key` and `cert`; without, in
// `ca_certs`. The three may be NULL; what they receive is the caller's. Throws.
void get_wincert(const char* thumbprint_str, uint32_t store_flags, uint32_t export_flags,
                 EVP_PKEY** key, X509** cert, STACK_OF(X509) * *ca_certs);

// OpenSSL's verification callback: lets pass the failures that the settings allow.
int verify_callback(int ok, X509_STORE_CTX* store_ctx);

bool ov_ssl_compression_supported();

// The locks that OpenSSL needed before version 1.1. Call the first under the host's lock.
void ov_ssl_init_locking(orvek_t* orvek);
void ov_ssl_locking_callback(int mode, int id, const char* file, int line);
unsigned long ov_ssl_thread_id_callback();

// ---- Connections ----

// A connection object on a connected socket, to be ended with ov_ssl_destroy while the settings and
// the socket are still there. With BIO_CLOSE as `close_flag` that closes the descriptor. Throws.
SSL* ov_ssl_from_socket_ex(ov_ssl_ctx_t* ctx, apr_socket_t* sock, int close_flag);
SSL* ov_ssl_from_socket(ov_ssl_ctx_t* ctx, apr_socket_t* sock);

// For a client. Without the settings' SNI, sends `hostname` as the server's name unless it is an IP
// address. Makes the handshake fail unless the certificate is made out to SNI or, without it, to
// `hostname`, a name or an IP address; AllowUntrusted turns that check off. Throws.
void ov_ssl_expect_server(SSL* ssl, const char* hostname);

// These give SSL_ERROR_NONE, or what ov_ssl_check_io_error makes of the failure. `*size` says how
// many bytes to move, and then how many were. A write that has to wait is tried again with the same
// bytes, which may have moved and may have more behind them.
int ov_ssl_handshake(SSL* ssl);
int ov_ssl_read(SSL* ssl, char* buf, int* size);
int ov_ssl_write(SSL* ssl, const char* buf, int* size);

// To be called right after an OpenSSL call gave `retval`, which is not positive. Gives an
// SSL_ERROR_WANT code, or SSL_ERROR_ZERO_RETURN when the peer has closed, with or without notice.
// Throws for anything else.
int ov_ssl_check_io_error(SSL* ssl, int retval);

// Sends close_notify without waiting for an answer, frees the object and clears the pointer.
void ov_ssl_destroy(SSL** ssl);

// Throws the text, followed by `errno` if `use_errno` and that is set, and else by what OpenSSL's
// error queue holds.
[[noreturn]] void ov_ssl_error(bool use_errno, const char* format, ...) OV_PRINTF(2, 3);
