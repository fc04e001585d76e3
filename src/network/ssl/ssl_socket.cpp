#include "network/ssl/ssl_socket.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/trace.h"
#include "network/certificate_lookup.h"
#include "network/certificate_store.h"
#include "network/network_error.h"
#include "network/opening.h"
#include "network/openssl_certificate.h"
#include "network/part_wait.h"
#include "network/ssl/ssl_context_cache.h"

namespace Network {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/ssl/ssl_socket.cpp");

const char* Text(Common::Msg::Id id) { return Common::MessageCatalogue::Narrow(id); }

constexpr int32_t kTraceDebug = 1;
constexpr int32_t kModule = 3;
constexpr uint32_t kErrorVerifyResult = 0x30408;
constexpr int kVerifyDepth = 10;
constexpr int kBioType = 0x505 | BIO_TYPE_SOURCE_SINK;
// The inbound buffer holds more than the largest TLS record, so a record always fits.
constexpr uint32_t kInboundSize = 64 * 1024;
// Plain bytes handed to one SSL_write; its records then go to the carrier in one send.
constexpr uint32_t kWriteChunk = 128 * 1024;
// Pieces up to this total are joined into one record.
constexpr uint32_t kJoinLimit = 16 * 1024;

void Trace(const char* text) { Common::TraceAnsiMessage(kTraceDebug, kModule, 0, text); }

// `code` with `text`, the thread's OpenSSL errors as its causes (none when the queue is empty).
Common::Error SslError(Common::LineTag tag, uint32_t code, const char* text) {
  Common::Error error = Common::Error::CreateWithAnsiText(tag, code, text);
  Common::Error queued = CollectOpenSslErrors("OpenSSL");
  if (queued) error.SetCause(queued);
  Common::TraceError(kTraceDebug, error);
  return error;
}

const Common::ErrorFieldsKind& PathErrors() {
  static const Common::ErrorFieldsKind kind{{"path", Common::ErrorFieldType::kWide}};
  return kind;
}

Common::Error CertificateNotFound(Common::LineTag tag, const Common::WString& name) {
  return Common::Error::CreateWithFields(
      tag, kErrorCertNotFound, Common::WidenBytes(Text(Common::Msg::SslCertificateNotFound)), PathErrors(), {name});
}

// The BIO between OpenSSL and the stream's buffers: reads find the inbound bytes (else ask for a
// retry), writes append to the outbound bytes.
int StreamBioWrite(BIO* bio, const char* data, int length) {
  return static_cast<SSLSocket*>(BIO_get_data(bio))->BioWrite(data, length);
}
int StreamBioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  const int got = static_cast<SSLSocket*>(BIO_get_data(bio))->BioRead(data, length);
  if (got == 0 && length > 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  return got;
}
long StreamBioControl(BIO* bio, int command, long number, void* pointer) {
  (void)pointer;
  switch (command) {
    case BIO_CTRL_GET_CLOSE:
      return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
      BIO_set_shutdown(bio, static_cast<int>(number));
      return 1;
    case BIO_CTRL_RESET:
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
    case BIO_CTRL_PUSH:
    case BIO_CTRL_POP:
      return 1;
    default:
      return 0;
  }
}
int StreamBioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  BIO_set_shutdown(bio, 0);
  return 1;
}
int StreamBioDestroy(BIO* bio) {
  (void)bio;
  return 1;
}

BIO_METHOD* StreamBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(kBioType, "stream_socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, StreamBioWrite);
      BIO_meth_set_read(m, StreamBioRead);
      BIO_meth_set_ctrl(m, StreamBioControl);
      BIO_meth_set_create(m, StreamBioCreate);
      BIO_meth_set_destroy(m, StreamBioDestroy);
    }
    return m;
  }();
  return method;
}

