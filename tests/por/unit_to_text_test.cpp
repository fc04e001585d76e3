// The unit printer: the exact lines of each value type, traits on one line, error chains.
#include <gtest/gtest.h>

#include <limits>

#include "common/error.h"
#include "common/text.h"
#include "por/util/unit_to_text.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;

std::string Text(const View::Unit& unit) { return Common::ToUtf8(Util::UnitToText(unit)); }

TEST(UnitToText, PrintsTheDocumentedExample) {
  UnitPtr root = With(Comp({{"a", DW(5)}, {"b", Arr({Bool(true)})}}), "Is", Str(u"x"));
  EXPECT_EQ(Text(*root),
            " Root (Composite)\n"
            "   [Is (Common::String) = x]\n"
            "   a (unsigned long) = 5\n"
            "   b (Array)\n"
            "     0 (bool) = 1\n");
  EXPECT_EQ(Text(*Nil()), " Root (NIL)\n");
}

TEST(UnitToText, LinesOfEachValueType) {
  Common::Guid guid;
  ASSERT_TRUE(Common::GuidTemplate::Parse(guid, "0123ABCD-4567-89AB-CDEF-0123456789AB"));
  struct Case {
    UnitPtr unit;
    const char* line;
  };
  Case cases[] = {
      {Bool(false), "(bool) = 0"},
      {Byte(255), "(unsigned char) = 255"},
      {SByte(-128), "(signed char) = -128"},
      {Word(65535), "(unsigned short) = 65535"},
      {SWord(-2), "(short) = -2"},
      {DW(4294967295u), "(unsigned long) = 4294967295"},
      {SDW(-1), "(long) = -1"},
      {QW(std::numeric_limits<uint64_t>::max()), "(unsigned __int64) = 18446744073709551615"},
      {SQW(std::numeric_limits<int64_t>::min()), "(__int64) = -9223372036854775808"},
      {Dbl(1.0 / 3), "(double) = 0.333333"},
      {Dbl(1e20), "(double) = 1e+20"},
      {Bytes({}), "(Blob) Size = 0"},
      {Bytes({1, 2, 3}), "(Blob) Size = 3"},
      {GuidU(guid), "(Common::Guid) = 0123ABCD-4567-89AB-CDEF-0123456789AB"},
      {Str(u""), "(Common::String) = "},
      {Comp({}), "(Composite)"},
      {Arr({}), "(Array)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(*c.unit), std::string(" Root ") + c.line + "\n");
}

TEST(UnitToText, TextOutsideEightBitsSurvives) {
  UnitPtr root = Comp({{"n\xE9", Str(u"\u03A9\u20AC\U0001F600")}});
  EXPECT_EQ(Util::UnitToText(*root),
            u" Root (Composite)\n   n\u00E9 (Common::String) = \u03A9\u20AC\U0001F600\n");
}

TEST(UnitToText, TraitsStayOnOneLine) {
  // A container trait prints its members on its line and the indent again before "]"; the
  // trait's own traits nest in brackets on the same line.
  UnitPtr root = With(DW(1), "t", With(Comp({{"x", DW(2)}}), "u", Arr({Nil()})));
  EXPECT_EQ(Text(*root),
            " Root (unsigned long) = 1\n"
            "   [t (Composite)     [u (Array)       0 (NIL)     ]     x (unsigned long) = 2   ]\n");
  UnitPtr nested = Arr({With(Nil(), "s", Str(u"v"))});
  EXPECT_EQ(Text(*nested),
            " Root (Array)\n"
            "   0 (NIL)\n"
            "     [s (Common::String) = v]\n");
}

TEST(UnitToText, ErrorChainsPrintOneLinePerRecord) {
  Common::Error error = Common::Error::CreateWithAnsiText(0x1234abcd, 0xFA0001, "bad");
  Common::Error cause = Common::Error::CreateWithAnsiText(0xab, 5, "");
  cause.SetCause(Common::Error::Create(0x1, 0));  // a cause of code 0 ends the chain
  error.SetCause(cause);
  EXPECT_EQ(Text(*With(F().CreateError(error), "t", Nil())),
            " Root (Common::Error) Code = 16384001 LineTag = 1234abcd Message = bad\n"
            "   (SubError) (Common::Error) Code = 5 LineTag = ab\n"
            "   [t (NIL)]\n");
  EXPECT_EQ(Text(*F().CreateError(Common::Error())), " Root (Common::Error) Code = 0 LineTag = 0\n");
}

}  // namespace
}  // namespace Por
