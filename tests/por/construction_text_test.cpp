// The unit construction text: the writer's layout, the interpreter's statements and errors, and
// reading back what the writer writes.
#include <gtest/gtest.h>

#include <sstream>

#include "common/error.h"
#include "common/text.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/util/builder_cursor.h"
#include "por/util/construction_text.h"
#include "por/util/unit_accumulator.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_to_text.h"
#include "random_units.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;

class BytesReader final : public Utils::DataReader {
 public:
  explicit BytesReader(std::vector<char> bytes) : bytes_(std::move(bytes)) {}
  void Read(std::vector<char>& bytes) override { bytes = bytes_; }

 private:
  std::vector<char> bytes_;
};

class BytesWriter final : public Utils::DataWriter {
 public:
  void Write(const std::vector<char>& bytes) override { out.insert(out.end(), bytes.begin(), bytes.end()); }
  std::vector<char> out;
};

// Reads one byte per character, as store configurations hand their text over.
UnitPtr ReadText(const std::string& text) {
  BytesReader reader(std::vector<char>(text.begin(), text.end()));
  return Utils::UnitConstructionFormat(false).Read(reader, F());
}

std::string WriteText(const View::Unit& unit) {
  return Common::ToUtf8(UnitConstructorFormat::WriteUnitConstructionText(unit));
}

