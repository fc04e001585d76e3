#include "communication/reply_message_impl.h"

#include <new>
#include <vector>

#include "common/message_catalogue.h"
#include "communication/errors.h"
#include "network/wire.h"

namespace Communication {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("communication/reply_message_impl.cpp");
}  // namespace

ReplyMessageImpl::ReplyMessageImpl(const Common::Error& error, const void* body, uint32_t size) {
  const std::vector<uint8_t> encoded = Common::Error::Serialize(error);
  const uint64_t total = uint64_t{kHeadSize} + size + encoded.size();
  if (total > UINT32_MAX) throw std::bad_alloc();
  if (body != nullptr || size == 0) ResetUncleared(static_cast<uint32_t>(total));
  else Reset(static_cast<uint32_t>(total));
  uint8_t head[kHeadSize];
  Network::StoreLE32(head, size);
  Network::StoreLE32(head + 4, static_cast<uint32_t>(encoded.size()));
  head_ = Append(head, kHeadSize);
  Append(body, size);
  Append(encoded.data(), static_cast<uint32_t>(encoded.size()));
  body_.Set(head_ + kHeadSize, size);
  whole_.Set(head_, GetFill());
  error_.Set(head_ + kHeadSize + size, static_cast<uint32_t>(encoded.size()));
}

Common::Error ReplyMessageImpl::GetError() {
  if (error_.GetSize() == 0) return Common::Error();
  return Common::Error::Deserialize(error_.GetData(), error_.GetSize());
}

Common::Error ReplyMessageImpl::Check(const Connectivity::Packet& packet) {
  const uint32_t size = packet.GetSize();
  const uint8_t* data = packet.GetData();
  if (size >= kHeadSize && data != nullptr &&
      uint64_t{kHeadSize} + Network::LoadLE32(data) + Network::LoadLE32(data + 4) <= size) {
    return Common::Error();
  }
  return Common::Error::CreateWithText(VELRUN_TAG(1), kErrorBadReply,
                                       Common::MessageCatalogue::Wide(Common::Msg::CommunicationBadReply));
}

void ReplyMessageImpl::Point(const uint8_t* head, uint32_t size) {
  head_ = head;
  const uint32_t body = Network::LoadLE32(head_);
  body_.Set(head_ + kHeadSize, body);
  whole_.Set(head_, size);
  error_.Set(head_ + kHeadSize + body, Network::LoadLE32(head_ + 4));
}

Common::Error ReplyMessageImpl::ReadInPlace(const Connectivity::Packet& packet) {
  if (Common::Error error = Check(packet)) return error;
  ResetUncleared(0);
  Point(packet.GetData(), packet.GetSize());
  return Common::Error();
}

Common::Error ReplyMessageImpl::Read(const Connectivity::Packet& packet, uint8_t) {
  if (Common::Error error = Check(packet)) return error;
  const uint32_t size = packet.GetSize();
  const uint8_t* data = packet.GetData();
  // The packet may lie in this message's own buffer, which is about to be replaced.
  std::vector<uint8_t> copy;
  if (Overlaps(data, size)) {
    copy.assign(data, data + size);
    data = copy.data();
  }
  ResetUncleared(size);
  Point(Append(data, size), size);
  return Common::Error();
}

}  // namespace Communication