int VerifyCallback(int preverified, X509_STORE_CTX* context) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
  SSLSocket* socket = ssl == nullptr ? nullptr : static_cast<SSLSocket*>(SSL_get_app_data(ssl));
  return socket == nullptr ? 0 : socket->Verify(preverified, context);
}

const SSL_METHOD* MethodOf(uint32_t selector, uint16_t role) {
  if (selector != kSslMethodCurrent && selector != kSslMethodTls10) return nullptr;
  if (role == kSslRoleClient) return TLS_client_method();
  if (role == kSslRoleServer) return TLS_server_method();
  return TLS_method();
}

struct ContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextDeleter>;
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutBlock(std::vector<uint8_t>& out, const uint8_t* data, size_t length) {
  PutU32(out, static_cast<uint32_t>(length));
  out.insert(out.end(), data, data + length);
}

}  // namespace

SSLSocket::SSLSocket(const SSLClientSettings& settings, std::unique_ptr<StreamSocket> carrier, uint16_t role,
                     uint32_t selector)
    : settings_(settings),
      carrier_(std::move(carrier)),
      role_(role),
      selector_(selector),
      frame_wait_ms_(FrameWaitMilliseconds()),
      inbound_(new uint8_t[kInboundSize]) {
  const uint32_t mode = settings_.certificate_mode;
  const bool own = !settings_.certificate_name.empty() || settings_.registered_certificate != nullptr;
  if (mode == kCertificateModeDisabled && !(role_ == kSslRoleClient && !own)) {
    throw Common::Error::CreateWithAnsiText(VELRUN_TAG(1), kErrorCertNotFound, Text(Common::Msg::SslPolicyDisabled));
  }
  const bool fits = mode == kCertificateModeNone || mode == kCertificateModeDisabled ||
                    (mode == kCertificateModeVerify && (role_ != kSslRoleServer || own)) ||
                    (mode == kCertificateModeMutual && own);
  if (!fits) {
    throw Common::Error::CreateWithAnsiText(VELRUN_TAG(2), kErrorCertNotFound, Text(Common::Msg::SslPolicyCorrupted));
  }

  use_own_certificate_ = (mode == kCertificateModeDisabled && role_ == kSslRoleClient) ||
                         (mode == kCertificateModeVerify && role_ == kSslRoleServer) ||
                         mode == kCertificateModeMutual;
  // A client verifies its server in every mode, unless the settings opt out in mode 0.
  verify_peer_ = (role_ == kSslRoleClient && !(mode == kCertificateModeNone && settings_.AllowUnverifiedServer)) ||
                 (role_ == kSslRoleServer && mode == kCertificateModeMutual);
  if (use_own_certificate_ && own) UseOwnCertificate();
}

SSLSocket::~SSLSocket() { Release(); }

void SSLSocket::UseOwnCertificate() {
  std::shared_ptr<CertificateObject> certificate = settings_.registered_certificate;
  if (certificate == nullptr) {
    std::unique_ptr<Uri> uri;
    try {
      uri = CreateUri(settings_.certificate_name);
    } catch (const Common::Error&) {
      throw CertificateNotFound(VELRUN_TAG(3), settings_.certificate_name);
    }
    certificate = FindCertificate(uri.get());
    if (certificate == nullptr) throw CertificateNotFound(VELRUN_TAG(4), settings_.certificate_name);
  }
  certificate->Serialize(certificate_der_, kSerializeDer);
  if (certificate->HasPrivateKey()) {
    std::unique_ptr<KeyData> key = certificate->GetPrivateKey();
    if (key != nullptr) key->GetBlob(key_blob_);
  }
  // A store certificate's chain begins with the certificate itself, which goes out once.
  for (auto chain = certificate->GetChain(); chain != nullptr && chain->IsValid(); chain->Next()) {
    Bytes der;
    chain->Get()->Serialize(der, kSerializeDer);
    if (der != certificate_der_) chain_der_.push_back(std::move(der));
  }
}

