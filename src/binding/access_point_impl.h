// Binding::AccessPointImpl: the access point of one service, reached through one connector.
//
// It keeps one main connection open for its whole life, only to learn the peer's connectivity
// version (its ClientInfo) and to notice when the service goes away: the connector is then
// invalidated, so every later job fails at once with the connection-lost error, and the owner's
// status handler hears of it once. At start it reads the service's interfaces (ServiceManager),
// the connected user and the service's access control list (ServiceCallsManager). Each job opens
// a connection of its own through the same connector.
//
// `Create` hands the access point out behind a proxy: destroying the proxy tells the owner's status
// handler OnClosed (unless the loss was told already) and detaches it; the connector is
// invalidated when the access point itself goes, after its last job.
//
// Binding::ClientAccessControl answers from a copy of the access control list.
#ifndef VELRUN_BINDING_ACCESS_POINT_IMPL_H_
#define VELRUN_BINDING_ACCESS_POINT_IMPL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "binding/access_control_list.h"
#include "binding/access_point.h"
#include "binding/connector.h"
#include "binding/conversation.h"
#include "binding/interface_info.h"
#include "binding/user.h"
#include "common/error.h"
#include "common/timeout.h"
#include "connectivity/connection.h"

namespace Binding {

class JobImpl;

// Error codes of access points (module 0xAD).
constexpr uint32_t kErrorInterfaceNotListed = 0xAD0001;
constexpr uint32_t kErrorNoRequest = 0xAD000E;
constexpr uint32_t kErrorHandshakeTimeout = 0xAD0027;
constexpr uint32_t kErrorCredentialsDeclined = 0x30436;
// What a service answers for a caller it wants credentials of.
constexpr uint32_t kErrorCredentialsNeeded = 0xAF0006;
// The highest connectivity version this program speaks.
constexpr uint8_t kConnectivityVersion = 2;

class ClientAccessControl final : public ServerRole, public Common::NonCopyable {
 public:
  explicit ClientAccessControl(Core::AccessControlList acl) : acl_(std::move(acl)) {}
  // A listed pair is the exception to AllowMethodCalls.
  bool IsMethodCallAllowed(const std::string& interface_name, const std::string& method_name) override;
  // A listed command is the exception to AllowCommands.
  bool IsCommandAllowed(const Common::Guid& command) override;

 private:
  const Core::AccessControlList acl_;
};

class AccessPointImpl final : public AccessPoint, public std::enable_shared_from_this<AccessPointImpl> {
 public:
  // Builds, initialises and hands out the access point behind its proxy. `handler` may be null and
  // must outlive the proxy. Throws the Common::Error of the initialisation; the half-built proxy
  // is destroyed first (its status handler hears OnClosed unless told already).
  static std::unique_ptr<AccessPoint> Create(uint32_t component_code, std::unique_ptr<Connector> connector,
                                             StatusHandler* handler);

  // How long Initialize waits for the peer's ClientInfo and its own calls that follow, in
  // milliseconds: the setting VELRUN_HANDSHAKE_WAIT_MS, default 300000.
  static constexpr char kHandshakeWaitSetting[] = "VELRUN_HANDSHAKE_WAIT_MS";
  static constexpr uint32_t kHandshakeWaitMs = 300000;

  AccessPointImpl(uint32_t component_code, std::unique_ptr<Connector> connector, StatusHandler* handler);
  // Invalidates the connector, then drops the main connection.
  ~AccessPointImpl() override;

  // Connects, negotiates and reads the interfaces, the user and the access control list. Throws
  // Common::Error. Runs on the creator's thread before the access point is handed out. The
  // negotiation and the calls end within the handshake wait (0xAD0027), and at once when the
  // thread's open cancel (network/opening.h) fires.
  void Initialize();

