// The one answer to Ctrl-C: what a call raises once the request it cancelled has ended.
#include "pybind/runtime/interruption.h"

#include <gtest/gtest.h>

#include <vector>

#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("tests/pybind/interruption_test.cpp");

std::vector<uint32_t> Codes(const Common::Error& error) {
  std::vector<uint32_t> codes;
  for (Common::Error e = error; !e.IsEmpty(); e = e.GetCause()) codes.push_back(e.GetCode());
  return codes;
}

TEST(InterruptedCallError, IsTheRequestsErrorOverTheInterruptOrTheInterruptAlone) {
  EXPECT_EQ(Codes(InterruptedCallError(VELRUN_TAG(1), Common::Error())), std::vector<uint32_t>{kErrorInterrupted});

  Common::Error cancelled = Common::Error::Create(VELRUN_TAG(2), 0xF90002);
  cancelled.SetCause(Common::Error::Create(VELRUN_TAG(3), 0x00290001));
  const Common::Error raised = InterruptedCallError(VELRUN_TAG(4), cancelled);
  EXPECT_EQ(Codes(raised), (std::vector<uint32_t>{0xF90002, 0x00290001, kErrorInterrupted}));
  EXPECT_EQ(Codes(cancelled), (std::vector<uint32_t>{0xF90002, 0x00290001}));  // shared records stay

  Common::Error holding = Common::Error::Create(VELRUN_TAG(5), 0xF90002);
  holding.SetCause(MakeInterruptedError(VELRUN_TAG(6)));
  EXPECT_EQ(Codes(InterruptedCallError(VELRUN_TAG(7), holding)), (std::vector<uint32_t>{0xF90002, kErrorInterrupted}));
}

// A job's description over the request's error (0xF90004 "ASYNC: ... job.") says nothing of the
// request: the request's own error is the top one.
TEST(InterruptedCallError, LeavesOutTheJobDescriptionsOnTop) {
  Common::Error described = Common::Error::Create(VELRUN_TAG(8), 0xF90004);
  Common::Error inner = Common::Error::Create(VELRUN_TAG(9), 0xF90004);
  Common::Error cancelled = Common::Error::Create(VELRUN_TAG(10), 0xF90002);
  cancelled.SetCause(MakeInterruptedError(VELRUN_TAG(11)));
  inner.SetCause(cancelled);
  described.SetCause(inner);
  EXPECT_EQ(Codes(InterruptedCallError(VELRUN_TAG(12), described)),
            (std::vector<uint32_t>{0xF90002, kErrorInterrupted}));
  EXPECT_EQ(Codes(InterruptedCallError(VELRUN_TAG(13), Common::Error::Create(VELRUN_TAG(14), 0xF90004))),
            (std::vector<uint32_t>{0xF90004, kErrorInterrupted}));  // nothing below it: it stays
}

}  // namespace
}  // namespace PyBind