SSL_CTX* SSLSocket::SharedContext() {
  StorePtr roots(verify_peer_ ? SharedTrustedRootStore() : nullptr);
  SslContextShape shape;
  shape.role = role_;
  shape.selector = selector_;
  shape.verify_peer = verify_peer_;
  shape.allow_unverified = settings_.AllowUnverifiedServer;
  shape.cipher_mode = settings_.cipher_mode;
  shape.cipher_preference = settings_.cipher_preference;
  shape.roots = roots.get();
  if (use_own_certificate_) {
    shape.certificate_der = certificate_der_;
    shape.key_blob = key_blob_;
    shape.chain_der = chain_der_;
  }
  if (SSL_CTX* found = FindSslContext(shape)) return found;
  // The new context holds the roots, so their address stays theirs while it is kept.
  return KeepSslContext(shape, MakeContext(roots.release()));
}

SSL_CTX* SSLSocket::MakeContext(X509_STORE* trusted_roots) {
  StorePtr roots(trusted_roots);
  const SSL_METHOD* method = MethodOf(selector_, role_);
  ContextPtr context(method == nullptr ? nullptr : SSL_CTX_new(method));
  if (!context) throw Common::Error::Create(VELRUN_TAG(10), kErrorSslConnect);
  const bool weak = settings_.AllowUnverifiedServer;
  SSL_CTX_set_min_proto_version(context.get(), weak ? TLS1_VERSION : TLS1_2_VERSION);
  // Selector 1 speaks TLS 1.0 alone, which only the opt-in allows.
  if (weak && selector_ == kSslMethodTls10) SSL_CTX_set_max_proto_version(context.get(), TLS1_VERSION);
  if (weak) SSL_CTX_set_security_level(context.get(), 0);
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
  if (role_ == kSslRoleServer) SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);
  if (verify_peer_) {
    const int mode = role_ == kSslRoleServer ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER;
    SSL_CTX_set_verify(context.get(), mode, VerifyCallback);
    SSL_CTX_set_verify_depth(context.get(), kVerifyDepth);
    if (roots) SSL_CTX_set_cert_store(context.get(), roots.release());
  }
  if (use_own_certificate_ && !certificate_der_.empty()) {
    const unsigned char* p = certificate_der_.data();
    X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(certificate_der_.size())));
    if (!certificate) throw SslError(VELRUN_TAG(11), kErrorSslCertificate, Text(Common::Msg::SslObtainCertificate));
    if (key_blob_.empty()) {
      // A key that stays in a store would be found through the store's URI; one without a key file has none.
      std::unique_ptr<Uri> uri;
      try {
        uri = CreateUri(settings_.certificate_name);
      } catch (const Common::Error&) {
        throw CertificateNotFound(VELRUN_TAG(12), settings_.certificate_name);
      }
      if (uri->GetScheme() != u"store") {
        throw Common::Error::CreateWithAnsiText(VELRUN_TAG(13), kErrorNetwork, Text(Common::Msg::SslStoreType));
      }
      throw Common::Error::CreateWithAnsiText(VELRUN_TAG(14), kErrorSslKeyMismatch, Text(Common::Msg::SslKeyMismatch));
    }
    std::unique_ptr<KeyData> blob = KeyDataFromBlob(key_blob_);
    Common::Error problem;
    PkeyPtr key = blob == nullptr ? nullptr : ReadKeyData(*blob, false, problem);
    if (!key) throw SslError(VELRUN_TAG(15), kErrorSslPrivateKey, Text(Common::Msg::SslUsePrivateKey));
    if (SSL_CTX_use_certificate(context.get(), certificate.get()) != 1) {
      throw SslError(VELRUN_TAG(16), kErrorSslCertificate, Text(Common::Msg::SslUseCertificate));
    }
    if (SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1) {
      throw SslError(VELRUN_TAG(17), kErrorSslPrivateKey, Text(Common::Msg::SslUsePrivateKey));
    }
    if (SSL_CTX_check_private_key(context.get()) != 1) {
      ERR_clear_error();
      throw Common::Error::CreateWithAnsiText(VELRUN_TAG(18), kErrorSslKeyMismatch, Text(Common::Msg::SslKeyMismatch));
    }
    for (const Bytes& der : chain_der_) {
      const unsigned char* q = der.data();
      X509* extra = d2i_X509(nullptr, &q, static_cast<long>(der.size()));
      if (extra != nullptr && SSL_CTX_add_extra_chain_cert(context.get(), extra) != 1) X509_free(extra);
    }
    ERR_clear_error();
  }
  if (settings_.cipher_mode != kCipherModeAes) SSL_CTX_set_dh_auto(context.get(), 1);
  const std::string ciphers =
      CipherListFor(settings_.cipher_mode, settings_.cipher_preference, settings_.AllowUnverifiedServer);
  if (!ciphers.empty() && SSL_CTX_set_cipher_list(context.get(), ciphers.c_str()) != 1) {
    Common::Error cause = SslError(VELRUN_TAG(21), kErrorSslConnect, Text(Common::Msg::SslCipherList));
    throw Common::Error::CreateWithAnsiText(VELRUN_TAG(22), kErrorSslConnect, Text(Common::Msg::SslConnectCipherList))
        .SetCause(cause);
  }
  return context.release();
}