  // AccessPoint
  void CreateJob(Common::Error& error, std::unique_ptr<Request> request,
                 std::unique_ptr<JobManagement::Job>& job) override;
  const Core::User& GetConnectedUser() override { return user_; }
  uint32_t GetId() override { return id_; }
  uint32_t GetComponentId() override { return component_code_; }
  void GetConnectorInfo(ConnectorInfo& info) override { connector_->GetInfo(info); }
  void GetInterfaces(Common::Error& error, std::vector<ServiceManagement::InterfaceInfo>& out) override;
  void GetInterfaceVersion(Common::Error& error, uint32_t interface_id, uint32_t& version,
                           uint32_t& min_version) override;
  std::unique_ptr<ServerRole> CreateAccessControl() override;

  // The negotiated connectivity version; 0 until known.
  uint8_t GetConnectivityVersion();

 private:
  class WrapAccessPointHandler;
  friend class AccessPointImplProxy;
  // The two events that exist only while Initialize waits.
  struct Handshake {
    std::mutex mutex;
    std::condition_variable changed;
    bool negotiated = false;
    bool closed = false;
  };

  // Why the open was ended from outside Initialize.
  enum class OpenEnd { kNone, kTimeout, kCancelled };

  void InitializePasses();
  // Ends the open: its calls are cancelled and the main connection dropped (any thread).
  void EndOpen(OpenEnd reason);
  static int32_t OnHandshakeTimeout(void* self);
  // The error Initialize throws for an open ended from outside, naming `step`.
  Common::Error OpenEndError(const char* step);
  void SetOpenStep(const char* step);

  void OnClientInfo(const Connectivity::ConnectionInfo& info);
  // The main connection closed or failed (on its reader thread).
  void OnLost();
  // The main connection was lost (`error`: what ended it, may be null): an open that fails now
  // says it was lost in its step.
  void NoteLost(const Common::Error* error);
  // Whether the main connection's stream ended, heard of or not.
  bool MainStreamEnded();
  // A query failed: asks the owner for credentials when the service wants them. Success: the main
  // connection was dropped and the next pass should run.
  Common::Error RunCredentialsStep(const Common::Error& failure, CredentialsProvider* provider);
  void DropMainConnection();
  void SetProxy(AccessPoint* proxy) { proxy_ = proxy; }
  // The proxy goes: tells the owner OnClosed unless it was told the loss, then detaches it.
  void DetachStatusHandler();

  std::shared_ptr<Connector> connector_;
  StatusHandler* status_handler_;
  AccessPoint* proxy_ = nullptr;
  const uint32_t id_;
  const uint32_t component_code_;
  Core::User user_;
  Core::AccessControlList acl_;
  std::shared_ptr<std::vector<ServiceManagement::InterfaceInfo>> interfaces_;

  // Guards the main connection, the wrapper, the factory, the version, the stored error and the
  // handshake.
  std::mutex lock_;
  // Wrappers stay until the end: a connection's reader may still be inside one it was given.
  std::vector<std::shared_ptr<WrapAccessPointHandler>> wrappers_;
  std::unique_ptr<Connectivity::Connection> main_;
  std::shared_ptr<Communication::ConversationFactory> factory_;
  std::weak_ptr<Handshake> handshake_;
  uint8_t version_ = 0;
  Common::Error stored_error_;

  // While Initialize runs: the jobs it made (cancelled when the open is ended), why it was ended,
  // the step it is at and the handshake wait it was given.
  std::mutex open_lock_;
  bool opening_ = false;
  std::vector<std::weak_ptr<JobImpl>> open_jobs_;
  OpenEnd open_end_ = OpenEnd::kNone;
  const char* open_step_ = nullptr;
  bool lost_ = false;
  const char* lost_step_ = nullptr;  // the step the loss came in
  Common::Error lost_error_;
  uint32_t handshake_wait_ = kHandshakeWaitMs;
  Common::Timeout open_timer_;
};

}  // namespace Binding

#endif  // VELRUN_BINDING_ACCESS_POINT_IMPL_H_
