#include "pybind/runtime/conversions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/python/tuple.hpp>
#include <cmath>

#include "pybind/runtime/error_api.h"
#include "pycommon/error_codes.h"
#include "python_env.h"

// The interpreter keeps what it allocated while it runs, and Boost.Python's cache of demangled
// type names (filled by __cxa_demangle in libstdc++) is dropped by a static destructor before the
// leak check; the objects the module body leaves in its scopes live as long as the never-finalized
// test interpreter: none of it is a leak of the bindings. The first line is tests/test_main.cpp's.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:krb5int_open_plugin\nleak:libpython3\nleak:libboost_python\nleak:libstdc++\nleak:PyBind::ModuleBody\n";
}

namespace PyBind {
namespace {

using test::Eval;
using test::TextOf;

class ConversionsTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureInterpreter(); }

  // The error a conversion throws; the test fails when it throws none.
  template <class F>
  Common::Error ErrorOf(F f) {
    try {
      f();
    } catch (const Common::Error& e) {
      EXPECT_FALSE(PyErr_Occurred());
      return e;
    }
    ADD_FAILURE() << "no error";
    return Common::Error();
  }
};

TEST_F(ConversionsTest, TypeTests) {
  EXPECT_TRUE(IsInt(Eval("True").ptr()));
  EXPECT_TRUE(IsInt(Eval("2**70").ptr()));
  EXPECT_FALSE(IsInt(Eval("1.0").ptr()));
  EXPECT_TRUE(IsFloat(Eval("1.5").ptr()));
  EXPECT_FALSE(IsFloat(Eval("type('F', (float,), {})(1.5)").ptr()));
  EXPECT_TRUE(IsDict(Eval("{}").ptr()));
  EXPECT_FALSE(IsDict(Eval("type('D', (dict,), {})()").ptr()));
  EXPECT_FALSE(IsTuple(Eval("type('T', (tuple,), {})()").ptr()));
  EXPECT_TRUE(IsList(Eval("[]").ptr()));
  EXPECT_TRUE(IsText(Eval("b''").ptr()));
  EXPECT_TRUE(IsText(Eval("type('S', (str,), {})('x')").ptr()));
  EXPECT_FALSE(IsText(Eval("bytearray()").ptr()));
}

TEST_F(ConversionsTest, TextFromPython) {
  EXPECT_EQ(ToUtf8String(1, Eval("'caf\\xe9'")), "caf\xc3\xa9");
  EXPECT_EQ(ToUtf8String(1, Eval("b'caf\\xc3\\xa9'")), "caf\xc3\xa9");
  EXPECT_EQ(ToUtf8String(1, Eval("bytearray(b'ab')")), "ab");
  EXPECT_EQ(ToWString(1, Eval("'\\U0001F600'")), u"\U0001F600");
  EXPECT_EQ(ToAsciiString(1, Eval("b'\\xe9'")), "\xe9");  // bytes pass byte for byte

  for (const char* bad : {"b'\\xff'", "42", "'a\\0b'", "b'a\\0b'"}) {
    const Common::Error e = ErrorOf([&] { ToUtf8String(0x77, Eval(bad)); });
    EXPECT_EQ(e.GetCode(), kErrorPython) << bad;
    EXPECT_EQ(e.GetLineTag(), 0x77u) << bad;
    EXPECT_EQ(e.GetNumberField("pyerr"), 2u) << bad;
  }
  const Common::Error ascii = ErrorOf([] { ToAsciiString(1, Eval("'\\xe9'")); });
  EXPECT_EQ(ascii.GetCode(), kErrorPython);
  EXPECT_THAT(TextOf(ascii), ::testing::HasSubstr("'ascii' codec can't encode"));
}

TEST_F(ConversionsTest, WideTextToPythonKeepsByteOrderMarks) {
  EXPECT_TRUE(FromWString(u"\uFEFFab") == Eval("'\\ufeffab'"));
  EXPECT_TRUE(FromWString(u"\uFFFEab") == Eval("'\\ufffeab'"));
  EXPECT_TRUE(FromWString(u"x\U0001F600") == Eval("'x\\U0001F600'"));
  const Common::WString lone(1, u'\xD800');
  EXPECT_THROW(FromWString(lone), boost::python::error_already_set);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_UnicodeDecodeError));
  PyErr_Clear();
}

TEST_F(ConversionsTest, Numbers) {
  EXPECT_EQ(ExtractOrThrow<unsigned char>(1, Eval("255")), 255);
  EXPECT_EQ(ExtractOrThrow<unsigned long long>(1, Eval("2**64-1")), ~0ull);
  EXPECT_EQ(ExtractOrThrow<long long>(1, Eval("-2**63")), INT64_MIN);
  EXPECT_TRUE(ExtractOrThrow<bool>(1, Eval("1")));
  for (const char* bad : {"256", "-1", "'1'", "1.5"})
    EXPECT_EQ(ErrorOf([&] { ExtractOrThrow<unsigned char>(5, Eval(bad)); }).GetCode(), kErrorPython) << bad;
  EXPECT_EQ(ErrorOf([] { ExtractOrThrow<unsigned long long>(5, Eval("-1")); }).GetCode(), kErrorPython);
  // A value no converter takes is an unexpected type, named by its Python type.
  const Common::Error not_bool = ErrorOf([] { ExtractOrThrow<bool>(5, Eval("'x'")); });
  EXPECT_EQ(not_bool.GetCode(), kErrorUnexpectedType);
  EXPECT_EQ(TextOf(not_bool), "Object of unexpected type 'str' is given.");

  EXPECT_TRUE(FromUInt64(~0ull) == Eval("2**64-1"));
  EXPECT_TRUE(FromInt8(-1) == Eval("-1"));
  EXPECT_TRUE(FromUInt8(255) == Eval("255"));
}

