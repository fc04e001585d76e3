// Fuzzes the certificate readers: the first byte picks DER, PEM, PKCS #12 or a key blob; every
// certificate read answers its names, times, thumbprint, extensions and both serializations, and
// errors come back as errors.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "network/certificate.h"
#include "network/certificate_lookup.h"
#include "network/openssl_certificate.h"

namespace {

void Exercise(Network::CertificateObject& certificate) {
  (void)certificate.GetName();
  (void)certificate.GetSubject();
  (void)certificate.GetIssuer();
  (void)certificate.IsSelfSigned();
  Network::Bytes bytes;
  certificate.GetThumbprint(bytes);
  if (bytes.size() != 20) __builtin_trap();
  Network::ExtensionPairs pairs;
  certificate.GetExtensions(pairs);
  try {
    int64_t before, after;
    certificate.GetValidity(before, after);
  } catch (const Common::Error&) {
  }
  try {
    certificate.Serialize(bytes, Network::kSerializeDer);
    certificate.Serialize(bytes, Network::kSerializePem);
  } catch (const Common::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Network::Bytes bytes(data + 1, data + size);
  static const std::unique_ptr<Network::Uri> uri = Network::CreateUri(u"file:///fuzz/input");
  try {
    switch (data[0] % 4) {
      case 0: {
        std::unique_ptr<Network::CertificateObject> certificate = Network::CreateWindowsCertificate(bytes);
        Exercise(*certificate);
        break;
      }
      case 1: {
        std::vector<std::unique_ptr<Network::CertificateObject>> list;
        Network::ReadPemCertificates(bytes, *uri, list);
        for (auto& certificate : list) Exercise(*certificate);
        break;
      }
      case 2: {
        std::unique_ptr<Network::CertIterator<Network::CertificateObject>> list;
        if (!Network::ReadPfx(bytes, *uri, nullptr, list)) {
          for (; list->IsValid(); list->Next()) Exercise(*list->Get());
        }
        break;
      }
      default: {
        std::unique_ptr<Network::KeyData> key = Network::KeyDataFromBlob(bytes);
        Common::Error error;
        Network::ReadKeyData(*key, (data[0] & 4) != 0, error);
        break;
      }
    }
  } catch (const Common::Error&) {
  }
  return 0;
}
