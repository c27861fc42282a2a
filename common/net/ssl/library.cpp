// What OpenSSL needs once per process.

#include "common/net/ssl/internal.h"
#include "common/net/ssl/windows_api.h"
#include "common/support/scope.h"

// Sets up OpenSSL for the process and reserves the index under which an SSL object keeps its
// ov_ssl_data_t. ov_ssl_init_library works under the global lock, and a repeated call leaves the
// lock table and the index as they are. The index is -1 until then, so the set-up must come before
// the first connection is made.
int ov_ssl_data_idx = -1;

void ov_ssl_init_library() {
  orvek_t* orvek = orvek_get();
  ov_lock();
  const ov_on_exit_t unlock([] { ov_unlock(); });
  ov_ssl_init_locking(orvek);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                       OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                   nullptr);
  // A new index on each call would leave the data of live connections under the old one, where
  // ov_ssl_data_of no longer looks.
  if (ov_ssl_data_idx == -1) {
    ov_ssl_data_idx = CRYPTO_get_ex_new_index(
        CRYPTO_EX_INDEX_SSL, 0, const_cast<char*>("ssl_data_idx"), nullptr, nullptr, nullptr);
  }
}

bool ov_ssl_compression_supported() {
  // A NULL list counts as -1, so a library built without compression gives false.
  return sk_SSL_COMP_num(SSL_COMP_get_compression_methods()) > 0;
}

void ov_ssl_init_locking(orvek_t* orvek) {
  if (orvek->openssl_locks != nullptr) {
    return;
  }
  orvek->openssl_locks = static_cast<apr_thread_mutex_t**>(
      apr_pcalloc(orvek->pool, CRYPTO_num_locks() * sizeof(apr_thread_mutex_t*)));
  for (int i = 0; i < CRYPTO_num_locks(); ++i) {
    OV_CHECK_APR(apr_thread_mutex_create(&(orvek->openssl_locks[i]), APR_THREAD_MUTEX_UNNESTED,
                                         orvek->pool));
  }
}

void ov_ssl_locking_callback(int mode, int id, const char* /*file*/, int /*line*/) {
  const orvek_t* orvek = orvek_get();
  if (orvek->openssl_locks == nullptr) {
    return;
  }
  if ((mode & CRYPTO_LOCK) != 0) {
    OV_CHECK_APR(apr_thread_mutex_lock(orvek->openssl_locks[id]));
  } else {
    OV_CHECK_APR(apr_thread_mutex_unlock(orvek->openssl_locks[id]));
  }
}

unsigned long ov_ssl_thread_id_callback() { return GetCurrentThreadId(); }
