// The OpenSSL context: whom a connection trusts, and what it shows of itself.

#include "common/net/ssl/internal.h"

namespace {

// Does nothing when there is neither a file nor a directory. True when it loaded them.
bool load_locations(SSL_CTX* context, const char* file, const char* directory,
                    const char* failure) {
  // False tells set_verification that no CRL source is configured, so it leaves revocation checks
  // off. add_authorities ignores the result.
  if (file == nullptr && directory == nullptr) {
    return false;
  }
  if (SSL_CTX_load_verify_locations(context, file, directory) != 1) {
    ov_ssl_error(false, failure, file != nullptr ? file : directory);
  }
  return true;
}

// Certificates from the Windows store replace the CA file and directory: once ca_certs is set,
// neither is looked at.
void add_authorities(SSL_CTX* context, const ov_ssl_ctx_t& conf) {
  if (conf.ca_certs == nullptr) {
    load_locations(context, conf.cafile, conf.cadir, "failed to load ca cert from '%s'");
    return;
  }
  // The store belongs to the context, and adding takes a reference of its own, so the certificates
  // stay with the configuration and serve the next context too.
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  for (int i = 0; i < sk_X509_num(conf.ca_certs); ++i) {
    if (X509_STORE_add_cert(store, sk_X509_value(conf.ca_certs, i)) != 1) {
      ov_ssl_error(false, "failed to add ca cert from windows certificate store");
    }
  }
}

void set_verification(SSL_CTX* context, const ov_ssl_ctx_t& conf) {
  // A chain ends at any certificate that the operator trusts, such as the intermediate CA that
  // issued the server's certificate, named without its root.
  unsigned long flags = X509_V_FLAG_POLICY_CHECK | X509_V_FLAG_PARTIAL_CHAIN;
  // CRL checks are switched on only after a CRL source has loaded, and then for the whole chain,
  // not just the peer's own certificate. An issuer without a CRL raises
  // X509_V_ERR_UNABLE_TO_GET_CRL, which is_tolerated lets pass with a warning.
  if (load_locations(context, conf.crlfile, conf.crldir, "failed to load crl from '%s'")) {
    flags |= X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
  }
  X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context), flags);

  // It takes both settings to drop verification. With allow_untrusted and require_cert together
  // the peer is still verified, and is_tolerated then accepts a self-signed chain.
  if (conf.allow_untrusted && !conf.require_cert) {
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    return;
  }
  // This bit matters to a server only. Without it a client may send no certificate, but one that
  // it does send must still pass.
  const int demand = conf.require_cert ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0;
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE | demand, verify_callback);
}

void set_identity(SSL_CTX* context, const ov_ssl_ctx_t& conf) {
  if (conf.cert != nullptr && SSL_CTX_use_certificate(context, conf.cert) != 1) {
    ov_ssl_error(false, "use_certificate() failed");
  }
  // Without a key there is nothing to match against the certificate, as for a client that shows
  // none.
  if (conf.key == nullptr) {
    return;
  }
  if (SSL_CTX_use_PrivateKey(context, conf.key) != 1) {
    ov_ssl_error(false, "use_PrivateKey() failed");
  }
  if (SSL_CTX_check_private_key(context) != 1) {
    // One thumbprint stands for the certificate and its key, so it fills both places of the
    // message.
    const char* stored = conf.cert_thumbprint;
    OV_THROW("Private key %s does not match certificate %s",
             stored != nullptr ? stored : conf.certkeyfile,
             stored != nullptr ? stored : conf.certfile);
  }
}

// Neither switch covers the other: an expired self-signed certificate needs both, since each
// failure reaches verify_callback separately.
bool is_tolerated(int error, const ov_ssl_ctx_t& conf) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_CRL:
      OV_LOG_WARNING("CRL verification requested but no CRLs found");
      return true;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return conf.allow_expired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return conf.allow_untrusted;
    default:
      return false;
  }
}

}  // namespace

// The context stays in a local owner until each step has passed. A throw therefore leaves the
// field NULL, and the next attempt does not trip the assertion on it.
void ov_ssl_ctx_check(ov_ssl_ctx_t* ssl_ctx) {
  ov_ssl_forget_errors();
  const SSL_METHOD* method = TLS_method();
  if (method == nullptr) {
    ov_ssl_error(false, "failed to init SSLv23");
  }
  OV_ASSERT(ssl_ctx->ssl_ctx == NULL);
  ov_ssl_ptr<SSL_CTX> context(SSL_CTX_new(method));
  if (!context) {
    ov_ssl_error(false, "failed to create ssl_ctx");
  }
  add_authorities(context.get(), *ssl_ctx);
  set_verification(context.get(), *ssl_ctx);
  set_identity(context.get(), *ssl_ctx);
  ssl_ctx->ssl_ctx = context.release();
}

// Takes the context out of the configuration at once, so each caller owns a new one and the field
// is NULL again for the next call.
ov_ssl_ptr<SSL_CTX> ov_ssl_make_context(ov_ssl_ctx_t* ctx) {
  ov_ssl_ctx_check(ctx);
  OV_ASSERT(ctx->ssl_ctx != NULL);
  return ov_ssl_ptr<SSL_CTX>(std::exchange(ctx->ssl_ctx, nullptr));
}

// A tolerated failure hides no other: OpenSSL goes on to the next check, and stops at the first
// that is rejected.
int verify_callback(int ok, X509_STORE_CTX* store_ctx) {
  // The SSL comes from the store context, and the settings from the data that
  // ov_ssl_from_socket_ex attached to it. An SSL without that data fails the assertions.
  const auto* ssl = static_cast<const SSL*>(
      X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  OV_ASSERT(ssl != NULL);
  ov_ssl_data_t* ssl_data = ov_ssl_data_of(ssl);
  OV_ASSERT(ssl_data != NULL);
  OV_ASSERT(ssl_data->ssl_ctx != NULL);
  OV_LOG_DEBUG("verify callback (ok: %d)", ok);
  if (ok != 0) {
    return ok;
  }
  const int error = X509_STORE_CTX_get_error(store_ctx);
  OV_LOG_DEBUG("preverification returned non-OK: %s", X509_verify_cert_error_string(error));
  if (is_tolerated(error, *ssl_data->ssl_ctx)) {
    return 1;
  }
  // ov_ssl_check_io_error reads this when the handshake fails, and reports it ahead of the other
  // causes.
  ssl_data->verify_error = static_cast<uint32_t>(error);
  return 0;
}
