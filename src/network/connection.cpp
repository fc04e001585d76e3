#include "network/connection.h"

#include <algorithm>

#include "network/wire.h"

namespace Network {

bool Connection::SendRecord(const void* data1, uint32_t length1, const void* data2, uint32_t length2) {
  if (stream_ == nullptr) return false;
  uint8_t length[4];
  StoreLE32(length, length1 + length2);
  return stream_->Send(length, 4, data1, length1, data2, length2);
}

uint32_t Connection::ReadRecord(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2) {
  if (stream_ == nullptr) return 0;
  // The rest of the previous record passes through a small buffer, whatever its claimed length.
  uint8_t scratch[256];
  while (left_ > 0) {
    const uint32_t got = stream_->Receive(scratch, std::min<uint32_t>(left_, sizeof(scratch)), nullptr, 0, false);
    if (got == 0) return 0;
    left_ -= got;
  }
  uint8_t length[4];
  if (stream_->Receive(length, 4, nullptr, 0, false) != 4) return 0;
  left_ = LoadLE32(length);
  if (left_ == 0) return 0;
  return ReadPart(data1, capacity1, data2, capacity2);
}

uint32_t Connection::ReadPart(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2) {
  if (stream_ == nullptr || left_ == 0) return 0;
  const uint32_t first = std::min(capacity1, left_);
  const uint32_t second = first == capacity1 ? std::min(capacity2, left_ - first) : 0;
  const uint32_t got = stream_->Receive(data1, first, second == 0 ? nullptr : data2, second, false);
  left_ -= std::min(got, left_);
  return got;
}

bool ReadMessage(Connection* connection, uint16_t* type, MessageBuffer* buffer) {
  *type = 0;
  buffer->body.clear();
  if (connection == nullptr) {
    buffer->status = MessageBuffer::kStatusNoConnection;
    return false;
  }
  uint8_t head[4];
  if (connection->ReadRecord(head, 4, nullptr, 0) == 4) {
    const uint16_t message_type = LoadLE16(head);
    const uint16_t body_length = LoadLE16(head + 2);
    buffer->body.resize(body_length);
    if (body_length == 0 || connection->ReadPart(buffer->body.data(), body_length, nullptr, 0) == body_length) {
      *type = message_type;
      buffer->status = MessageBuffer::kStatusOk;
      return true;
    }
  }
  buffer->body.clear();
  buffer->status = MessageBuffer::kStatusReadFailed;
  return false;
}

}  // namespace Network
