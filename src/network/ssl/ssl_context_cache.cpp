#include "network/ssl/ssl_context_cache.h"

#include <iterator>
#include <list>
#include <mutex>
#include <utility>

namespace Network {
namespace {

// Settings shape few distinct contexts in a process; this bounds those a long run collects.
constexpr size_t kMaxContexts = 16;

struct Kept {
  SslContextShape shape;
  SSL_CTX* context;
};

// Most recently used first.
struct Cache {
  std::mutex lock;
  std::list<Kept> entries;
};

Cache& TheCache() {
  // Left to the process's end: streams may still be closing on other threads at exit.
  static Cache* cache = new Cache();
  return *cache;
}

}  // namespace

bool SslContextShape::operator==(const SslContextShape& other) const {
  return role == other.role && selector == other.selector && verify_peer == other.verify_peer &&
         allow_unverified == other.allow_unverified && cipher_mode == other.cipher_mode &&
         cipher_preference == other.cipher_preference && roots == other.roots &&
         certificate_der == other.certificate_der && key_blob == other.key_blob && chain_der == other.chain_der;
}

SSL_CTX* FindSslContext(const SslContextShape& shape) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    if (!(it->shape == shape)) continue;
    cache.entries.splice(cache.entries.begin(), cache.entries, it);
    SSL_CTX_up_ref(it->context);
    return it->context;
  }
  return nullptr;
}

SSL_CTX* KeepSslContext(const SslContextShape& shape, SSL_CTX* context) {
  Cache& cache = TheCache();
  std::list<Kept> dropped;
  SSL_CTX* kept = nullptr;
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    for (auto it = cache.entries.begin(); it != cache.entries.end();) {
      auto next = std::next(it);
      if (it->shape == shape) {
        kept = it->context;
        cache.entries.splice(cache.entries.begin(), cache.entries, it);
      } else if (shape.roots != nullptr && it->shape.roots != nullptr && it->shape.roots != shape.roots) {
        // The trusted roots changed since that context was made: no stream asks for it again.
        dropped.splice(dropped.end(), cache.entries, it);
      }
      it = next;
    }
    if (kept == nullptr) {
      cache.entries.push_front(Kept{shape, context});
      kept = context;
      context = nullptr;
      while (cache.entries.size() > kMaxContexts) {
        dropped.splice(dropped.end(), cache.entries, std::prev(cache.entries.end()));
      }
    }
    SSL_CTX_up_ref(kept);
  }
  // Freed outside the lock: the last reference to a context frees its store and certificates.
  if (context != nullptr) SSL_CTX_free(context);
  for (Kept& entry : dropped) SSL_CTX_free(entry.context);
  return kept;
}

}  // namespace Network
