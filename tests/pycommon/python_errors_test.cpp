#include "pycommon/python_errors.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

TEST(PythonCallStack, RendersInnermostFirstWithSeparatorBetween) {
  PythonCallStack stack;
  EXPECT_EQ(stack.ToText(kStackSeparator), u"");
  stack.Append(u"inner.py", 3);
  stack.Append(u"", 20);
  stack.Prepend(u"deepest.py", 1);
  EXPECT_EQ(stack.ToText(kStackSeparator), u"deepest.py(1)\n       inner.py(3)\n       ?(20)");
}

TEST(PythonErrors, BuildersCarryTheirFields) {
  const Common::Error level = MakeErrorWithTraceLevel(5, "no typeinfo");
  EXPECT_EQ(level.GetCode(), kErrorInternal);
  EXPECT_EQ(level.GetLineTag(), 5u);
  EXPECT_EQ(level.GetNumberField("TraceLevel"), 1u);
  EXPECT_EQ(level.GetFieldNames(), "TraceLevel,$module");

  const Common::Error cpp = MakeCppExceptionError(6, kPyErrCall, "bad_cast");
  EXPECT_EQ(cpp.GetCode(), kErrorPython);
  EXPECT_EQ(cpp.GetText(), u"bad_cast");
  EXPECT_EQ(cpp.GetFieldNames(), "pyerr,$module");

  PythonCallStack stack;
  stack.Append(u"a.py", 1);
  const Common::Error with_stack = MakePythonStackError(7, -1, 0x01FA0405, u"boom", stack);
  EXPECT_EQ(with_stack.GetNumberField("pyerr"), ~uint64_t{0});  // sign-extended
  EXPECT_EQ(Common::WString(with_stack.GetWideField("stack")), u"a.py(1)");
}

TEST(PythonErrors, ExitCodes) {
  const PythonCallStack none;
  const Common::Error script5 = MakePythonStackError(1, 2, 0x01FA0000 | (1024 + 5), u"", none);
  const Common::Error script_max = MakePythonStackError(1, 2, 0x01FA0000 | (1024 + 64511), u"", none);
  const Common::Error logic = MakePythonStackError(1, 3, kErrorLogic, u"", none);
  const Common::Error interrupt = Common::Error::Create(1, kErrorInterrupted);
  Common::Error script_over_interrupt = script5;
  script_over_interrupt.SetCause(Common::Error::Create(2, 0x00F90001).SetCause(interrupt));
  const Common::Error other_module = Common::Error::Create(1, 0x00FA0405);

  EXPECT_EQ(ErrorToExitCode(Common::Error()), 0);
  EXPECT_EQ(ErrorToExitCode(script5), 5);
  EXPECT_EQ(ErrorToExitCode(script_max), 64511);
  EXPECT_EQ(ErrorToExitCode(logic), 125);
  EXPECT_EQ(ErrorToExitCode(interrupt), 124);
  EXPECT_EQ(ErrorToExitCode(script_over_interrupt), 124);
  EXPECT_EQ(ErrorToExitCode(other_module), 125);
}

}  // namespace
}  // namespace PyBind
