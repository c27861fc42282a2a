// What the files of the TLS unit share.
#pragma once

#include <openssl/err.h>

#include <cerrno>

#include "common/net/ssl/ssl.h"
#include "common/support/error.h"
#include "common/support/log.h"

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

struct ov_ssl_releaser_t {
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  void operator()(X509* cert) const { X509_free(cert); }
  void operator()(STACK_OF(X509) * certs) const { sk_X509_pop_free(certs, X509_free); }
};

template <class T>
using ov_ssl_ptr = std::unique_ptr<T, ov_ssl_releaser_t>;

// NULL for an object that ov_ssl_from_socket_ex did not make.
inline ov_ssl_data_t* ov_ssl_data_of(const SSL* ssl) {
  return static_cast<ov_ssl_data_t*>(SSL_get_ex_data(ssl, ov_ssl_data_idx));
}

// For the start of an operation, so that the text of its failure holds nothing older.
inline void ov_ssl_forget_errors() {
  ERR_clear_error();
  errno = 0;
}

// Applies the cipher lists that are not NULL or empty. Throws when OpenSSL takes none of a list.
void ov_ssl_set_ciphers(SSL_CTX* context, const char* cipher, const char* ciphersuites);

// Process-wide set-up; may be repeated.
void ov_ssl_init_library();

// A new OpenSSL context, as ov_ssl_ctx_check builds it. Throws.
ov_ssl_ptr<SSL_CTX> ov_ssl_make_context(ov_ssl_ctx_t* ctx);
