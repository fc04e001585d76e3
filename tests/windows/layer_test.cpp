// The layer object: the variant chosen by version, and the slots that have no Linux meaning.
#include "windows/layer.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/system_messages.h"
#include "windows/last_error.h"
#include "windows/version.h"

namespace {

using namespace Windows;

TEST(LayerTest, VariantChosenByVersion) {
  ASSERT_NE(CurrentLayer, nullptr);
  EXPECT_EQ(dynamic_cast<Layer9x*>(CurrentLayer), nullptr);
  {
    const VersionOverride nine_x(k9xVersion);
    std::unique_ptr<LayerNT> layer(CreateLayer());
    EXPECT_NE(dynamic_cast<Layer9x*>(layer.get()), nullptr);
  }
  std::unique_ptr<LayerNT> layer(CreateLayer());
  EXPECT_EQ(dynamic_cast<Layer9x*>(layer.get()), nullptr);
}

TEST(LayerTest, SlotsWithoutLinuxMeaningAnswerCallNotImplemented) {
  constexpr uint32_t kNotImplemented = Common::Win32::kCallNotImplemented;
  LayerNT& layer = *CurrentLayer;
  SetLastError(0);
  EXPECT_EQ(layer.CreateFileW(u"/tmp/x", 0, 0, nullptr, 0, 0, nullptr), InvalidHandleValue());
  EXPECT_EQ(GetLastError(), kNotImplemented);
  SetLastError(0);
  EXPECT_EQ(layer.GetFileAttributesW(u"/"), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), kNotImplemented);
  SetLastError(0);
  EXPECT_EQ(layer.RegisterClassExW(nullptr), 0);
  EXPECT_EQ(GetLastError(), kNotImplemented);
  SetLastError(0);
  layer.GetNativeSystemInfo(nullptr);
  EXPECT_EQ(GetLastError(), kNotImplemented);
  SetLastError(0);
  Layer9x nine_x;
  EXPECT_EQ(nine_x.Shell_NotifyIconA(0, nullptr), kFalse);
  EXPECT_EQ(nine_x.CredWriteW(nullptr, 0), kFalse);
  EXPECT_EQ(GetLastError(), kNotImplemented);
  // No WOW64 here: the redirection slots answer FALSE without doing anything.
  void* old_value = nullptr;
  EXPECT_EQ(layer.Wow64DisableWow64FsRedirection(&old_value), kFalse);
  EXPECT_EQ(layer.Wow64RevertWow64FsRedirection(old_value), kFalse);
}

}  // namespace
