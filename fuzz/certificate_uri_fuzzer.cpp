// Fuzzes the certificate URI parser and the validity-time reader: a URI's parts always lie within
// its text, and a time either reads or fails with an error.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "network/certificate.h"
#include "network/openssl_certificate.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    try {
      (void)Network::ReadValidityTime((data[0] & 2) ? 24 : 23, data + 1, size - 1);
    } catch (const Common::Error&) {
    }
    return 0;
  }
  Common::WString text((size - 1) / 2, u'\0');
  std::memcpy(&text[0], data + 1, text.size() * 2);
  try {
    std::unique_ptr<Network::Uri> uri = Network::CreateUri(text);
    const size_t parts = uri->GetScheme().size() + uri->GetAuthority().size() + uri->GetPath().size() +
                         uri->GetQuery().size() + uri->GetFragment().size();
    if (uri->GetText() != text || (parts > text.size() && uri->GetPath() != text)) __builtin_trap();
    uri->DropFragment();
    if (!uri->GetFragment().empty() || uri->GetText().size() > text.size()) __builtin_trap();
  } catch (const Common::Error&) {
  }
  return 0;
}
