#include "connectivity/client_info.h"

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/trace.h"
#include "connectivity/packet.h"
#include "network/wire.h"

namespace Connectivity {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("connectivity/client_info.cpp");
}  // namespace

void EncodeClientInfo(bool administrator, uint8_t out[kClientInfoSize]) {
  Network::StoreLE32(out, kClientInfoSize);
  out[4] = static_cast<uint8_t>(kClientInfoVersionsValid | (administrator ? kClientInfoAdministrator : 0));
  out[5] = 0;
  out[6] = 1;
  out[7] = kConnectivityVersion;
}

void ReadClientInfo(const uint8_t* data, uint32_t length, ConnectionInfo& info) {
  if (data == nullptr || length != kClientInfoSize || Network::LoadLE32(data) != kClientInfoSize) {
    Common::TraceError(3, Common::Error::CreateWithText(VELRUN_TAG(1), kErrorConnectivity,
                                                        Common::MessageCatalogue::Wide(
                                                            Common::Msg::ConnectivityWrongClientInfo)));
    return;
  }
  const uint8_t flags = data[4];
  info.IsAdministrator = flags & kClientInfoAdministrator;
  if (flags & kClientInfoVersionsValid) {
    info.LowestVersion = data[6];
    info.HighestVersion = data[7];
  } else {
    info.LowestVersion = 1;
    info.HighestVersion = 1;
  }
}

}  // namespace Connectivity
