// Binding::Detail::CompIdentGuards: one lock per computer (by the identity address of its
// ComputerIdentifier), shared by every connector and service browser of that computer, so that two
// connects to one computer never interleave their credential hand-over and connect. An entry
// lives while some holder keeps its mutex.
#ifndef VELRUN_BINDING_COMP_IDENT_GUARDS_H_
#define VELRUN_BINDING_COMP_IDENT_GUARDS_H_

#include <map>
#include <memory>
#include <mutex>

#include "network/socket.h"

namespace Binding {
namespace Detail {

class CompIdentGuards : public std::enable_shared_from_this<CompIdentGuards> {
 public:
  // The process-wide guards, made on first use.
  static std::shared_ptr<CompIdentGuards> Get();

  // The mutex of `address`: the live one when some holder keeps it, else a new one.
  std::shared_ptr<std::mutex> Acquire(const Network::SocketAddress& address);
  // How many addresses have an entry (for tests).
  size_t Size();

 private:
  struct MutexReleaser;

  std::mutex lock_;
  std::map<Network::SocketAddress, std::weak_ptr<std::mutex>, Network::SocketAddressLess> mutexes_;
};

}  // namespace Detail
}  // namespace Binding

#endif  // VELRUN_BINDING_COMP_IDENT_GUARDS_H_
