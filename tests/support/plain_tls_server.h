// Test helper: a plain OpenSSL server on one end of a socket pair, for TLS clients to meet servers
// shaped as a test needs (anonymous suites, old protocol versions, any certificate).
#ifndef VELRUN_TESTS_SUPPORT_PLAIN_TLS_SERVER_H_
#define VELRUN_TESTS_SUPPORT_PLAIN_TLS_SERVER_H_

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace velrun_test {

// Serves on `fd` (closed at the end) with a context `setup` configures; after a successful accept it
// reads until its peer leaves. Its writes to a peer that left would raise SIGPIPE, which is ignored.
inline std::thread PlainTlsServer(int fd, std::function<void(SSL_CTX*)> setup) {
  ::signal(SIGPIPE, SIG_IGN);
  return std::thread([fd, setup] {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    setup(context);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char buffer[256];
      while (SSL_read(ssl, buffer, sizeof buffer) > 0) {
      }
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    ERR_clear_error();
    ::close(fd);
  });
}

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_PLAIN_TLS_SERVER_H_
