#include "serialization/obscurer.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base64.h"
#include "common/message_catalogue.h"
#include "common/trace.h"

namespace Serialization {
namespace {

// The project's built-in key, used unless the setting names another (docs/credentials.md).
constexpr char kDefaultKey[] = "q7Vr2LmX9pK4tZ8w";
constexpr size_t kKeyLength = 16;
// Put in front of every plaintext text; its 11 units are dropped again by Reveal unchecked.
constexpr char16_t kMarker[] = u"velrun:obs1";
constexpr size_t kMarkerUnits = 11;
static_assert(sizeof kMarker / sizeof kMarker[0] == kMarkerUnits + 1, "the marker has 11 units");

// The cipher, fetched once from a library context of its own that holds the "legacy" provider
// (Blowfish lives there), so the process's default context is left as it is.
class Cipher {
 public:
  Cipher() {
    const char* setting = std::getenv(kObscurerKeySetting);
    bool valid = setting != nullptr && std::strlen(setting) == kKeyLength;
    for (size_t i = 0; valid && i < kKeyLength; ++i) valid = setting[i] > 0x20 && setting[i] < 0x7F;
    if (setting != nullptr && !valid)
      Common::TraceMessage(3, 0x9C, 0, Common::MessageCatalogue::Wide(Common::Msg::ObscurerKeySettingIgnored));
    std::memcpy(key_, valid ? setting : kDefaultKey, kKeyLength);
    key_[kKeyLength] = 0;  // the key setup takes the terminating NUL too: 17 bytes
    // The initialisation vector is built here rather than kept as one literal.
    for (int i = 0; i < 8; ++i) iv_[i] = static_cast<unsigned char>(0x5A ^ (i * 0x3D + 0x11));

    context_ = OSSL_LIB_CTX_new();
    if (context_ != nullptr) legacy_ = OSSL_PROVIDER_load(context_, "legacy");
    if (legacy_ != nullptr) cipher_ = EVP_CIPHER_fetch(context_, "BF-CFB", nullptr);
    if (cipher_ == nullptr)
      Common::TraceMessage(4, 0x9C, 0, Common::MessageCatalogue::Wide(Common::Msg::ObscurerCipherUnavailable));
  }
  ~Cipher() {
    EVP_CIPHER_free(cipher_);
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    OSSL_LIB_CTX_free(context_);
  }

  // Enciphers or deciphers `in` (same length); false when the cipher cannot be had.
  bool Apply(const uint8_t* in, size_t size, bool encrypt, std::vector<uint8_t>* out) const {
    out->clear();
    if (cipher_ == nullptr || size > static_cast<size_t>(INT32_MAX)) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    out->resize(size);
    int written = 0, tail = 0;
    const bool ok = EVP_CipherInit_ex2(ctx, cipher_, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(kKeyLength + 1)) == 1 &&
                    EVP_CipherInit_ex2(ctx, nullptr, key_, iv_, encrypt ? 1 : 0, nullptr) == 1 &&
                    (size == 0 || EVP_CipherUpdate(ctx, out->data(), &written, in, static_cast<int>(size)) == 1) &&
                    EVP_CipherFinal_ex(ctx, out->data() + written, &tail) == 1 &&
                    static_cast<size_t>(written + tail) == size;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
      OPENSSL_cleanse(out->data(), out->size());
      out->clear();
    }
    return ok;
  }

 private:
  unsigned char key_[kKeyLength + 1];
  unsigned char iv_[8];
  OSSL_LIB_CTX* context_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  EVP_CIPHER* cipher_ = nullptr;
};

const Cipher& TheCipher() {
  static const Cipher cipher;
  return cipher;
}

thread_local Obscurer* t_obscurer = nullptr;

}  // namespace

std::unique_ptr<Obscurer> BlowfishObscurer::Create() { return std::make_unique<BlowfishObscurer>(); }