void SSLSocket::Connect() {
  {
    std::lock_guard<std::mutex> hold(ssl_mutex_);
    ERR_clear_error();
    context_ = SharedContext();
    ssl_ = SSL_new(context_);
    if (ssl_ == nullptr) {
      throw Common::Error::CreateWithAnsiText(VELRUN_TAG(19), kErrorNetwork, Text(Common::Msg::SslCreateConnection));
    }
    SSL_set_app_data(ssl_, this);
    BIO* bio = StreamBioMethod() == nullptr ? nullptr : BIO_new(StreamBioMethod());
    if (bio == nullptr) {
      ERR_raise(ERR_LIB_SSL, ERR_R_MALLOC_FAILURE);
      throw SslError(VELRUN_TAG(20), kErrorNetwork, Text(Common::Msg::SslSetStreamSocket));
    }
    BIO_set_data(bio, this);
    SSL_set_bio(ssl_, bio, bio);
  }
  Handshake();
}

void SSLSocket::Handshake() {
  // Either end: each read of the handshake waits at most the open wait.
  OpeningScope opening("the TLS handshake");
  for (;;) {
    int result, code = SSL_ERROR_NONE;
    {
      std::lock_guard<std::mutex> hold(ssl_mutex_);
      ERR_clear_error();
      result = role_ == kSslRoleServer ? SSL_accept(ssl_) : SSL_connect(ssl_);
      if (result != 1) code = SSL_get_error(ssl_, result);
    }
    {
      // An alert the handshake produced reaches the peer before the failure is raised.
      std::lock_guard<std::mutex> sending(send_mutex_);
      if (!SendOutbound()) throw HandshakeFailure(VELRUN_TAG(30), true);
    }
    if (result == 1) break;
    if (code == SSL_ERROR_WANT_READ && Fill(false)) continue;
    throw HandshakeFailure(VELRUN_TAG(31), code == SSL_ERROR_WANT_READ);
  }
  std::lock_guard<std::mutex> hold(ssl_mutex_);
  // A client that verifies its server never takes a connection the server sent no certificate for
  // (an anonymous suite): the verification would not have run at all.
  if (role_ == kSslRoleClient && verify_peer_ && SSL_get0_peer_certificate(ssl_) == nullptr) {
    Common::Error error = Common::Error::CreateWithAnsiText(VELRUN_TAG(32), kErrorSslConnect,
                                                            Text(Common::Msg::SslConnectFailed));
    error.SetCause(VerifyFailure(VELRUN_TAG(33)));
    Common::TraceError(kTraceDebug, error);
    throw error;
  }
  const long verified = SSL_get_verify_result(ssl_);
  if (verified != X509_V_OK) {
    const std::string text = Text(Common::Msg::SslVerifyResult) + std::to_string(verified) + ".";
    Common::TraceAnsiMessage(kTraceDebug, kModule, static_cast<int32_t>(kErrorVerifyResult), text.c_str());
  }
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  const std::string line =
      std::string(Text(Common::Msg::SslConnectionUsing)) + (cipher ? SSL_CIPHER_get_name(cipher) : "(NONE)");
  Trace(line.c_str());
}

