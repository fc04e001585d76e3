#include "binding/builtin_interfaces.h"

#include <gtest/gtest.h>

namespace {

using ServiceManagement::InterfaceInfo;

TEST(BuiltinInterfacesTest, ListsByComponentCode) {
  struct Case {
    uint8_t code;
    size_t count;
    uint32_t last;
  };
  for (const Case& c : {Case{35, 29, 17}, Case{33, 19, 154}, Case{34, 14, 149}, Case{43, 1, 198}, Case{46, 1, 198}}) {
    SCOPED_TRACE(static_cast<int>(c.code));
    std::vector<InterfaceInfo> list{{7, 7, 7, 7}};
    ASSERT_FALSE(Binding::FillBuiltinInterfaceList(c.code, list));
    ASSERT_EQ(list.size(), c.count);
    EXPECT_EQ(list.front().ID, 198u);
    EXPECT_EQ(list.back().ID, c.last);
    for (const InterfaceInfo& entry : list) {
      EXPECT_EQ(entry.Version, 1u);
      EXPECT_EQ(entry.MinVersion, 1u);
      EXPECT_EQ(entry.Features, 0u);
    }
  }
}

TEST(BuiltinInterfacesTest, AnUnlistedCodeFailsAndLeavesTheList) {
  std::vector<InterfaceInfo> list{{7, 2, 1, 1}};
  const Common::Error error = Binding::FillBuiltinInterfaceList(45, list);
  EXPECT_EQ(error.GetCode(), 0xAD0004u);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().ID, 7u);
}

}  // namespace
