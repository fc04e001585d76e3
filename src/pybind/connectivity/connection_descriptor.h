// One open connection of the connection registry: the access point of the connection's service,
// wrapped so that the proxies made over it (and cached here until the close) all go through it,
// and the status handler through which the access point tells the registry that the peer went
// away.
#ifndef VELRUN_PYBIND_CONNECTIVITY_CONNECTION_DESCRIPTOR_H_
#define VELRUN_PYBIND_CONNECTIVITY_CONNECTION_DESCRIPTOR_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "binding/access_point.h"
#include "binding/access_point_decorator.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "core/credentials_resolver.h"
#include "pybind/services/runtime_components.h"

namespace PyBind {

class ConnectionPoolComponent;

// Receives the status notices of one connection's access point. Armed from its creation until the
// connection's close disarms it; an armed handler hands the loss of the peer to a worker of the
// foundation's pool, which closes the connection through the registry: the notice arrives on the
// connection's reader thread, which must never wait for the registry's locks (a close may be
// waiting there for a reply only that thread can deliver).
class ConnectionStatusHandler final : public Binding::AccessPoint::StatusHandler {
 public:
  // `serial` names the open that made the handler, so that a late notice never closes a later
  // connection of the same id.
  ConnectionStatusHandler(const Common::Guid& id, uint64_t serial, std::weak_ptr<ConnectionPoolComponent> registry);
  ~ConnectionStatusHandler() override;

  void OnConnected(Binding::AccessPoint*) override {}
  // When armed: the connection closes with 0x01FA0015.
  void OnClosed(Binding::AccessPoint*) override;
  // When armed: the connection closes with 0x01FA000E caused by `error`.
  void OnError(Binding::AccessPoint*, const Common::Error& error) override;
  Binding::CredentialsProvider* GetCredentialsProvider() override { return nullptr; }
  Binding::ConnectContext* GetConnectContext() override { return nullptr; }

  // Later notices change nothing. True for the call that disarmed it.
  bool Disarm() {
    uint32_t armed = 1;
    return armed_.compare_exchange_strong(armed, 0);
  }

 private:
  void Report(const Common::Error& reason);

  const Common::Guid id_;
  const uint64_t serial_;
  const std::weak_ptr<ConnectionPoolComponent> registry_;
  std::atomic<uint32_t> armed_{1};
};

// Every access-point operation forwards to the connection's access point.
class ConnectionDescriptor final : public Binding::AccessPointDecoratorBase,
                                   public std::enable_shared_from_this<ConnectionDescriptor> {
 public:
  ConnectionDescriptor(const ConnectionParameters& parameters, uint32_t service_flags,
                       std::shared_ptr<Binding::AccessPoint> access_point, ConnectionStatusHandler& handler);
  ~ConnectionDescriptor() override;

  // Once closed, a request of a proxy that outlived the close (a job still holding it) fails with
  // 0x01FA0013 instead of reaching the service; before, it goes to the connection's access point.
  void CreateJob(Common::Error& error, std::unique_ptr<Binding::Request> request,
                 std::unique_ptr<JobManagement::Job>& job) override;

  const Common::Guid& GetConnectionId() const { return id_; }
  // The closed event and close error (shared), protocol, flags and the connected user.
  ConnectionInfo GetInfo();

  // Messengers over the proxies cached here (made on first use). 0x01FA0013 (the close error as
  // cause) once closed, the missing service's error when the protocol lacks it. Called under the
  // registry's messenger lock.
  std::shared_ptr<DmlPostOffice> MakePostOffice();
  std::shared_ptr<DmlObjectRegistry> MakeObjectRegistry();
  std::shared_ptr<ProtectedStorageFacade> MakeProtectedStorage();
  std::shared_ptr<TolMessageProcessor> MakeTolMessageProcessor();
  // The item tree over the remote post office (0x01FA0037 without the item-tree flag, then
  // 0x01FA0035 without the Dml one). The service keeps a browsing session for the connection from
  // then on: the remote session is marked open, so that a local close closes it first.
  std::shared_ptr<QarnProvider> MakeQarnProvider();

  // Ends the connection once: disarms the status handler, aborts the connection's actions (not at
  // shutdown), closes a remote session marked open when the close is a local one (waiting for the
  // service at most VELRUN_CLOSE_SESSION_WAIT_MS), drops the cached proxies, stores `error` as the close error, signals the closed
  // event and, unless at shutdown, posts the connectivity message to the connection's queue. A
  // failure of a step is traced; the close completes. Called under the registry's messenger lock.
  void Close(const Common::Error& error, bool by_local_request, bool at_shutdown);

 private:
  // Closes the marked remote session; its failure is traced.
  void CloseRemoteSession();
  // From now on a local close first closes the connection's remote session on the service.
  // 0x01FA0013 once closed.
  void MarkRemoteSessionOpen();
  // 0x01FA0013 once closed; then the service flag `flag` (else the error of `code`/`text`).
  void CheckUsable(Common::LineTag tag, uint32_t flag, uint32_t code, Common::Msg::Id text) const;

  const std::shared_ptr<Binding::AccessPoint> access_point_;
  const Common::Guid id_;
  const uint32_t service_flags_;
  const uint32_t protocol_id_;
  const uint64_t queue_messenger_id_;
  ConnectionStatusHandler& handler_;
  bool remote_session_open_ = false;
  bool open_ = true;
  // Set once the close error is stored; read by the threads that make requests.
  std::atomic<bool> refusing_{false};
  const std::shared_ptr<Common::Event> closed_event_;
  const std::shared_ptr<Common::Error> close_error_;
  std::shared_ptr<Dml::PostOffice> post_office_;
  std::shared_ptr<Dml::ObjectRegistry> object_registry_;
  std::shared_ptr<Tol::MessageProcessor> processor_;
  std::shared_ptr<AccessManagement::CredentialsResolverManagerInternal> resolver_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_CONNECTIVITY_CONNECTION_DESCRIPTOR_H_