Common::Error SSLSocket::VerifyFailure(Common::LineTag tag) {
  // The caller holds ssl_mutex_.
  const long verified = SSL_get_verify_result(ssl_);
  std::string reason = verified != X509_V_OK ? X509_verify_cert_error_string(verified) : "no certificate sent";
  const CheckCertificateCallback* check = settings_.certificate_check.get();
  const std::string host = check != nullptr ? Common::ToUtf8(check->ExpectedHost()) : std::string();
  if (!host.empty()) reason += " (host name checked: " + host + ")";
  return Common::Error::CreateWithAnsiText(tag, kErrorVerifyResult, reason.c_str());
}

Common::Error SSLSocket::HandshakeFailure(Common::LineTag tag, bool closed) {
  Common::Error error = Common::Error::CreateWithAnsiText(tag, kErrorSslConnect, Text(Common::Msg::SslConnectFailed));
  Common::Error why = CollectOpenSslErrors("OpenSSL");
  {
    std::lock_guard<std::mutex> hold(ssl_mutex_);
    // A verifying client that refused the certificate it checked says why; a failure before any
    // certificate was checked (a protocol version, no common suite, a peer that left) is OpenSSL's.
    if (ssl_ != nullptr && role_ == kSslRoleClient && verify_peer_ && SSL_get_verify_result(ssl_) != X509_V_OK) {
      Common::Error cause = VerifyFailure(VELRUN_TAG(34));
      if (why) cause.SetCause(why);
      why = cause;
    }
  }
  if (!why && closed)
    why = Common::Error::CreateWithAnsiText(VELRUN_TAG(35), kErrorNetwork, "connection closed during the handshake");
  if (why) error.SetCause(why);
  Common::TraceError(kTraceDebug, error);
  return error;
}

int SSLSocket::Verify(int preverified, X509_STORE_CTX* context) {
  CheckCertificateCallback* check = settings_.certificate_check.get();
  const int depth = X509_STORE_CTX_get_error_depth(context);
  // The peer's own certificate always goes through the check; the others only when it asks.
  const bool ask = check != nullptr && (depth == 0 || check->AppliesWhenUnverified() || !preverified);
  if (!ask) return preverified;
  // The check sees the verification's own certificates (shared, never changed); a clone copies.
  X509* current = X509_STORE_CTX_get_current_cert(context);
  if (current == nullptr || X509_up_ref(current) != 1) return preverified;
  const int error = X509_STORE_CTX_get_error(context);
  CertificateObjectImpl certificate(X509Ptr(current), nullptr, nullptr, preverified ? X509_V_OK : error);
  if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context)) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      X509* element = sk_X509_value(chain, i);
      if (X509_up_ref(element) == 1) certificate.AddChainCertificate(X509Ptr(element));
    }
  }
  CertificateCheckRecord record;
  if (preverified) {
    record.verification_result = -1;
    record.depth = depth == 0 ? 0 : -1;
    record.state = kCheckStateVerified;
  } else {
    record.verification_result = error;
    record.depth = depth;
    record.state = kCheckStateUnverified;
  }
  bool accepted = false;
  try {
    accepted = check->Check(certificate, record);
  } catch (const Common::Error& problem) {
    Common::TraceError(kTraceDebug, problem);
  }
  // A refusal is reported to the peer and in the verification result as what it was.
  if (!accepted && error == X509_V_OK)
    X509_STORE_CTX_set_error(context, record.state == kCheckStateHostMismatch ? X509_V_ERR_HOSTNAME_MISMATCH
                                                                              : X509_V_ERR_APPLICATION_VERIFICATION);
  return accepted ? 1 : 0;
}

