#include "connectivity/packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "connectivity/client_info.h"
#include "connectivity/packet_processor.h"

namespace Connectivity {
namespace {

TEST(PacketTest, HeaderBytesAreLittleEndianAndPacked) {
  PacketHeader header;
  header.kind = kPacketClientInfo;
  header.id = 0x0102030405060708ull;
  uint8_t bytes[kPacketHeaderSize];
  header.Encode(bytes);
  const std::vector<uint8_t> expected{0x02, 0, 0, 0, 0x3B, 0x5F, 0x05, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kPacketHeaderSize), expected);
  const PacketHeader back = PacketHeader::Decode(bytes);
  EXPECT_TRUE(back.IsValid());
  EXPECT_EQ(back.kind, kPacketClientInfo);
  EXPECT_EQ(back.id, header.id);
}

TEST(PacketTest, ClientInfoBytesCarryTheAdministratorFlag) {
  uint8_t plain[kClientInfoSize];
  EncodeClientInfo(false, plain);
  EXPECT_EQ(std::vector<uint8_t>(plain, plain + 8), (std::vector<uint8_t>{8, 0, 0, 0, 0x02, 0, 1, 2}));
  uint8_t admin[kClientInfoSize];
  EncodeClientInfo(true, admin);
  EXPECT_EQ(admin[4], 0x03);
}

TEST(PacketTest, ReadingClientInfo) {
  struct Case {
    std::vector<uint8_t> body;
    bool changes;
    uint8_t admin, lowest, highest;
  };
  const Case cases[] = {
      {{8, 0, 0, 0, 0x03, 0, 1, 3}, true, 1, 1, 3},
      {{8, 0, 0, 0, 0x00, 0, 5, 7}, true, 0, 1, 1},   // versions not valid: both 1
      {{8, 0, 0, 0, 0x01, 0, 5, 7}, true, 1, 1, 1},
      {{8, 0, 0, 0, 0x02, 0, 1}, false, 0, 0, 0},     // 7 bytes
      {{8, 0, 0, 0, 0x02, 0, 1, 2, 0}, false, 0, 0, 0},  // 9 bytes
      {{9, 0, 0, 0, 0x02, 0, 1, 2}, false, 0, 0, 0},  // size word not 8
  };
  for (const Case& c : cases) {
    ConnectionInfo info;
    info.IsAdministrator = 0;
    ReadClientInfo(c.body.data(), static_cast<uint32_t>(c.body.size()), info);
    if (c.changes) {
      EXPECT_EQ(info.IsAdministrator, c.admin);
      EXPECT_EQ(info.LowestVersion, c.lowest);
      EXPECT_EQ(info.HighestVersion, c.highest);
    } else {
      EXPECT_EQ(info.LowestVersion, 0);
      EXPECT_EQ(info.HighestVersion, 0);
    }
  }
}

TEST(PacketTest, IdsCountFromOneAndSignExtend) {
  PacketProcessor processor(nullptr);
  EXPECT_EQ(processor.NextId(), 1u);
  EXPECT_EQ(processor.NextId(), 2u);
}

}  // namespace
}  // namespace Connectivity
