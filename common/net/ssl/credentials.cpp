// The module's own certificate and key, and the CA certificate from the Windows store.

#include <openssl/pem.h>

#include <string_view>

#include "common/net/ssl/internal.h"
#include "common/net/ssl/windows_api.h"

namespace {

// Fills the certificate, key and CA fields of a configuration, from a Windows store by thumbprint
// or from PEM files, and frees them again. Initialization empties those fields, loads them, then
// builds one context and drops it, so that a key that does not match is reported before the first
// connection. The loaded objects stay in the configuration for later contexts until
// ov_ssl_ctx_free.
constexpr uint32_t STORE_READING = CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG;
constexpr uint32_t EXPORT_WITH_KEY =
    EXPORT_PRIVATE_KEYS | REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY | REPORT_NO_PRIVATE_KEY;

// The current user's store comes first. Its error is dropped, so a caller sees only the one from
// the machine's store.
void get_from_either_store(const char* thumbprint, uint32_t export_flags, EVP_PKEY** key,
                           X509** cert, STACK_OF(X509) * *ca_certs) {
  try {
    get_wincert(thumbprint, CERT_SYSTEM_STORE_CURRENT_USER | STORE_READING, export_flags, key, cert,
                ca_certs);
  } catch (const ov_error_t&) {
    get_wincert(thumbprint, CERT_SYSTEM_STORE_LOCAL_MACHINE | STORE_READING, export_flags, key,
                cert, ca_certs);
  }
}

// Left to itself, OpenSSL would ask for a missing passphrase on the terminal.
int give_passphrase(char* buffer, int size, int /*writing*/, void* settings) {
  const char* keypass = static_cast<const ov_ssl_ctx_t*>(settings)->keypass;
  if (keypass == nullptr) {
    // A negative length makes the PEM reader fail, whereas an empty passphrase is handed over with
    // the length 0.
    return -1;
  }
  // The result is the length, without a NUL. A passphrase longer than `size` is cut to it.
  return static_cast<int>(std::string_view(keypass).copy(buffer, static_cast<size_t>(size)));
}

ov_ssl_ptr<BIO> open_file(const char* path, const char* failure) {
  // The failure below reports errno, so an older value must be gone before the file is opened.
  ov_ssl_forget_errors();
  ov_ssl_ptr<BIO> file(BIO_new_file(path, "r"));
  if (!file) {
    ov_ssl_error(true, failure, path);
  }
  return file;
}

void load_from_files(ov_ssl_ctx_t* ctx) {
  // Both files are opened before either is parsed, so a wrong key path is reported ahead of a
  // fault in the certificate.
  const auto cert_file = open_file(ctx->certfile, "Failed to open certfile: %s");
  const auto key_file = open_file(ctx->certkeyfile, "Failed to open certkey: %s");
  ctx->cert = PEM_read_bio_X509(cert_file.get(), nullptr, give_passphrase, ctx);
  if (ctx->cert == nullptr) {
    ov_ssl_error(false, "couldn't read cert");
  }
  // If this fails, the certificate stays in the configuration until ov_ssl_ctx_free, which the
  // next ov_ssl_ctx_init calls first.
  ctx->key = PEM_read_bio_PrivateKey(key_file.get(), nullptr, give_passphrase, ctx);
  if (ctx->key == nullptr) {
    ov_ssl_error(false, "invalid certificate key passphrase, couldn't decrypt the key in %s",
                 ctx->certkeyfile);
  }
}

template <class T>
void release(T*& object) {
  // The overloads of the releaser pick the matching free function. The field is NULL afterwards,
  // so releasing twice does no harm.
  ov_ssl_releaser_t()(std::exchange(object, nullptr));
}

}  // namespace

void ov_ssl_ctx_init(ov_ssl_ctx_t* ssl_ctx, apr_pool_t* pool) {
  ov_ssl_init_library();
  ov_ssl_ctx_free(ssl_ctx);  // what a failed attempt has left
  ssl_ctx->pool = pool;
  if (ssl_ctx->ca_thumbprint != nullptr) {
    get_from_either_store(ssl_ctx->ca_thumbprint, 0, nullptr, nullptr, &ssl_ctx->ca_certs);
  }
  // A thumbprint wins over files. With only one of the two files named, nothing is loaded.
  if (ssl_ctx->cert_thumbprint != nullptr) {
    get_from_either_store(ssl_ctx->cert_thumbprint, EXPORT_WITH_KEY, &ssl_ctx->key, &ssl_ctx->cert,
                          nullptr);
  } else if (ssl_ctx->certfile != nullptr && ssl_ctx->certkeyfile != nullptr) {
    load_from_files(ssl_ctx);
  }
  ov_ssl_make_context(ssl_ctx);  // a trial
  if (ssl_ctx->compression && !ov_ssl_compression_supported()) {
    OV_LOG_WARNING("SSL/TLS compression was enabled but is unsupported by libssl");
  }
}

void ov_ssl_ctx_free(ov_ssl_ctx_t* ssl_ctx) {
  OV_ASSERT(ssl_ctx != NULL);
  release(ssl_ctx->key);
  release(ssl_ctx->cert);
  release(ssl_ctx->ca_certs);
  release(ssl_ctx->ssl_ctx);
}
