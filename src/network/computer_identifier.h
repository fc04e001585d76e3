// ComputerIdentifier: the handle of one known computer (its addresses, capability flags, served
// components, credentials and shared sessions) and its connection procedure: check the requested
// component, open a pipe or TCP stream, negotiate encryption, log on, and hand out the stream or a
// channel of a session shared by the connections with the same credentials.
//
// Every field of a ComputerIdentifierPrivateData is read and written under the process-wide network
// lock (NetworkLock), held only for short steps and never over network I/O or the credentials hook;
// a session group element's own lock is taken before the network lock, never inside it.
#ifndef VELRUN_NETWORK_COMPUTER_IDENTIFIER_H_
#define VELRUN_NETWORK_COMPUTER_IDENTIFIER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/recursive_mutex.h"
#include "common/types.h"
#include "fs/file_object.h"
#include "network/auth_handler.h"
#include "network/browser_config.h"
#include "network/certificate.h"
#include "network/connection.h"
#include "network/session.h"
#include "network/socket.h"
#include "network/ssl/ssl.h"
#include "network/stream_socket.h"

// Capability bits of a computer (its discovery answer's flags).
constexpr uint32_t kPeerNtlm = 0x01;
constexpr uint32_t kPeerNegotiate = 0x02;
constexpr uint32_t kPeerSslOptions = 0x04;  // answers the SSL-options query
constexpr uint32_t kPeerNtlmOffered = 0x08;
constexpr uint32_t kPeerNegotiateOffered = 0x10;
constexpr uint32_t kPeerEncryptionOptions = 0x20;  // takes the encryption-options exchange and certificate logon
constexpr uint32_t kPeerLocalPipe = 0x40;          // accepts local pipe connections (method 64)

// Modes of the connection procedure.
constexpr uint32_t kConnectCheckOnly = 0;
constexpr uint32_t kConnectLogonOnly = 1;  // log on, then close: a credentials check
constexpr uint32_t kConnectKeep = 2;

// Error codes of the procedure (besides 0x30002 of the stream layer and 0x30412 of the negotiation).
constexpr uint32_t kErrorServerRefused = 0x30001;
constexpr uint32_t kErrorChannelFailed = 0x30003;
constexpr uint32_t kErrorServiceNotStarted = 0x30422;
constexpr uint32_t kErrorPreparation = 0x30431;
constexpr uint32_t kErrorCredentialsDeclined = 0x30436;
constexpr uint32_t kErrorNoCredentialsHook = 0x30437;
constexpr uint32_t kErrorLogonRefused = 0x40014;

// The process-wide network lock.
Common::RecursiveMutex& NetworkLock();

struct ComponentEntry {
  uint16_t min_version = 0;
  uint16_t max_version = 0;
  uint16_t process_group = 0;
};

// A requested component and the versions the caller speaks.
struct ComponentRange {
  uint16_t id;
  uint16_t min_version;
  uint16_t max_version;
};

class ComputerBrowserPrivateData;

class ComputerConnector {
 public:
  virtual ~ComputerConnector() = default;
  // Connects to `range`'s component. On success `stream` receives the connected, authenticated
  // stream (the one it held is destroyed); on failure it is left untouched. `provider` may be null
  // (only the plain logon is possible then); `extra_check` may be null.
  virtual Common::Error Connect(const ComponentRange& range, uint16_t& negotiated_version,
                                Network::ClientAuthProvider* provider, std::unique_ptr<Network::StreamSocket>& stream,
                                Network::CheckCertificateCallback* extra_check) = 0;
};

// One connection attempt's working record.
struct ConnectionRequest {
  struct Component {
    uint16_t id;
    uint16_t version;
  };
  std::vector<Component> components;
  Network::SocketAddress target;
  Common::WString logon_target;
  Common::WString user_name;
  Common::WString password;
  // Logon method candidates; start as the peer flags.
  uint32_t flags = 0;
  bool has_public_component = false;
  uint16_t negotiated_version = 0;
  std::vector<uint16_t> process_groups;
  bool has_foreign_group = false;
  std::string pipe_name;
  bool pipe_allowed = false;
};

class ComputerIdentifierPrivateData {
 public:
  // Holds the session that a process group's connections with one set of credentials share.
  class SessionGroupElement : public Network::Session::OnEmptyCallback {
   public:
    ~SessionGroupElement() override;
    // With `mutex` held: makes `session` current (releasing the parked one).
    void SetSession(std::shared_ptr<Network::Session> session);
    // The session's last channel is gone: the session is parked until the next SetSession.
    void OnEmpty() override;

    std::mutex mutex;
    std::shared_ptr<Network::Session> current;
    std::shared_ptr<Network::Session> parked;
  };

  ComputerIdentifierPrivateData();
  ComputerIdentifierPrivateData(const ComputerIdentifierPrivateData&) = delete;
  ComputerIdentifierPrivateData& operator=(const ComputerIdentifierPrivateData&) = delete;