int SSLSocket::ProtocolVersion() {
  std::lock_guard<std::mutex> hold(ssl_mutex_);
  return ssl_ == nullptr ? 0 : SSL_version(ssl_);
}

SSL_CTX* SSLSocket::Context() {
  std::lock_guard<std::mutex> hold(ssl_mutex_);
  return context_;
}

std::string SSLSocket::CipherName() {
  std::lock_guard<std::mutex> hold(ssl_mutex_);
  const SSL_CIPHER* cipher = ssl_ == nullptr ? nullptr : SSL_get_current_cipher(ssl_);
  return cipher == nullptr ? std::string() : SSL_CIPHER_get_name(cipher);
}

int SSLSocket::BioRead(char* data, int length) {
  const uint32_t available = inbound_end_ - inbound_begin_;
  const uint32_t count = std::min(available, static_cast<uint32_t>(std::max(length, 0)));
  std::memcpy(data, inbound_.get() + inbound_begin_, count);
  inbound_begin_ += count;
  return static_cast<int>(count);
}

int SSLSocket::BioWrite(const char* data, int length) {
  if (length <= 0) return 0;
  outbound_.insert(outbound_.end(), data, data + length);
  outbound_waiting_.store(true, std::memory_order_release);
  return length;
}

bool SSLSocket::Fill(bool bounded) {
  uint8_t* tail;
  uint32_t space;
  bool begun;
  {
    std::lock_guard<std::mutex> hold(ssl_mutex_);
    if (inbound_begin_ == inbound_end_) {
      inbound_begin_ = inbound_end_ = 0;
    } else if (inbound_begin_ > 0) {
      std::memmove(inbound_.get(), inbound_.get() + inbound_begin_, inbound_end_ - inbound_begin_);
      inbound_end_ -= inbound_begin_;
      inbound_begin_ = 0;
    }
    tail = inbound_.get() + inbound_end_;
    space = kInboundSize - inbound_end_;
    // A record begun: bytes of it wait here, or OpenSSL took them and waits for the rest.
    begun = bounded && (inbound_end_ != 0 || (ssl_ != nullptr && SSL_has_pending(ssl_) == 1));
  }
  // Only this thread (the one reader) writes behind inbound_end_.
  std::optional<PartWaitScope> bound;
  if (begun) bound.emplace(frame_wait_ms_);
  const uint32_t got = carrier_->Receive(tail, space, nullptr, 0, true);
  if (got == 0) {
    if (begun && PartWaitExpired()) PartWaitError("A TLS record", frame_wait_ms_);
    return false;
  }
  std::lock_guard<std::mutex> hold(ssl_mutex_);
  inbound_end_ += got;
  return true;
}

bool SSLSocket::SendOutbound() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(ssl_mutex_);
      sending_.clear();
      sending_.swap(outbound_);
      outbound_waiting_.store(false, std::memory_order_relaxed);
    }
    if (sending_.empty()) return true;
    if (!carrier_->Send(sending_.data(), static_cast<uint32_t>(sending_.size()), nullptr, 0, nullptr, 0)) return false;
  }
}

void SSLSocket::FlushPending() {
  while (outbound_waiting_.load(std::memory_order_acquire)) {
    std::unique_lock<std::mutex> sending(send_mutex_, std::try_to_lock);
    // The thread that holds the lock looks again after releasing it.
    if (!sending.owns_lock()) return;
    if (!SendOutbound()) return;
  }
}

