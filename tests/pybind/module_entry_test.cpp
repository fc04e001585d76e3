#include "pybind/runtime/module_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/error.h"
#include "pybind/runtime/runtime.h"
#include "pycommon/error_codes.h"
#include "python_env.h"

namespace PyBind {
namespace {

// The message of the RuntimeError that InitModule leaves, or "" when it succeeded.
std::string InitFailure(void (*body)()) {
  static PyModuleDef definition = {PyModuleDef_HEAD_INIT, "velrun_probe", nullptr, -1, nullptr,
                                   nullptr,               nullptr,        nullptr, nullptr};
  PyObject* module = InitModule(definition, body);
  if (module != nullptr) {
    Py_DECREF(module);
    return "";
  }
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* str = PyObject_Str(value);
  const std::string text = str != nullptr ? PyUnicode_AsUTF8(str) : "";
  Py_XDECREF(str);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  return text;
}

class ModuleEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureInterpreter(); }
};

TEST_F(ModuleEntryTest, StartUpFailuresBecomeRuntimeErrors) {
  EXPECT_EQ(InitFailure([] {}), "");
  EXPECT_THAT(InitFailure([] { throw std::runtime_error("odd"); }),
              ::testing::MatchesRegex("Error 0x[1-9a-f][0-9a-f]*: unidentifiable C\\+\\+ exception"));
  EXPECT_EQ(InitFailure([] { throw Common::Error::CreateWithAnsiText(0x42, 0x01FA0008, "taken"); }),
            Common::ToUtf8(Common::Error::ToText(Common::Error::CreateWithAnsiText(0x42, 0x01FA0008, "taken"))));
}

TEST_F(ModuleEntryTest, OneRuntimePerProcess) {
  const std::string text = InitFailure(&ModuleBody);
  EXPECT_THAT(text, ::testing::StartsWith("Error 0x1fa0001: The module runtime already exists in this process."));
}

TEST_F(ModuleEntryTest, RuntimeHasItsParts) {
  RuntimeHolder runtime(1);
  EXPECT_NE(runtime.GetUnitFactory(), nullptr);
  ASSERT_NE(runtime.GetInterruptEvent(), nullptr);
  EXPECT_FALSE(runtime.GetInterruptEvent()->TimedWait(0));
  for (uint32_t id : {1u, 2u, 3u, 4u}) EXPECT_EQ(runtime.GetComponent(id)->GetId(), id);
  EXPECT_THROW(runtime.GetComponent(5), Common::Error);
}

}  // namespace
}  // namespace PyBind
