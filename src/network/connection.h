// Connection: length-prefixed records over a Network::StreamSocket. A record is a u32 length L
// (little-endian, 0 is no record) and L bytes; a message is a record whose payload starts with a
// u16 type and a u16 body length, then the body. A Connection is used by one thread at a time.
#ifndef VELRUN_NETWORK_CONNECTION_H_
#define VELRUN_NETWORK_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "network/stream_socket.h"

namespace Network {

class Connection {
 public:
  // Owns `stream` (may be null).
  explicit Connection(std::unique_ptr<StreamSocket> stream) : stream_(std::move(stream)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection() = default;

  bool SetNoDelay(bool on) { return stream_ != nullptr && stream_->SetNoDelay(on); }
  std::unique_ptr<StreamSocket> TakeStream() { return std::move(stream_); }
  void SetStream(std::unique_ptr<StreamSocket> stream) { stream_ = std::move(stream); }
  StreamSocket* GetStream() const { return stream_.get(); }
  // Bytes of the current record not yet read (0 between records).
  uint32_t BytesLeft() const { return left_; }

  // One record of both pieces, in one stream send.
  bool SendRecord(const void* data1, uint32_t length1, const void* data2, uint32_t length2);
  // Skips what is left of the current record, starts the next one and reads from it as ReadPart.
  // 0 when the skip or the length read fails, or the length is 0.
  uint32_t ReadRecord(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2);
  // Reads more of the current record: piece 1 up to the bytes left, piece 2 up to what is left
  // after piece 1. The bytes read; 0 with nothing left.
  uint32_t ReadPart(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2);

 private:
  std::unique_ptr<StreamSocket> stream_;
  uint32_t left_ = 0;
};

// The body of one message and how reading it went.
struct MessageBuffer {
  static constexpr uint32_t kStatusOk = 0;
  static constexpr uint32_t kStatusNoConnection = 3;
  static constexpr uint32_t kStatusReadFailed = 4;

  std::vector<uint8_t> body;
  uint32_t status = kStatusOk;
};

// Reads one message into `buffer`; bytes of the record beyond the message are skipped by the next
// ReadRecord. False with status 3 without connection, 4 when the message could not be read (type 0,
// empty body).
bool ReadMessage(Connection* connection, uint16_t* type, MessageBuffer* buffer);

}  // namespace Network

#endif  // VELRUN_NETWORK_CONNECTION_H_
