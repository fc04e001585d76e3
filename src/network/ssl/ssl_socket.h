// Network::SSLSocket: the TLS stream of either role over a carrier stream. OpenSSL reads and writes
// two buffers of the stream (a "stream_socket" BIO) under the stream's lock; the carrier is read
// into the inbound buffer and the outbound bytes are sent without that lock, so a receive waiting
// for the peer never stalls a send.
#ifndef VELRUN_NETWORK_SSL_SSL_SOCKET_H_
#define VELRUN_NETWORK_SSL_SSL_SOCKET_H_

#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/line_tag.h"
#include "network/ssl/ssl.h"

namespace Network {

class SSLSocket : public SSLClient {
 public:
  // Checks the certificate mode against the role and collects the own certificate; connects nothing.
  SSLSocket(const SSLClientSettings& settings, std::unique_ptr<StreamSocket> carrier, uint16_t role, uint32_t selector);
  ~SSLSocket() override;

  // Creates the TLS objects and runs the handshake of the role.
  void Connect();

  // SSLClient
  void Restart() override;

  // StreamSocket
  bool SetNoDelay(bool on) override { return carrier_->SetNoDelay(on); }
  bool SetKeepAlive() override { return carrier_->SetKeepAlive(); }
  bool Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2, const void* data3,
            uint32_t length3) override;
  uint32_t Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) override;
  bool Interrupt() override { return carrier_->Interrupt(); }
  // Sends the closing alert and releases the TLS objects; the carrier stays open.
  void Shutdown() override;
  // The record: u8 1, u32 role, u8 certificate mode, u8 selector, u32 cipher mode, then the TLS
  // session, the own certificate's DER and the key blob, each after its u32 length, the carrier's
  // own description, u8 2, and the certificate name (UTF-16LE) after its u32 byte length.
  // Little-endian. An empty description when the session cannot be encoded.
  void Detach(std::vector<uint8_t>* description, SocketDescriptorPtr* descriptor) override;
  Socket* GetSocket() override { return carrier_->GetSocket(); }
  uint8_t GetKind() override { return carrier_->GetKind(); }

  // The negotiated protocol version (TLS1_2_VERSION, ...) and suite name; 0 and "" when not connected.
  int ProtocolVersion();
  std::string CipherName();
  // The OpenSSL context the stream runs on (shared with the streams of the same settings).
  SSL_CTX* Context();

  // Called by OpenSSL's verification for each certificate of the peer's chain.
  int Verify(int preverified, X509_STORE_CTX* context);
  // The BIO's ends, called under the stream's lock.
  int BioRead(char* data, int length);
  int BioWrite(const char* data, int length);

 private:
  // A reference to the shared context of this stream's settings, made when none is kept yet.
  SSL_CTX* SharedContext();
  // A new context for this stream's settings over `trusted_roots` (a reference it takes over).
  SSL_CTX* MakeContext(X509_STORE* trusted_roots);
  void UseOwnCertificate();
  void Handshake();
  // 0x30412 for a failed handshake, over why: VerifyFailure when a verifying client refused the
  // certificate it checked (the OpenSSL errors under it), else the OpenSSL errors, else (`closed`:
  // the carrier ended first) "connection closed during the handshake".
  Common::Error HandshakeFailure(Common::LineTag tag, bool closed);
  // 0x30408 with the verification's result in OpenSSL's words, or "no certificate sent" for a
  // handshake that completed without one, and the host name checked. The caller holds ssl_mutex_.
  Common::Error VerifyFailure(Common::LineTag tag);
  void Release();
  // Reads the carrier once into the inbound buffer; false at its end. With `bounded`, a read that
  // waits for the rest of a record begun waits at most the frame wait (the handshake's reads are
  // bounded by the open wait instead).
  bool Fill(bool bounded);
  // Sends the outbound bytes; the caller holds send_mutex_.
  bool SendOutbound();
  // Sends the outbound bytes unless another thread is sending (it sends them before it stops).
  void FlushPending();
  bool WritePiece(const uint8_t* data, uint32_t length);
  uint32_t ReadPiece(uint8_t* data, uint32_t capacity, bool once, bool may_wait);

  SSLClientSettings settings_;
  std::unique_ptr<StreamSocket> carrier_;
  const uint16_t role_;
  const uint32_t selector_;
  const uint32_t frame_wait_ms_;
  bool use_own_certificate_ = false;
  bool verify_peer_ = false;
  std::vector<uint8_t> certificate_der_;
  std::vector<uint8_t> key_blob_;
  // The DER of the certificates sent after the own one.
  std::vector<std::vector<uint8_t>> chain_der_;

  // Held while OpenSSL runs and while the buffers change; never across a carrier call.
  std::mutex ssl_mutex_;
  // Held by the one thread that sends outbound bytes; taken before ssl_mutex_.
  std::mutex send_mutex_;
  // A reference to the shared context.
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  std::unique_ptr<uint8_t[]> inbound_;
  uint32_t inbound_begin_ = 0;
  uint32_t inbound_end_ = 0;
  std::vector<uint8_t> outbound_;
  std::atomic<bool> outbound_waiting_{false};
  // What the sender hands the carrier (send_mutex_) and what small pieces are joined in.
  std::vector<uint8_t> sending_;
  std::vector<uint8_t> joined_;
};

}  // namespace Network

#endif  // VELRUN_NETWORK_SSL_SSL_SOCKET_H_