bool SSLSocket::WritePiece(const uint8_t* data, uint32_t length) {
  while (length > 0) {
    const int chunk = static_cast<int>(std::min(length, kWriteChunk));
    int written, code = SSL_ERROR_NONE;
    {
      std::lock_guard<std::mutex> hold(ssl_mutex_);
      if (ssl_ == nullptr) return false;
      ERR_clear_error();
      written = SSL_write(ssl_, data, chunk);
      if (written <= 0) code = SSL_get_error(ssl_, written);
    }
    if (!SendOutbound()) {
      Trace(Text(Common::Msg::SslPrematureClose));
      return false;
    }
    if (written <= 0) {
      // The BIO never blocks and renegotiation is off: no retry can make progress here.
      Trace(Text(code == SSL_ERROR_SYSCALL || code == SSL_ERROR_ZERO_RETURN ? Common::Msg::SslPrematureClose
                                                                            : Common::Msg::SslWriteFailed));
      ERR_clear_error();
      return false;
    }
    data += written;
    length -= static_cast<uint32_t>(written);
  }
  return true;
}

bool SSLSocket::Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2, const void* data3,
                     uint32_t length3) {
  const uint64_t total = uint64_t{length1} + length2 + length3;
  const int pieces = (length1 != 0) + (length2 != 0) + (length3 != 0);
  bool ok = true;
  {
    std::lock_guard<std::mutex> sending(send_mutex_);
    if (pieces > 1 && total <= kJoinLimit) {
      joined_.clear();
      joined_.insert(joined_.end(), static_cast<const uint8_t*>(data1), static_cast<const uint8_t*>(data1) + length1);
      joined_.insert(joined_.end(), static_cast<const uint8_t*>(data2), static_cast<const uint8_t*>(data2) + length2);
      joined_.insert(joined_.end(), static_cast<const uint8_t*>(data3), static_cast<const uint8_t*>(data3) + length3);
      ok = WritePiece(joined_.data(), static_cast<uint32_t>(joined_.size()));
    } else {
      ok = WritePiece(static_cast<const uint8_t*>(data1), length1) &&
           WritePiece(static_cast<const uint8_t*>(data2), length2) &&
           WritePiece(static_cast<const uint8_t*>(data3), length3);
    }
  }
  FlushPending();
  return ok;
}

uint32_t SSLSocket::ReadPiece(uint8_t* data, uint32_t capacity, bool once, bool may_wait) {
  uint32_t done = 0;
  while (done < capacity) {
    int got, code = SSL_ERROR_NONE;
    {
      std::lock_guard<std::mutex> hold(ssl_mutex_);
      if (ssl_ == nullptr) return 0;
      ERR_clear_error();
      got = SSL_read(ssl_, data + done, static_cast<int>(std::min<uint32_t>(capacity - done, INT_MAX)));
      if (got <= 0) code = SSL_get_error(ssl_, got);
    }
    FlushPending();
    if (got > 0) {
      done += static_cast<uint32_t>(got);
      if (once) break;
      continue;
    }
    if (code == SSL_ERROR_WANT_READ) {
      if (!may_wait) break;
      if (Fill(true)) continue;
      Trace(Text(Common::Msg::SslPrematureClose));
      return 0;
    }
    if (code == SSL_ERROR_ZERO_RETURN) {
      Trace(Text(Common::Msg::SslConnectionClosed));
    } else if (code == SSL_ERROR_SYSCALL) {
      Trace(Text(Common::Msg::SslPrematureClose));
    } else {
      Trace(Text(Common::Msg::SslReadFailed));
      for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        Common::TraceAnsiMessage(kTraceDebug, kModule, static_cast<int32_t>(kErrorOpenSsl), text);
      }
    }
    return 0;
  }
  return done;
}