  void AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }
  // The last release destroys the record.
  void Release();
  // Whether anyone but its browser holds the record (asked under the network lock, through which
  // every other holder takes it).
  bool IsHeldElsewhere() const { return references_.load(std::memory_order_acquire) > 1; }

  // The procedure: mode 0 checks the versions only, 1 logs on and closes, 2 keeps the stream (one
  // component only). `count` must be at least 1. The stream goes to `target` (with its port), or to
  // the first address when it is empty: one computer may answer at several ports of one host.
  Common::Error Connect(uint32_t mode, const ComponentRange* triples, uint32_t count,
                        Network::ClientAuthProvider* provider, std::unique_ptr<Network::StreamSocket>& stream,
                        uint16_t& negotiated_version, Network::CheckCertificateCallback* extra_check,
                        const Network::SocketAddress& target = Network::SocketAddress());

  // Agrees on TLS over the fresh connection and starts it when agreed. On success with TLS the
  // connection's stream is the TLS stream and `tls` points at it.
  Common::Error NegotiateEncryption(uint16_t component, bool certificate_logon,
                                    Network::CheckCertificateCallback* extra_check, Network::Connection& connection,
                                    Network::SSLClient*& tls, const Common::WString& host_name);

  // The element of `group` for the record's current credentials and the address `target` (with its
  // port), made on first use; the map keeps it alive. Fails only when the credential key cannot be
  // made.
  Common::Error GetSessionGroup(uint16_t group, const Network::SocketAddress& target,
                                std::shared_ptr<SessionGroupElement>& element);

  ComputerBrowserPrivateData* owner = nullptr;
  std::vector<Network::SocketAddress> addresses;
  uint32_t peer_flags = 0;
  std::map<uint16_t, ComponentEntry> components;
  std::string service_class;
  Common::WString host_name;
  Common::WString reported_name;
  uint32_t answer_word = 0;
  uint8_t system_bytes[3] = {};
  Common::WString user_name;
  Common::WString password;
  std::map<uint16_t, std::shared_ptr<Network::CertificateObject>> component_certificates;
  EncryptionSettings encryption;
  bool sessions_allowed = true;
  bool tls_for_logon_only = false;
  // By credential key and target address (SessionGroupKey), then by process group.
  std::map<Common::WString, std::map<uint16_t, std::shared_ptr<SessionGroupElement>>> session_groups;
  std::shared_ptr<Network::Session::StatusCallback> session_status_callback;
  uint32_t session_status_parameter = 0;
  bool password_logon_only = false;

 private:
  ~ComputerIdentifierPrivateData();

  Common::Error ConnectOnce(uint32_t mode, ConnectionRequest& request, Network::ClientAuthProvider* provider,
                            std::unique_ptr<Network::StreamSocket>& stream,
                            Network::CheckCertificateCallback* extra_check);
  Common::Error AskForCredentials();

  std::atomic<uint32_t> references_{1};
};

// The key of a set of credentials: the MD5 digest of the user name, a 0x0D byte when the user name
// is not empty, and the password (UTF-16LE); of the process user's SID text when both are empty.
// Each digest byte as "0x.." in lower-case hexadecimal, a zero byte as "0".
Common::Error MakeCredentialKey(const Common::WString& user, const Common::WString& password, Common::WString& key);

class ComputerIdentifier : public file_identifier, public ComputerConnector {
 public:
  // Adds a reference to `data`. Its connects go to `target` (the address, with its port, at which the
  // computer was looked up), or to the computer's first address when `target` is empty.
  explicit ComputerIdentifier(ComputerIdentifierPrivateData* data,
                              const Network::SocketAddress& target = Network::SocketAddress());
  ~ComputerIdentifier() override;

  file_identifier* clone() const override;
  Common::Error Connect(const ComponentRange& range, uint16_t& negotiated_version,
                        Network::ClientAuthProvider* provider, std::unique_ptr<Network::StreamSocket>& stream,
                        Network::CheckCertificateCallback* extra_check) override;

  Common::WString GetUserName() const;
  Common::WString GetPassword() const;
  Common::WString GetName() const;
  // While set, every logon sends the user name and password (method 0).
  void SetPasswordLogon(bool on);
  // False (and an empty `out`) when the computer has no address.
  bool GetFirstAddress(Network::SocketAddress& out) const;
  // Where its connects go; empty: the first address.
  const Network::SocketAddress& GetTarget() const { return target_; }
  void SetComponentCertificate(uint16_t component, std::shared_ptr<Network::CertificateObject> certificate);
  bool SupportsComponent(uint16_t component, uint16_t min_version, uint16_t max_version,
                         uint16_t& negotiated_version);

  ComputerIdentifierPrivateData* Data() const { return data_; }

 private:
  ComputerIdentifierPrivateData* data_;
  Network::SocketAddress target_;
};

#endif  // VELRUN_NETWORK_COMPUTER_IDENTIFIER_H_
