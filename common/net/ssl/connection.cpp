// The making and ending of connection objects.

#include <apr_portable.h>
#include <openssl/x509v3.h>

#include <string>

#include "common/net/ssl/internal.h"

namespace {

bool has_text(const char* text) { return text != nullptr && *text != '\0'; }

void limit_protocols(SSL_CTX* context, const ov_ssl_ctx_t& conf) {
  SSL_CTX_set_options(context, conf.options);
  if (conf.compression) {
    SSL_CTX_clear_options(context, SSL_OP_NO_COMPRESSION);
  }
  ov_ssl_set_ciphers(context, conf.cipher, conf.ciphersuites);
}

void attach_socket(SSL* ssl, apr_socket_t* sock, int close_flag) {
  apr_os_sock_t fd{};
  OV_CHECK_APR_MSG(apr_os_sock_get(&fd, sock), "couldn't get fd of accepted socket");
  BIO* bio = BIO_new_socket(static_cast<int>(fd), close_flag);
  if (bio == nullptr) {
    OV_THROW("error allocating BIO from socket");
  }
  SSL_set_bio(ssl, bio, bio);
}

// As a certificate would hold it: without the zone of an address, or the dot of an absolute name.
std::string certificate_name(std::string_view name) {
  if (name.find(':') != std::string_view::npos) {
    name = name.substr(0, name.find('%'));
  } else if (name.ends_with('.')) {
    name.remove_suffix(1);
  }
  return std::string(name);
}

bool is_ip_address(const std::string& name) {
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str());
  ASN1_OCTET_STRING_free(address);
  return address != nullptr;
}

}  // namespace

void ov_ssl_set_ciphers(SSL_CTX* context, const char* cipher, const char* ciphersuites) {
  if (has_text(cipher) && SSL_CTX_set_cipher_list(context, cipher) == 0) {
    OV_THROW("SSLCipher option '%s' does not contain any valid cipher", cipher);
  }
  if (has_text(ciphersuites) && SSL_CTX_set_ciphersuites(context, ciphersuites) == 0) {
    OV_THROW("SSLCiphersuites option '%s' does not contain any valid ciphersuite", ciphersuites);
  }
}

ov_peer_t ov_socket_peer(apr_socket_t* sock) {
  ov_peer_t peer{};
  OV_CHECK_APR_MSG(apr_socket_addr_get(&peer.address, APR_REMOTE, sock),
                   "couldn't get info on remote socket");
  OV_CHECK_APR_MSG(apr_sockaddr_ip_getbuf(peer.ip, sizeof peer.ip, peer.address),
                   "couldn't get IP of remote socket");
  peer.port = peer.address->port;
  return peer;
}

SSL* ov_ssl_from_socket_ex(ov_ssl_ctx_t* ctx, apr_socket_t* sock, int close_flag) {
  const ov_ssl_ptr<SSL_CTX> context = ov_ssl_make_context(ctx);
  limit_protocols(context.get(), *ctx);
  // Each record that leaves counts as progress, and the output buffer moves when it grows.
  SSL_CTX_set_mode(context.get(),
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Otherwise a stream of records without data would keep one read from ever returning.
  SSL_CTX_clear_mode(context.get(), SSL_MODE_AUTO_RETRY);

  ov_ssl_ptr<SSL> owner(SSL_new(context.get()));
  SSL* ssl = owner.get();
  if (ssl == nullptr) {
    ov_ssl_error(false, "failed to initialize ssl context");
  }
  if (ctx->sni != nullptr && SSL_set_tlsext_host_name(ssl, ctx->sni) != 1) {
    ov_ssl_error(false, "SSL_set_tlsext_host_name() failed");
  }
  const ov_peer_t peer = ov_socket_peer(sock);
  attach_socket(ssl, sock, close_flag);
  auto* ssl_data = new ov_ssl_data_t{
      .ssl_ctx = ctx, .sock = sock, .verify_error = 0, .skip_shutdown = false, .peer = peer};
  OV_ASSERT(SSL_set_ex_data(ssl, ov_ssl_data_idx, ssl_data) == 1);
  return owner.release();
}

SSL* ov_ssl_from_socket(ov_ssl_ctx_t* ctx, apr_socket_t* sock) {
  return ov_ssl_from_socket_ex(ctx, sock, BIO_CLOSE);
}

void ov_ssl_expect_server(SSL* ssl, const char* hostname) {
  const ov_ssl_ctx_t& conf = *ov_ssl_data_of(ssl)->ssl_ctx;
  const std::string name = certificate_name(conf.sni != nullptr ? conf.sni : hostname);
  // A server that has several names, as large front ends do, picks its certificate by the one that
  // it is told. An address is never sent as a name.
  if (conf.sni == nullptr && !is_ip_address(name) &&
      SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    ov_ssl_error(false, "SSL_set_tlsext_host_name() failed");
  }
  if (conf.allow_untrusted) {
    return;
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1) {
    return;
  }
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // To OpenSSL an empty name means that any will do.
  if (name.empty() || X509_VERIFY_PARAM_set1_host(param, name.data(), name.size()) != 1) {
    ov_ssl_error(false, "couldn't check the certificate for the name '%s'", name.c_str());
  }
}

void ov_ssl_destroy(SSL** ssl) {
  OV_LOG_DEBUG("ov_ssl_destroy started");
  if (*ssl == nullptr) {
    OV_LOG_DEBUG("ov_ssl_destroy no ssl");
    return;
  }
  const ov_ssl_ptr<SSL> owner(std::exchange(*ssl, nullptr));
  const std::unique_ptr<ov_ssl_data_t> ssl_data(ov_ssl_data_of(owner.get()));
  if (ssl_data && !ssl_data->skip_shutdown) {
    SSL_shutdown(owner.get());
    ERR_clear_error();
  }
}
