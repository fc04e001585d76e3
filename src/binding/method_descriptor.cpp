#include "binding/method_descriptor.h"

#include "common/error.h"
#include "common/message_catalogue.h"

namespace Binding {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("binding/method_descriptor.cpp");
}  // namespace

void MethodDescriptor::NegotiateVersion(uint64_t peer) {
  if (peer == Version) return;
  if (peer < SinceVersion || peer > ClientVersion) {
    throw Common::Error::CreateWithText(VELRUN_TAG(1), kErrorVersionNotSupported,
                                        Common::MessageCatalogue::Wide(Common::Msg::BindingVersionNotSupported));
  }
  Version = peer;
}

}  // namespace Binding
