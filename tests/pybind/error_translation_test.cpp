#include "pybind/runtime/error_translation.h"

#include <gtest/gtest.h>

#include <string>

#include "async/errors.h"
#include "pycommon/error_codes.h"
#include "pycommon/python_errors.h"
#include "python_env.h"

namespace PyBind {
namespace {

using test::Eval;

Common::Error Record(uint32_t code, const char* text) { return Common::Error::CreateWithAnsiText(7, code, text); }

// `top` over `cause`.
Common::Error Over(Common::Error top, const Common::Error& cause) {
  top.SetCause(cause);
  return top;
}

class ErrorTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureInterpreter(); }
};

// What a script sees leads with what failed: the job framework's wrappers on top are left out,
// those below stay, and a wrapper that is the whole error stays.
TEST_F(ErrorTranslationTest, JobWrappersOnTopAreLeftOut) {
  const Common::Error closed = Record(kErrorClosedConnection, "closed");
  const Common::Error wrapped = Over(
      Record(Async::kErrorJobFailed, "ASYNC: Lazy barrier action job."),
      Over(Record(Async::kErrorOperationException, "ASYNC: Exception has occurred during operation 'Perform'."),
           Over(Record(Async::kErrorJobFailed, "ASYNC: Unidentified job."), closed)));
  EXPECT_EQ(WithoutJobDescriptions(wrapped).Record(), closed.Record());
  const Common::Error inner = Over(Record(kErrorSignature, "top"), wrapped);
  EXPECT_EQ(WithoutJobDescriptions(inner).Record(), inner.Record());
  const Common::Error alone = Record(Async::kErrorJobFailed, "ASYNC: Unidentified job.");
  EXPECT_EQ(WithoutJobDescriptions(alone).Record(), alone.Record());
  const Common::Error cancelled = Over(Record(Async::kErrorCancelled, "cancelled"), closed);
  EXPECT_EQ(WithoutJobDescriptions(cancelled).Record(), cancelled.Record());
}

TEST_F(ErrorTranslationTest, TheFaultOfAnArgumentErrorPicksItsClass) {
  const PythonCallStack stack;
  const struct {
    Common::Error error;
    ArgumentFault fault;
  } cases[] = {
      {MakeArgumentFaultError(1, u"f(): argument 'x' takes y, not 5.", stack, "ValueError"), ArgumentFault::kValue},
      {MakeArgumentFaultError(1, u"f(): argument 'x' takes y, not str.", stack, "TypeError"), ArgumentFault::kType},
      // A wrap that names no class: what its causes say, nothing when they say nothing.
      {Over(Record(kErrorSignature, "Functional call does not match its signature."), Record(kErrorParse, "p")),
       ArgumentFault::kType},
      {Over(Record(kErrorSignature, "s"), Over(Record(kErrorInvalidArgument, "Invalid argument."),
                                               Record(kErrorUnexpectedType, "u"))),
       ArgumentFault::kType},
      {Over(Record(kErrorSignature, "s"), Record(kErrorInvalidArgument, "Invalid argument.")), ArgumentFault::kValue},
      {Over(Record(kErrorSignature, "s"), MakePythonExceptionError(1, 2, u"big", "OverflowError", nullptr)),
       ArgumentFault::kValue},
      {Over(Record(kErrorSignature, "s"), MakePythonExceptionError(1, 2, u"no", "KeyError", nullptr)),
       ArgumentFault::kNone},
      {Over(Record(kErrorSignature, "s"), Record(kErrorDisposed, "disposed")), ArgumentFault::kNone},
      // The comparisons' conversion errors, as their Parts raise them.
      {Record(kErrorUnexpectedType, "u"), ArgumentFault::kType},
      {Record(kErrorGuidText, "g"), ArgumentFault::kValue},
      {Over(Record(kErrorInvalidArgument, "i"), Record(kErrorUnexpectedType, "u")), ArgumentFault::kType},
      {Record(kErrorInvalidArgument, "i"), ArgumentFault::kNone},
      {Record(kErrorClosedConnection, "closed"), ArgumentFault::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArgumentFaultOf(c.error), c.fault) << Common::ToUtf8(Common::Error::ToText(c.error));
  }

  // The translator raises the class of the fault, with the error's text and binary form.
  const ExceptionClasses classes{Eval("velrun.Exception").ptr(), Eval("velrun.ArgumentTypeError").ptr(),
                                 Eval("velrun.ArgumentValueError").ptr()};
  const struct {
    Common::Error error;
    const char* raised;
  } raised[] = {
      {cases[0].error, "ArgumentValueError"},
      {cases[1].error, "ArgumentTypeError"},
      {cases[7].error, "Exception"},
      {Over(Record(Async::kErrorJobFailed, "ASYNC: Unidentified job."), cases[1].error), "ArgumentTypeError"},
  };
  for (const auto& r : raised) {
    TranslateErrorToPython(classes, r.error);
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(reinterpret_cast<PyTypeObject*>(type)->tp_name, r.raised);  // of velrun
    EXPECT_TRUE(PyErr_GivenExceptionMatches(type, classes.exception));
    const Common::Error carried = ErrorFromPythonExceptionTriple(3, 2, type, value, traceback);
    EXPECT_EQ(carried.GetCode(), WithoutJobDescriptions(r.error).GetCode());
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
  }
}

}  // namespace
}  // namespace PyBind
