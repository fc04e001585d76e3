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

}  // namespace
}  // namespace PyBind