TEST_F(ConversionsTest, SecondsToMilliseconds) {
  EXPECT_EQ(SecondsToMilliseconds(1, Eval("1.5")), 1500u);
  EXPECT_EQ(SecondsToMilliseconds(1, Eval("0.0009")), 0u);
  EXPECT_EQ(SecondsToMilliseconds(1, Eval("4294967")), 4294967000u);
  for (const char* bad : {"-0.0005", "5e6", "float('nan')", "float('inf')"}) {
    const Common::Error e = ErrorOf([&] { SecondsToMilliseconds(9, Eval(bad)); });
    EXPECT_EQ(e.GetCode(), kErrorInvalidArgument) << bad;
    EXPECT_EQ(TextOf(e), "Invalid argument.") << bad;
    EXPECT_EQ(e.GetLineTag(), 9u) << bad;
  }
  EXPECT_EQ(ErrorOf([] { SecondsToMilliseconds(9, Eval("'1'")); }).GetCode(), kErrorUnexpectedType);
}

TEST_F(ConversionsTest, LengthChecks) {
  const boost::python::object three = Eval("(1, 2, 3)");
  EXPECT_EQ(CheckLengthRange(1, three, 1, 3), 3u);
  const struct {
    std::function<void()> check;
    const char* text;
  } cases[] = {
      {[&] { CheckLengthRange(1, three, 1, 2); },
       "Incorrect object length: Expected length range is '1-2' but actual length is '3'."},
      {[&] { CheckLengthEqual(1, three, 2); }, "Incorrect object length: Expected length is '2' but actual length is '3'."},
      {[&] { CheckLengthAtLeast(1, three, 4); },
       "Incorrect object length: Expected length should be equal to or greater than '4' but actual length is '3'."},
      {[&] { CheckLengthAtMost(1, three, 2); },
       "Incorrect object length: Expected length should be equal to or less than '2' but actual length is '3'."},
  };
  for (const auto& c : cases) {
    const Common::Error e = ErrorOf(c.check);
    EXPECT_EQ(e.GetCode(), kErrorLength);
    EXPECT_EQ(TextOf(e), c.text);
  }
  EXPECT_EQ(ErrorOf([] { Length(1, Eval("5")); }).GetCode(), kErrorPython);
}

TEST_F(ConversionsTest, Dictionaries) {
  const auto map = DictToAsciiMap(1, Eval("{'b': 2, b'a': 1}"));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->first, "a");
  EXPECT_TRUE(map.at("b") == Eval("2"));
  const auto wide = DictToWStringMap(1, Eval("{'\\xe9': None}"));
  EXPECT_EQ(wide.begin()->first, u"\u00e9");
  EXPECT_EQ(ErrorOf([] { DictToAsciiMap(3, Eval("{'\\xe9': 1}")); }).GetLineTag(), 3u);
  EXPECT_EQ(ErrorOf([] { DictToAsciiMap(3, Eval("{1: 1}")); }).GetCode(), kErrorPython);
}

TEST_F(ConversionsTest, CallableAttributes) {
  EXPECT_TRUE(HasCallableAttr(1, Eval("'x'"), "upper"));
  EXPECT_FALSE(HasCallableAttr(1, Eval("1j"), "real"));
  EXPECT_FALSE(HasCallableAttr(1, Eval("'x'"), "missing"));
  EXPECT_EQ(ErrorOf([] {
              HasCallableAttr(4, Eval("type('P', (), {'p': property(lambda self: 1 / 0)})()"), "p");
            }).GetCode(),
            kErrorPython);
}

TEST_F(ConversionsTest, TypeErrorsAndRegisteredClasses) {
  const Common::Error e = MakeUnexpectedTypeError(8, Eval("1.5"));
  EXPECT_EQ(e.GetCode(), kErrorUnexpectedType);
  EXPECT_EQ(TextOf(e), "Object of unexpected type 'float' is given.");

  EXPECT_TRUE(IsErrorObject(1, Eval("velrun.common.SUCCESS")));
  EXPECT_FALSE(IsErrorObject(1, Eval("1")));
  struct NotRegistered {};
  const Common::Error missing = ErrorOf([] { GetRegisteredClass<NotRegistered>(6); });
  EXPECT_EQ(missing.GetCode(), kErrorNoTypeInfo);
  EXPECT_THAT(TextOf(missing), ::testing::MatchesRegex("Cannot fetch runtime type info for '.*NotRegistered'\\."));
}

TEST_F(ConversionsTest, BytesAndBlobs) {
  EXPECT_EQ(BytesToBlob(1, Eval("b'\\x00\\x01'")), (std::vector<uint8_t>{0, 1}));
  EXPECT_TRUE(FromBytes(nullptr, 0) == Eval("b''"));
  EXPECT_EQ(ErrorOf([] { BytesToBlob(1, Eval("bytearray(b'a')")); }).GetCode(), kErrorPython);
}

}  // namespace
}  // namespace PyBind