uint32_t SSLSocket::Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) {
  uint32_t got = ReadPiece(static_cast<uint8_t*>(data1), capacity1, once, true);
  if (got == 0 && capacity1 != 0) return 0;
  if (got == capacity1 && data2 != nullptr && capacity2 != 0) {
    // With `once`, the second piece takes only what is already here.
    const uint32_t more = ReadPiece(static_cast<uint8_t*>(data2), capacity2, once, !once || capacity1 == 0);
    if (more == 0 && !once) return 0;
    got += more;
  }
  return got;
}

void SSLSocket::Release() {
  if (ssl_ != nullptr) SSL_free(ssl_);  // frees the BIO too
  ssl_ = nullptr;
  if (context_ != nullptr) SSL_CTX_free(context_);
  context_ = nullptr;
  inbound_begin_ = inbound_end_ = 0;
  outbound_.clear();
  outbound_waiting_.store(false);
}

void SSLSocket::Shutdown() {
  std::lock_guard<std::mutex> sending(send_mutex_);
  {
    std::lock_guard<std::mutex> hold(ssl_mutex_);
    if (ssl_ == nullptr) return;
    if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
    ERR_clear_error();
  }
  SendOutbound();
  std::lock_guard<std::mutex> hold(ssl_mutex_);
  Release();
}

void SSLSocket::Restart() {
  {
    std::lock_guard<std::mutex> sending(send_mutex_);
    std::lock_guard<std::mutex> hold(ssl_mutex_);
    Release();
  }
  Connect();
}

void SSLSocket::Detach(std::vector<uint8_t>* description, SocketDescriptorPtr* descriptor) {
  Trace(Text(Common::Msg::SslSerializing));
  std::vector<uint8_t> carrier_description;
  carrier_->Detach(&carrier_description, descriptor);
  std::vector<uint8_t> session;
  {
    std::lock_guard<std::mutex> hold(ssl_mutex_);
    SSL_SESSION* taken = ssl_ == nullptr ? nullptr : SSL_get1_session(ssl_);
    const int size = taken == nullptr ? 0 : i2d_SSL_SESSION(taken, nullptr);
    if (size > 0) {
      session.resize(static_cast<size_t>(size));
      unsigned char* p = session.data();
      if (i2d_SSL_SESSION(taken, &p) != size) session.clear();
    }
    SSL_SESSION_free(taken);
    ERR_clear_error();
  }
  description->clear();
  if (session.empty()) {
    Common::TraceError(kTraceDebug, Common::Error::CreateWithAnsiText(VELRUN_TAG(40), kErrorNetwork,
                                                                      Text(Common::Msg::SslSessionEncode)));
    return;
  }
  if (key_blob_.empty()) Trace(Text(Common::Msg::SslNoPrivateKeyData));
  std::vector<uint8_t>& out = *description;
  out.push_back(1);
  PutU32(out, role_);
  out.push_back(static_cast<uint8_t>(settings_.certificate_mode));
  out.push_back(static_cast<uint8_t>(selector_));
  PutU32(out, settings_.cipher_mode);
  PutBlock(out, session.data(), session.size());
  PutBlock(out, certificate_der_.data(), certificate_der_.size());
  PutBlock(out, key_blob_.data(), key_blob_.size());
  out.insert(out.end(), carrier_description.begin(), carrier_description.end());
  out.push_back(2);
  PutU32(out, static_cast<uint32_t>(settings_.certificate_name.size() * 2));
  for (Common::WChar c : settings_.certificate_name) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
}

std::unique_ptr<SSLClient> CreateSSLClient(const SSLClientSettings& settings, std::unique_ptr<StreamSocket> carrier) {
  auto client = std::make_unique<SSLSocket>(settings, std::move(carrier), kSslRoleClient, kSslMethodCurrent);
  client->Connect();
  return client;
}

std::unique_ptr<SSLClient> CreateSSLServer(const SSLClientSettings& settings, std::unique_ptr<StreamSocket> carrier) {
  auto server = std::make_unique<SSLSocket>(settings, std::move(carrier), kSslRoleServer, kSslMethodCurrent);
  server->Connect();
  return server;
}

}  // namespace Network
