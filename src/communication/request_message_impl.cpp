#include "communication/request_message_impl.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/message_catalogue.h"
#include "communication/errors.h"
#include "network/wire.h"

namespace Communication {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("communication/request_message_impl.cpp");

Common::Error UnsupportedVersion(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorUnsupportedVersion,
                                       Common::MessageCatalogue::Wide(Common::Msg::CommunicationUnsupportedVersion));
}

void EncodeHeader(uint8_t* at, const RequestHeader& header, bool with_version) {
  Network::StoreLE32(at, header.ComponentId);
  Network::StoreLE32(at + 4, header.MethodId);
  if (with_version) Network::StoreLE64(at + 8, header.InterfaceVersion);
}

}  // namespace

RequestMessageImpl::RequestMessageImpl(const RequestHeader& header, const void* body, uint32_t size)
    : RequestMessageImpl(header, {PacketImpl(static_cast<const uint8_t*>(body), size)}) {}

RequestMessageImpl::RequestMessageImpl(const RequestHeader& header, std::initializer_list<PacketImpl> pieces)
    : header_(header) {
  uint64_t size = 0;
  for (const PacketImpl& piece : pieces) size += piece.GetSize();
  if (size > UINT32_MAX - kHeaderSizeV2) throw std::bad_alloc();
  ResetUncleared(static_cast<uint32_t>(size) + kHeaderSizeV2);
  uint8_t head[kHeaderSizeV2];
  EncodeHeader(head, header_, true);
  header_start_ = Append(head, kHeaderSizeV2);
  for (const PacketImpl& piece : pieces) {
    if (piece.GetData() != nullptr) {
      Append(piece.GetData(), piece.GetSize());
    } else if (piece.GetSize() > 0) {
      // A piece that claims bytes it does not point at gives zeros.
      uint32_t count = 0;
      uint8_t* at = Extend(piece.GetSize(), &count);
      std::memset(at, 0, count);
    }
  }
  body_.Set(header_start_ + kHeaderSizeV2, static_cast<uint32_t>(size));
  whole_.Set(header_start_, GetFill());
}

RequestMessageImpl::RequestMessageImpl(const RequestHeader& header, std::string&& text) : header_(header) {
  if (text.size() < kHeaderSizeV2 || text.size() > UINT32_MAX) throw std::bad_alloc();
  text_ = std::move(text);
  header_start_ = reinterpret_cast<uint8_t*>(&text_[0]);
  EncodeHeader(header_start_, header_, true);
  const uint32_t size = static_cast<uint32_t>(text_.size());
  body_.Set(header_start_ + kHeaderSizeV2, size - kHeaderSizeV2);
  whole_.Set(header_start_, size);
}

bool RequestMessageImpl::InText(const uint8_t* data, uint32_t size) const {
  if (text_.empty() || data == nullptr || size == 0) return false;
  const auto first = reinterpret_cast<uintptr_t>(data), start = reinterpret_cast<uintptr_t>(text_.data());
  return first < start + text_.size() && start < first + size;
}

const Connectivity::Packet& RequestMessageImpl::GetPacket(uint8_t connectivityVersion) {
  if (connectivityVersion == version_) return whole_;
  if (connectivityVersion != 1 && connectivityVersion != 2) throw UnsupportedVersion(VELRUN_TAG(1));
  if (borrowed_) {
    // The header is rewritten in place: only in bytes of its own.
    const PacketImpl borrowed = whole_;
    if (Common::Error error = Read(borrowed, version_)) throw error;
  }
  if (header_start_ != nullptr) {
    const uint32_t size = text_.empty() ? GetFill() : static_cast<uint32_t>(text_.size());
    if (connectivityVersion == 2) {
      EncodeHeader(header_start_, header_, true);
      whole_.Set(header_start_, size);
    } else {
      EncodeHeader(header_start_ + kHeaderSizeV1, header_, false);
      whole_.Set(header_start_ + kHeaderSizeV1, size - kHeaderSizeV1);
    }
  }
  version_ = connectivityVersion;
  return whole_;
}

Common::Error RequestMessageImpl::ReadInPlace(const Connectivity::Packet& packet, uint8_t connectivityVersion) {
  const uint8_t* data = packet.GetData();
  const uint32_t size = packet.GetSize();
  if (connectivityVersion != 2 || size < kHeaderSizeV2 || data == nullptr || InText(data, size)) {
    return Read(packet, connectivityVersion);
  }
  ResetUncleared(0);
  std::string().swap(text_);
  header_start_ = nullptr;
  header_.ComponentId = Network::LoadLE32(data);
  header_.MethodId = Network::LoadLE32(data + 4);
  header_.InterfaceVersion = Network::LoadLE64(data + 8);
  body_.Set(data + kHeaderSizeV2, size - kHeaderSizeV2);
  whole_.Set(data, size);
  version_ = 2;
  borrowed_ = true;
  return Common::Error();
}

Common::Error RequestMessageImpl::Read(const Connectivity::Packet& packet, uint8_t connectivityVersion) {
  if (connectivityVersion != 1 && connectivityVersion != 2) return UnsupportedVersion(VELRUN_TAG(2));
  const uint32_t size = packet.GetSize();
  const uint32_t head = connectivityVersion == 2 ? kHeaderSizeV2 : kHeaderSizeV1;
  if (size < head || packet.GetData() == nullptr) {
    return Common::Error::CreateWithText(VELRUN_TAG(3), kErrorShortRequest,
                                         Common::MessageCatalogue::Wide(Common::Msg::CommunicationShortRequest));
  }
  if (size > UINT32_MAX - kHeaderSizeV1) throw std::bad_alloc();
  // The packet may lie in this message's own buffer, which is about to be replaced.
  std::vector<uint8_t> copy;
  const uint8_t* data = packet.GetData();
  if (Overlaps(data, size)) {
    copy.assign(data, data + size);
    data = copy.data();
  }
  if (connectivityVersion == 2) {
    ResetUncleared(size);
    header_start_ = Append(data, size);
    header_.ComponentId = Network::LoadLE32(header_start_);
    header_.MethodId = Network::LoadLE32(header_start_ + 4);
    header_.InterfaceVersion = Network::LoadLE64(header_start_ + 8);
    body_.Set(header_start_ + kHeaderSizeV2, size - kHeaderSizeV2);
    whole_.Set(header_start_, size);
  } else {
    ResetUncleared(size + kHeaderSizeV1);
    const uint8_t spare[kHeaderSizeV1] = {};
    header_start_ = Append(spare, kHeaderSizeV1);
    uint8_t* at = Append(data, size);
    header_.ComponentId = Network::LoadLE32(at);
    header_.MethodId = Network::LoadLE32(at + 4);
    header_.InterfaceVersion = 1;
    body_.Set(at + kHeaderSizeV1, size - kHeaderSizeV1);
    whole_.Set(at, size);
  }
  version_ = connectivityVersion;
  borrowed_ = false;
  // The packet may have been the taken-over text: only now is it no longer needed.
  std::string().swap(text_);
  return Common::Error();
}

}  // namespace Communication
