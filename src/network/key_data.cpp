#include <openssl/evp.h>

#include <memory>

#include "common/error.h"
#include "common/line_tag.h"
#include "network/certificate.h"

namespace Network {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/key_data.cpp");
constexpr size_t kTypeSize = 4;

class KeyDataImpl : public KeyData {
 public:
  explicit KeyDataImpl(Bytes blob) : blob_(std::move(blob)) {}

  bool GetKey(Bytes& out) const override {
    if (blob_.size() <= kTypeSize) return false;
    out.assign(blob_.begin() + kTypeSize, blob_.end());
    return true;
  }
  uint32_t GetType() const override {
    if (blob_.size() < kTypeSize) return 0;
    return blob_[0] | (blob_[1] << 8) | (blob_[2] << 16) | (static_cast<uint32_t>(blob_[3]) << 24);
  }
  void GetBlob(Bytes& out) const override { out = blob_; }

 private:
  Bytes blob_;
};

}  // namespace

std::unique_ptr<KeyData> CreateKeyData(const Bytes& key, uint32_t type) {
  if (key.empty()) return nullptr;
  Bytes blob = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type >> 16),
                static_cast<uint8_t>(type >> 24)};
  blob.insert(blob.end(), key.begin(), key.end());
  return std::make_unique<KeyDataImpl>(std::move(blob));
}

std::unique_ptr<KeyData> KeyDataFromBlob(const Bytes& blob) { return std::make_unique<KeyDataImpl>(blob); }

int KeyTypeToPkeyId(uint32_t type) {
  switch (type) {
    case kKeyRsa:
    case kKeyRsaPrivate:
      return EVP_PKEY_RSA;
    case kKeyDsa:
    case kKeyDsaOther:
      return EVP_PKEY_DSA;
    case kKeyDh:
      return EVP_PKEY_DH;
    case kKeyEc:
      return EVP_PKEY_EC;
    default:
      throw Common::Error::Create(VELRUN_TAG(1), kErrorCertKeyType);
  }
}

uint32_t PkeyIdToKeyType(int id) {
  switch (id) {
    case EVP_PKEY_RSA:
      return kKeyRsa;
    case EVP_PKEY_DSA:
      return kKeyDsa;
    case EVP_PKEY_DH:
      return kKeyDh;
    case EVP_PKEY_EC:
      return kKeyEc;
    default:
      throw Common::Error::Create(VELRUN_TAG(2), kErrorCertKeyType);
  }
}

}  // namespace Network
