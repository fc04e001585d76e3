#include "async/stack.h"

#include <gtest/gtest.h>

namespace {

TEST(StackService, DisabledCapturesTheNullStack) {
  Async::Detail::StackService service;
  EXPECT_FALSE(service.IsEnabled());
  std::shared_ptr<Async::Stack> stack = service.Capture();
  EXPECT_EQ(stack->GetText(), "Stack unwinding is not supported.");
  EXPECT_EQ(stack->GetFrameText(0), "not supported");
  EXPECT_EQ(stack->GetFrameCount(), 0u);
  EXPECT_EQ(stack->GetParent(), nullptr);
  service.SetCurrentStack(stack.get());
  EXPECT_EQ(service.GetCurrentStack(), nullptr);  // nothing is current while disabled
  service.ClearCurrentStack();
}

TEST(StackService, DeliveryStacksCollapseIntoOneCount) {
  Async::Detail::StackService service;
  service.SetEnabled(true);
  std::shared_ptr<Async::Stack> origin = service.Capture();
  EXPECT_GT(origin->GetFrameCount(), 0u);
  EXPECT_EQ(origin->GetFrameText(origin->GetFrameCount()), "frame out of range");

  service.SetCurrentStack(origin.get());
  service.EnterDelivery();
  std::shared_ptr<Async::Stack> delivery = service.Capture();
  EXPECT_TRUE(delivery->IsDeliveryStack());
  EXPECT_EQ(delivery->GetParent(), origin);  // the origin is no delivery stack: kept

  service.SetCurrentStack(delivery.get());
  std::shared_ptr<Async::Stack> nested = service.Capture();
  service.LeaveDelivery();
  service.ClearCurrentStack();
  EXPECT_EQ(nested->GetParent(), origin);  // the delivery stack in between is skipped
  const std::string text = nested->GetText();
  const size_t skipped = text.find("<-- Async (1) completion delivery skipped -->\n");
  const size_t detach = text.find("<-- Async action thread detach here -->\n");
  ASSERT_NE(skipped, std::string::npos);
  ASSERT_NE(detach, std::string::npos);
  EXPECT_LT(skipped, detach);
}

std::time_t g_now = 1000;
std::time_t FakeClock() { return g_now; }

TEST(StackWalker, RefreshesModulesAtMostEveryThirtySeconds) {
  Async::Detail::StackWalker walker;
  walker.SetClock(FakeClock);
  EXPECT_TRUE(walker.RefreshModules());
  g_now += 29;
  EXPECT_FALSE(walker.RefreshModules());
  g_now += 1;
  EXPECT_FALSE(walker.RefreshModules());  // allowed again, but nothing new is loaded
  EXPECT_NE(walker.GetModuleText(reinterpret_cast<uintptr_t>(&FakeClock)), "module name not available");
}

}  // namespace