Common::WString BlowfishObscurer::Obscure(const Common::WString& text) {
  std::vector<uint8_t> plain;
  plain.reserve(2 * (kMarkerUnits + text.size()));
  auto put = [&plain](char16_t unit) {
    plain.push_back(static_cast<uint8_t>(unit));
    plain.push_back(static_cast<uint8_t>(unit >> 8));
  };
  for (size_t i = 0; i < kMarkerUnits; ++i) put(kMarker[i]);
  for (char16_t unit : text) put(unit);
  std::vector<uint8_t> cipher;
  const bool ok = TheCipher().Apply(plain.data(), plain.size(), true, &cipher);
  OPENSSL_cleanse(plain.data(), plain.size());
  // Without the cipher nothing is given out: never the clear text.
  if (!ok) return Common::WString();
  return Common::WidenBytes(Common::Base64EncodeText(cipher));
}

Common::WString BlowfishObscurer::Reveal(const Common::WString& text) {
  std::string narrow(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) narrow[i] = static_cast<char>(text[i] & 0xFF);
  const std::vector<uint8_t> cipher = Common::Base64DecodeText(narrow);
  if (cipher.empty()) return Common::WString();
  std::vector<uint8_t> plain;
  if (!TheCipher().Apply(cipher.data(), cipher.size(), false, &plain) || plain.size() % 2 != 0) return Common::WString();
  const size_t units = plain.size() / 2;
  Common::WString result;
  if (units > kMarkerUnits) {
    result.resize(units - kMarkerUnits);
    for (size_t i = kMarkerUnits; i < units; ++i)
      result[i - kMarkerUnits] = static_cast<char16_t>(plain[2 * i] | (plain[2 * i + 1] << 8));
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return result;
}

bool Obscurer::TryReveal(const Common::WString& text, Common::WString& out) {
  Common::WString revealed = Reveal(text);
  if (revealed.empty() && !text.empty()) return false;
  out = std::move(revealed);
  return true;
}

bool BlowfishObscurer::TryReveal(const Common::WString& text, Common::WString& out) {
  std::string narrow(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] > 0x7F) return false;
    narrow[i] = static_cast<char>(text[i]);
  }
  const std::vector<uint8_t> cipher = Common::Base64DecodeText(narrow);
  if (cipher.empty()) return false;
  std::vector<uint8_t> plain;
  if (!TheCipher().Apply(cipher.data(), cipher.size(), false, &plain)) return false;
  const size_t units = plain.size() / 2;
  bool marked = plain.size() % 2 == 0 && units >= kMarkerUnits;
  for (size_t i = 0; marked && i < kMarkerUnits; ++i)
    marked = static_cast<char16_t>(plain[2 * i] | (plain[2 * i + 1] << 8)) == kMarker[i];
  if (marked) {
    Common::WString result(units - kMarkerUnits, u'\0');
    for (size_t i = kMarkerUnits; i < units; ++i)
      result[i - kMarkerUnits] = static_cast<char16_t>(plain[2 * i] | (plain[2 * i + 1] << 8));
    out = std::move(result);
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return marked;
}

std::vector<uint8_t> BlowfishObscurer::ObscureBytes(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  if (!bytes.empty()) TheCipher().Apply(bytes.data(), bytes.size(), true, &out);
  return out;
}

std::vector<uint8_t> BlowfishObscurer::RevealBytes(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  if (!bytes.empty()) TheCipher().Apply(bytes.data(), bytes.size(), false, &out);
  return out;
}

Obscurer& CurrentObscurer() {
  static BlowfishObscurer default_obscurer;
  return t_obscurer != nullptr ? *t_obscurer : default_obscurer;
}

Obscurer* SetThreadObscurer(Obscurer* obscurer) {
  Obscurer* previous = t_obscurer;
  t_obscurer = obscurer;
  return previous;
}

Common::WString ObscureWithCurrent(const Common::WString& text) { return CurrentObscurer().Obscure(text); }
Common::WString RevealWithCurrent(const Common::WString& text) { return CurrentObscurer().Reveal(text); }
bool TryRevealWithCurrent(const Common::WString& text, Common::WString& out) {
  return CurrentObscurer().TryReveal(text, out);
}

}  // namespace Serialization
