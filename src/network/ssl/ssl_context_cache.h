// The OpenSSL contexts of the TLS streams, kept by what shapes them: every stream with the same
// role, protocol and cipher settings, own certificate and trusted roots shares one context, made by
// the first of them. Making a context (method, cipher list, certificate and key) costs about a
// tenth of a handshake. Safe for use from any thread; a kept context is never changed.
#ifndef VELRUN_NETWORK_SSL_SSL_CONTEXT_CACHE_H_
#define VELRUN_NETWORK_SSL_SSL_CONTEXT_CACHE_H_

#include <openssl/ssl.h>

#include <cstdint>
#include <vector>

namespace Network {

// Everything a stream's context is made from.
struct SslContextShape {
  uint16_t role = 0;
  uint32_t selector = 0;
  bool verify_peer = false;
  bool allow_unverified = false;
  uint32_t cipher_mode = 0;
  uint32_t cipher_preference = 0;
  // The trusted roots the context verifies against (compared by identity; a kept context holds a
  // reference, so a kept address is never reused by another store); null when it verifies nothing.
  const X509_STORE* roots = nullptr;
  // The own certificate, its key blob and the certificates sent after it, as DER; empty without one.
  std::vector<uint8_t> certificate_der;
  std::vector<uint8_t> key_blob;
  std::vector<std::vector<uint8_t>> chain_der;

  bool operator==(const SslContextShape& other) const;
};

// A new reference to the kept context of `shape`; null when none is kept.
SSL_CTX* FindSslContext(const SslContextShape& shape);

// Keeps `context` (the caller's reference passes to the cache) for `shape`, unless another thread
// kept one first; a new reference to the kept one. Contexts made over other trusted roots than
// `shape`'s (the roots changed since) are let go, and only the most recently used few are kept.
SSL_CTX* KeepSslContext(const SslContextShape& shape, SSL_CTX* context);

}  // namespace Network

#endif  // VELRUN_NETWORK_SSL_SSL_CONTEXT_CACHE_H_