::testing::AssertionResult Same(const View::Unit* actual, const View::Unit& expected) {
  if (actual == nullptr) return ::testing::AssertionFailure() << "no unit";
  if (Util::UnitsEqual(*actual, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Common::ToUtf8(Util::UnitToText(*actual)) << "instead of\n"
                                       << Common::ToUtf8(Util::UnitToText(expected));
}

TEST(ConstructionText, WorkedExample) {
  UnitPtr expected = With(Comp({{"State", DW(5)}}), "Is", Str(u"Tol::History::Plain::Activity"));
  const std::string text =
      "Composite().Trait('Is').String('Tol::History::Plain::Activity').End().Property('State').DWord(5).End().End()";
  EXPECT_TRUE(Same(ReadText(text).get(), *expected));

  std::ostringstream trace;
  Util::BuilderCursor cursor(F());
  UnitConstructorFormat::InterpretUnitConstructionText(Common::WidenBytes(text), cursor, &trace);
  EXPECT_EQ(trace.str(),
            "Interpret trace: .Composite().Trait(\"Is\").String(\"Tol::History::Plain::Activity\").End()"
            ".Property(\"State\").Dword(5).End().End()\n");

  EXPECT_EQ(WriteText(*expected),
            ".Composite()\n"
            "  .Trait(\"Is\").String(\"Tol::History::Plain::Activity\").End()\n"
            "  .Property(\"State\").DWord(5).End()\n"
            ".End()");
}

TEST(ConstructionText, WriterLayout) {
  EXPECT_EQ(WriteText(*DW(5)), ".DWord(5).End()");
  EXPECT_EQ(WriteText(*With(DW(5), "t", Nil())), ".DWord(5)\n  .Trait(\"t\").Nil().End()\n.End()");
  EXPECT_EQ(WriteText(*Comp({})), ".Composite().End()");
  EXPECT_EQ(WriteText(*Arr({SQW(-3), Arr({})})), ".Array()\n  .SQWord(-3).End()\n  .Array().End()\n.End()");
  EXPECT_EQ(WriteText(*Comp({{"a", Comp({{"b", Bool(true)}})}})),
            ".Composite()\n"
            "  .Property(\"a\").Composite()\n"
            "    .Property(\"b\").Boolean(true).End()\n"
            "  .End()\n"
            ".End()");
  // Quotes inside quoted texts are doubled; Double, Blob and Error are written but not readable.
  EXPECT_EQ(WriteText(*Comp({{"it's", Str(u"say \"hi\"")}})),
            ".Composite()\n  .Property(\"it''s\").String(\"say \"\"hi\"\"\").End()\n.End()");
  EXPECT_EQ(WriteText(*Dbl(0.5)), ".Double(0.5).End()");
  EXPECT_EQ(WriteText(*Bytes({1, 2})), ".Blob().End()");
}

TEST(ConstructionText, StatementsAndArguments) {
  Common::Guid guid;
  ASSERT_TRUE(Common::GuidTemplate::Parse(guid, "0123ABCD-4567-89AB-CDEF-0123456789AB"));
  struct Case {
    const char* text;
    UnitPtr expected;
  };
  Case cases[] = {
      {"DWord(-1).End()", DW(4294967295u)},
      {"DWord(0x10).End()", DW(16)},
      {"DWord(10h).End()", DW(16)},
      {"DWord().End()", DW(0)},
      {"Byte(0x1FF).End()", Byte(255)},  // the low bits of the width
      {"SByte(-128).End()", SByte(-128)},
      {"SWord(-2).End()", SWord(-2)},
      {"QWord(18446744073709551615).End()", QW(18446744073709551615ull)},
      {"SQWord(-9223372036854775808).End()", SQW(std::numeric_limits<int64_t>::min())},
      {"Boolean(False).End()", Bool(true)},  // only the exact word false is false
      {"Boolean(false).End()", Bool(false)},
      {"Boolean().End()", Bool(false)},
      {"Guid().End()", GuidU(Common::Guid())},
      {"Guid(0123abcd-4567-89ab-cdef-0123456789ab).End()", GuidU(guid)},
      {"String().End()", Str(u"")},
      {"String('it''s \"\"x\"\"').End()", Str(u"it's \"x\"")},
      {" Composite()\r\n\t.End() ", Comp({})},  // dots optional, white space free
      {"Composite().Property('Name\").Nil().End().End()", Comp({{"Name", Nil()}})},
      {"Array().Nil().End().Word(7).End().End()", Arr({Nil(), Word(7)})},
  };
  for (const Case& c : cases) EXPECT_TRUE(Same(ReadText(c.text).get(), *c.expected)) << c.text;

  EXPECT_EQ(ReadText(""), nullptr);
  EXPECT_EQ(ReadText("Composite().Property('a').DWord(1).End()"), nullptr);  // never closed
}

TEST(ConstructionText, InterpreterErrors) {
  struct Case {
    const char* text;
    uint32_t code;
    const char16_t* message;
  };
  const Case cases[] = {
      {"DWord(abc).End()", 3, u"Cannot convert 'abc' to qword."},
      {"QWord(18446744073709551616).End()", 3, u"Cannot convert '18446744073709551616' to qword."},
      {"SDWord(1x).End()", 8, u"Cannot convert '1x' to sqword."},
      {"Guid(0123-45).End()", 7, u"Cannot convert '0123-45' to Common::Guid."},
      {"Double(1.5).End()", 6, u"Statement 'Double' is unknown."},
      {"Composite ().End()", 6, u"Statement 'Composite ' is unknown."},
      {"Composite", 2, u"Expected symbol is not found!"},
      {"String('abc", 2, u"Expected symbol is not found!"},
      {"DWord(5", 2, u"Expected symbol is not found!"},
      {"DWord(5].End()", 2, u"Expected symbol is not found!"},  // a statement must close with ")"
      {"Composite(", 1, u"Input is over!"},
      {"Property(", 1, u"Input is over!"},
      {"Property('a')", ErrorCode::kTypeMismatch, nullptr},  // the builder's errors pass through
  };
  for (const Case& c : cases) {
    try {
      ReadText(c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.text;
      if (c.message != nullptr) {
        EXPECT_EQ(e.GetText(), c.message) << c.text;
      }
    }
  }
}

TEST(ConstructionText, NestingIsBounded) {
  auto nested = [](uint32_t levels) {
    std::string text;
    for (uint32_t i = 0; i < levels; ++i) text += "Array()";
    for (uint32_t i = 0; i < levels; ++i) text += "End()";
    return text;
  };
  EXPECT_NE(ReadText(nested(kMaxUnitNesting)), nullptr);
  try {
    ReadText(nested(kMaxUnitNesting + 1));
    ADD_FAILURE() << "accepted";
  } catch (const ModuleError& e) {
    EXPECT_EQ(e.GetCode(), ErrorCode::kGeneral);
    EXPECT_EQ(e.GetText(), u"POR: The unit construction text nests units deeper than 512 levels.");
  }
}

// A unit nested as deep as units from outside may nest writes each level once, in order, and
// reads back: the text of 511 levels is some 520,000 characters (its indentation grows with the
// depth), and writing it copies it about once, not once per level.
TEST(ConstructionText, ADeepUnitIsWrittenLevelByLevel) {
  const uint32_t levels = kMaxUnitNesting - 1;
  UnitPtr unit = DW(7);
  for (uint32_t i = 0; i < levels; ++i) unit = Comp({{"p", std::move(unit)}});
  std::string head, tail;
  for (uint32_t k = 0; k < levels; ++k) {
    head += ".Composite()\n" + std::string(2 * (k + 1), ' ') + ".Property(\"p\")";
    tail += "\n" + std::string(2 * (levels - 1 - k), ' ') + ".End()";
  }
  const std::string text = WriteText(*unit);
  EXPECT_EQ(text.size(), head.size() + 15 + tail.size());
  EXPECT_TRUE(text == head + ".DWord(7).End()" + tail) << text.substr(0, 200);
  EXPECT_TRUE(Same(ReadText(text).get(), *unit));
}

// A builder that is not an accumulator: it keeps nothing, and the text still may not nest deeper.
class DiscardingBuilder final : public Util::UnitBuilder {
 public:
  void Nil() override {}
  void Boolean(bool) override {}
  void Byte(uint8_t) override {}
  void SByte(int8_t) override {}
  void Word(uint16_t) override {}
  void SWord(int16_t) override {}
  void DWord(uint32_t) override {}
  void SDWord(int32_t) override {}
  void QWord(uint64_t) override {}
  void SQWord(int64_t) override {}
  void Double(double) override {}
  void Blob(const Por::Blob&) override {}
  void Guid(const Common::Guid&) override {}
  void String(const Common::WString&) override {}
  void Error(const Common::Error&) override {}
  void Array() override {}
  void Composite() override {}
  void Property(const NameRef&) override {}
  void Trait(const NameRef&) override {}
  void End() override {}
  std::unique_ptr<Construction::Unit> Release() override { return nullptr; }
};

TEST(ConstructionText, NestingIsBoundedForEveryBuilder) {
  auto interpret = [](const std::string& text) {
    Util::BuilderCursor cursor(std::make_shared<DiscardingBuilder>(), F());
    UnitConstructorFormat::InterpretUnitConstructionText(Common::WidenBytes(text), cursor, nullptr);
  };
  std::string wide = "Composite()";
  for (int i = 0; i < 2000; ++i) wide += "Property(\"p\")DWord(1)End()";  // wide, not deep
  interpret(wide + "End()");
  const std::string steps[] = {"Array()", "Composite()Property(\"p\")", "Nil()Trait(\"t\")"};
  for (const std::string& step : steps) {
    std::string deep = "Composite()Property(\"root\")";
    for (uint32_t i = 0; i < kMaxUnitNesting; ++i) deep += step;
    try {
      interpret(deep);
      ADD_FAILURE() << step;
    } catch (const ModuleError& e) {
      EXPECT_EQ(e.GetText(), u"POR: The unit construction text nests units deeper than 512 levels.");
    }
  }
}

TEST(ConstructionText, ReadsBackWhatWriteWrites) {
  UnitPtr quoted = With(Comp({{"it's", Str(u"say \"hi\" '' \u03A9")}, {"q\"", Arr({Str(u"\"")})}}), "x\xE9", Nil());
  BytesWriter written;
  Utils::UnitConstructionFormat format(false);
  format.Write(*quoted, written);
  ASSERT_GE(written.out.size(), 4u);
  EXPECT_EQ(std::string(written.out.begin(), written.out.begin() + 4), std::string(".\0C\0", 4));  // UTF-16LE
  BytesReader reader(written.out);
  EXPECT_TRUE(Same(format.Read(reader, F()).get(), *quoted));

  for (uint32_t seed = 1; seed <= 300; ++seed) {
    UnitPtr unit = RandomUnitMaker(seed).WithoutDoubleBlobError().Make(3);
    BytesWriter out;
    format.Write(*unit, out);
    BytesReader in(out.out);
    ASSERT_TRUE(Same(format.Read(in, F()).get(), *unit)) << "seed " << seed;
  }
}

TEST(ConstructionText, PostProcessorGetsTheUnit) {
  struct Wrap final : Utils::UnitPostProcessor {
    UnitPtr Process(UnitPtr unit, Construction::UnitFactory&) override { return Arr({Item(std::move(unit))}); }
  };
  BytesReader reader({'N', 'i', 'l', '(', ')', 'E', 'n', 'd', '(', ')'});
  UnitPtr unit = Utils::UnitConstructionFormat(false, std::make_unique<Wrap>()).Read(reader, F());
  EXPECT_TRUE(Same(unit.get(), *Arr({Nil()})));
}

}  // namespace
}  // namespace Por
