// Connectivity::ClientInfo, the first packet each side sends on a connection (its administrator
// flag and the message-format versions it accepts), and Connectivity::ConnectionInfo, what a
// connection knows of its link.
//
// ClientInfo body, 8 bytes little-endian: u32 size (8), flags (bit 0 administrator, bit 1 the
// versions are valid), a reserved byte, lowest version, highest version.
#ifndef VELRUN_CONNECTIVITY_CLIENT_INFO_H_
#define VELRUN_CONNECTIVITY_CLIENT_INFO_H_

#include <cstdint>
#include <memory>

#include "common/types.h"

namespace Connectivity {

constexpr uint32_t kClientInfoSize = 8;
constexpr uint8_t kClientInfoAdministrator = 0x01;
constexpr uint8_t kClientInfoVersionsValid = 0x02;

// Copied by value. Before the peer's ClientInfo arrived, IsAdministrator is the local caller's
// membership of the administrators; afterwards the three bytes are the peer's.
struct ConnectionInfo {
  std::shared_ptr<void> owner;  // carried along, never filled here
  Common::WString name;         // carried along, never filled here
  uint32_t number = 1;
  uint8_t reserved = 0;
  uint8_t IsAdministrator = 0;
  uint8_t LowestVersion = 0;
  uint8_t HighestVersion = 0;
};

// The 8 bytes this program sends: versions 1 to 2, the administrator bit when `administrator`.
void EncodeClientInfo(bool administrator, uint8_t out[kClientInfoSize]);

// Updates `info` from a received ClientInfo body. A body of another length or size word changes
// nothing and traces "Wrong ClientInfo version!"; flags without bit 1 give both versions 1.
void ReadClientInfo(const uint8_t* data, uint32_t length, ConnectionInfo& info);

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_CLIENT_INFO_H_
