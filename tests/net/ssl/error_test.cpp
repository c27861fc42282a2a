/*
 * Checks how ov_ssl_error joins the caller's text with errno or with OpenSSL's error queue, and
 * that the locking callback takes the locks which ov_ssl_init_locking made. error_with prepares
 * the queue and errno and gives back the exception. The queue lasts from case to case, so an error
 * that one call left there would show up in the text of the next.
 */
#include <gmock/gmock.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "common/support/log.h"
#include "tests/fixture/test_host.h"
#include "tests/net/fixture/peer.h"

namespace {

// An empty buffer has no PEM start line, so the read fails and queues "no start line".
void queue_an_error() {
  BIO* empty = BIO_new_mem_buf("", 0);
  PEM_read_bio_X509(empty, nullptr, nullptr, nullptr);
  BIO_free(empty);
}

ov_error_t error_with(int queued, bool use_errno, int code) {
  while (queued-- > 0) {
    queue_an_error();
  }
  try {
    // Set last, because queueing the errors may change errno.
    errno = code;
    ov_ssl_error(use_errno, "step %d", 7);
  } catch (const ov_error_t& error) {
    return error;
  }
}

TEST(SslError, JoinsTheCallersTextWithErrnoOrTheQueue) {
  test_host_t host;
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  ERR_clear_error();
  EXPECT_STREQ(error_with(2, false, ENOENT).what(),
               "SSL error, step 7, reason: no start line, no start line");
  EXPECT_STREQ(error_with(1, true, 0).what(), "SSL error, step 7, reason: no start line");

  // A nonzero errno wins over the queue and gives the record its status; with errno 0, as in the
  // case above, the queue is used.
  const ov_error_t system = error_with(1, true, ENOENT);
  EXPECT_STREQ(system.what(), "SSL error, step 7");
  EXPECT_EQ(system.record().status, ov_system_status(ENOENT));
  EXPECT_STREQ(error_with(0, false, 0).what(), "SSL error: step 7");

  host.configure_globals("LogLevel debug");
  EXPECT_THAT(error_with(2, false, 0).what(),
              testing::AllOf(testing::StartsWith("SSL error, step 7, ( reason: no start line, "),
                             testing::HasSubstr(" )( reason: "),
                             testing::EndsWith("library: PEM routines )")));
}

TEST(SslLocks, AreMadeOnceAndTakenByTheCallback) {
  const test_host_t host;
  orvek_t* orvek = orvek_get();
  // Comes before ov_ssl_init_locking and must simply return.
  ov_ssl_locking_callback(CRYPTO_LOCK, 0, __FILE__, __LINE__);
  ov_ssl_init_locking(orvek);
  apr_thread_mutex_t* lock = orvek->openssl_locks[0];
  // Must keep the locks it finds, or the callback would take another lock than the one tried
  // below.
  ov_ssl_init_locking(orvek);

  ov_ssl_locking_callback(CRYPTO_LOCK, 0, __FILE__, __LINE__);
  // Busy even for the thread that holds it, which a nested mutex would not be.
  EXPECT_TRUE(APR_STATUS_IS_EBUSY(apr_thread_mutex_trylock(lock)));
  ov_ssl_locking_callback(CRYPTO_UNLOCK, 0, __FILE__, __LINE__);
  EXPECT_EQ(apr_thread_mutex_trylock(lock), APR_SUCCESS);
  apr_thread_mutex_unlock(lock);
}

}  // namespace
