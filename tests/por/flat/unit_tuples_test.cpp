#include "por/flat/unit_tuples.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/trace.h"
#include "por/flat/flat_fixtures.h"
#include "por/flat/value_text.h"
#include "por/unit_fixtures.h"

namespace Por {
namespace Flat {
namespace {

using namespace Por::Testing;
using Testing::Row;
using Testing::RowRecorder;
using Testing::RowsOf;

std::vector<Row> Rows(const View::Unit& unit) {
  PredicateDictionary d;
  return RowsOf(unit, d);
}

Row R(const std::string& predicate, int type, const std::string& bytes = "") {
  return Row{Common::Guid(), predicate, type, bytes};
}

Common::Guid SampleGuid() {
  Common::Guid g;
  Common::Guid::Parse(g, "0123ABCD-4567-89EF-0123-456789ABCDEF");
  return g;
}

TEST(UnitTuplesTest, ScalarCodesAndEncodings) {
  struct Case {
    UnitPtr unit;
    int type;
    std::string bytes;
  };
  const Case cases[] = {
      {Nil(), 0, ""},
      {Bool(true), 1, "1"},
      {Bool(false), 1, "0"},
      {Byte(255), 2, "255"},
      {SByte(-5), 3, "-5"},
      {Word(65535), 4, "65535"},
      {SWord(-32768), 5, "-32768"},
      {DW(4294967295u), 6, "4294967295"},
      {SDW(-2147483647 - 1), 7, "-2147483648"},
      {QW(18446744073709551615ull), 8, "18446744073709551615"},
      {SQW(std::numeric_limits<int64_t>::min()), 9, "-9223372036854775808"},
      {Dbl(0.1), 10, "0.1"},
      {Dbl(1.0 / 3), 10, "0.3333333333333333"},
      {Dbl(1e6), 10, "1e+06"},
      {Dbl(1234567), 10, "1234567"},
      {Dbl(-0.0), 10, "-0"},
      {Dbl(std::numeric_limits<double>::infinity()), 10, "inf"},
      {Dbl(2.5e-300), 10, "2.5e-300"},
      {Bytes({0, 0xFF, 'a'}), 11, std::string("\0\xFF" "a", 3)},
      {Bytes({}), 11, ""},
      {GuidU(SampleGuid()), 12, "0123ABCD-4567-89EF-0123-456789ABCDEF"},
      {Str(u"a\u00e9\u20ac\U0001F600"), 13, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {Str(Common::WString(u"a\0b", 3)), 13, std::string("a\0b", 3)},
      {Str(Common::WString(1, Common::WChar(0xD800))), 13, "\xED\xA0\x80"},
      {F().CreateError(Common::Error()), 14, ""},
      {Comp({}), 16, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(*c.unit), std::vector<Row>{R("", c.type, c.bytes)}) << c.type << " " << c.bytes;
  }
  // An error is its binary form.
  Common::Error error = Common::Error::CreateWithAnsiText(0x77, 0xFA0001, "boom");
  std::vector<uint8_t> form = Common::Error::Serialize(error);
  EXPECT_EQ(Rows(*F().CreateError(error)),
            std::vector<Row>{R("", 14, std::string(form.begin(), form.end()))});
}

TEST(UnitTuplesTest, DoubleTextIsExactAndLocaleFree) {
  const char* saved = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved_locale = saved ? saved : "C";
  bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  const double values[] = {0.1, 1.0 / 3, 2.0 / 3, 1e-7, 123456.7, 9007199254740993.0, 5e-324, 1.7976931348623157e308,
                           -1.25, 100, 1e21};
  for (double v : values) {
    char text[kValueTextSize];
    size_t size = FormatDouble(text, v);
    double back = 0;
    ASSERT_TRUE(ReadDoubleText(text, size, back)) << std::string(text, size);
    EXPECT_EQ(back, v) << std::string(text, size);
    EXPECT_EQ(std::string(text, size).find(','), std::string::npos);
  }
  char text[kValueTextSize];
  EXPECT_EQ(std::string(text, FormatDoubleG(text, 1.0 / 3)), "0.333333");
  if (german) std::setlocale(LC_NUMERIC, saved_locale.c_str());
}

// Stored files hold these texts: the "%g" form with the least precision from 6 up that reads back.
TEST(UnitTuplesTest, DoubleTextIsTheLeastPrecisionThatReadsBack) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0.1, "0.1"},           {1e6, "1e+06"},     {1234567.0, "1234567"}, {123456.7, "123456.7"},
               {1.0 / 3, "0.3333333333333333"},           {1e21, "1e+21"},        {-0.0, "-0"},
               {142.0 / 7, "20.285714285714285"},        {1e-5, "1e-05"},        {5e-324, "4.94066e-324"}};
  for (const auto& c : cases) {
    char text[kValueTextSize];
    EXPECT_EQ(std::string(text, FormatDouble(text, c.value)), c.text);
  }
  // Against the search from precision 6 itself, over values of every magnitude and digit count.
  auto searched = [](double value) {
    char text[kValueTextSize];
    for (int precision = 6; precision <= 17; ++precision) {
      const size_t size = static_cast<size_t>(
          std::to_chars(text, text + kValueTextSize, value, std::chars_format::general, precision).ptr - text);
      double back = 0;
      std::from_chars(text, text + size, back);
      if (std::memcmp(&back, &value, sizeof value) == 0 || precision == 17) return std::string(text, size);
    }
    return std::string();
  };
  uint64_t bits = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    bits ^= bits << 13;
    bits ^= bits >> 7;
    bits ^= bits << 17;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isnan(value)) continue;
    const double rounded = std::round(value * 1e4) / 1e4;  // few digits too
    for (double v : {value, rounded, i / 7.0, i * 0.001}) {
      char text[kValueTextSize];
      ASSERT_EQ(std::string(text, FormatDouble(text, v)), searched(v)) << bits;
    }
  }
}

TEST(UnitTuplesTest, OrderIsDepthFirstValueBeforeTraits) {
  UnitPtr root = Comp({{"a", With(DW(1), "x", Nil())}, {"b", With(Comp({{"c", Str(u"s")}}), "bt", Nil())}});
  Trait(*root, "t", DW(2));
  Trait(*root, "t", DW(3));
  EXPECT_EQ(Rows(*root), (std::vector<Row>{R(".a", 6, "1"), R(".a^x", 0), R(".b.c", 13, "s"), R(".b^bt", 0),
                                           R("^t", 6, "2"), R("^t", 6, "3")}));
}

TEST(UnitTuplesTest, TraitValuesAndArrays) {
  UnitPtr root = Comp({{"plain", Arr({DW(1), Str(u"x")})}, {"empty", Arr({})}});
  Trait(*root, "c", Comp({{"p", DW(1)}}));
  Trait(*root, "s", With(Str(u"v"), "inner", Nil()));
  Trait(*root, "a", Arr({}));
  std::vector<Row> rows = Rows(*root);
  ASSERT_EQ(rows.size(), 5u);
  // Properties in name order: "empty" before "plain".
  EXPECT_EQ(rows[0].predicate, ".empty");
  EXPECT_EQ(rows[0].type, 15);
  EXPECT_EQ(rows[1].predicate, ".plain");
  EXPECT_EQ(rows[1].type, 15);
  EXPECT_EQ(rows[2].predicate, "^a");
  EXPECT_EQ(rows[3].predicate, "^c");
  EXPECT_EQ(rows[4].predicate, "^s");
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(rows[i].type, 17) << i;
  // The ARRAY stream holds no traits even when the array has some: they are tuples of their own.
  UnitPtr marked = With(Arr({}), "m", Nil());
  EXPECT_EQ(Rows(*marked)[0].bytes, Rows(*Arr({}))[0].bytes);
  EXPECT_EQ(Rows(*marked)[1], R("^m", 0));
}

class TraceCapture final : public Common::TraceLogic {
 public:
  void TraceMessage(int32_t, int32_t, int32_t, const Common::WChar*) override {}
  void TraceMessageWithParameters(int32_t, int32_t, int32_t, const Common::WChar*, const Common::TraceParameter*,
                                  size_t) override {}
  void TraceError(int32_t level, const Common::Error& error) override {
    levels.push_back(level);
    texts.push_back(error.GetText());
  }
  std::vector<int32_t> levels;
  std::vector<Common::WString> texts;
};

TEST(UnitTuplesTest, SearchableArrays) {
  TraceCapture capture;
  Common::AddTraceLogic(&capture);
  UnitPtr root = Comp({{"l", With(Arr({DW(1), DW(1), DW(2), Str(u"1")}), "Searchable", Nil())},
                       {"e", With(Arr({}), "Searchable", Nil())}});
  std::vector<Row> rows = Rows(*root);
  Common::RemoveTraceLogic(&capture);
  EXPECT_EQ(rows, (std::vector<Row>{R(".e", 33), R(".e^Searchable", 0), R(".l", 24, "1"), R(".l", 24, "2"),
                                    R(".l", 31, "1"), R(".l^Searchable", 0)}));
  ASSERT_EQ(capture.texts.size(), 1u);
  EXPECT_EQ(capture.levels[0], 3);
  EXPECT_EQ(capture.texts[0], u"Searchable array '.l' has duplicate values. All duplicate values will be ignored.");
}

TEST(UnitTuplesTest, SearchableArraysOfUnitsWithShapeAreOneArrayTuple) {
  // Elements that are arrays or composites or carry traits cannot be item tuples: the array is one
  // ARRAY tuple (its stream keeps every element) and its traits, "Searchable" included, follow.
  UnitPtr shaped[] = {Arr({DW(1), Comp({{"x", DW(2)}})}), Arr({Arr({}), Arr({})}), Arr({DW(1), With(DW(1), "t", Nil())})};
  for (UnitPtr& array : shaped) {
    const std::string stream = Rows(*array)[0].bytes;
    UnitPtr root = Comp({{"l", With(With(std::move(array), "Searchable", DW(3)), "k", Nil())}});
    EXPECT_EQ(Rows(*root), (std::vector<Row>{R(".l", 15, stream), R(".l^Searchable", 6, "3"), R(".l^k", 0)}));
  }
}

TEST(UnitTuplesTest, NamesThatNoPredicateHoldsAreRefusedBeforeAnyTuple) {
  PredicateDictionary d;
  UnitPtr refused[] = {Comp({{"a", DW(1)}, {"", DW(2)}}), Comp({{"a", With(DW(1), "", Nil())}}),
                       Comp({{"a", DW(1)}, {"b", Comp({{"x&dot;y", DW(2)}})}}), With(Comp({{"a", DW(1)}}), "&roof;", Nil())};
  for (const UnitPtr& unit : refused) {
    RowRecorder recorder(d);
    try {
      ProduceUnitTuples(*unit, Common::Guid(), recorder, d);
      ADD_FAILURE() << "accepted";
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), 0xFA0001u);
    }
    EXPECT_TRUE(recorder.rows.empty());
    UnitTupleCollection collection(*unit, Common::Guid(), HeadPredicate::Instance(), d);
    EXPECT_THROW(collection.ForEach(recorder), Common::Error);
    EXPECT_TRUE(recorder.rows.empty());
  }
  try {
    Rows(*Comp({{"", DW(2)}}));
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetText(), u"POR: A property or trait with an empty name cannot be part of a flat predicate.");
  }
  // Names inside an ARRAY or COMPLEX_TRAIT stream are no predicate tokens.
  EXPECT_EQ(Rows(*Comp({{"l", Arr({Comp({{"", DW(1)}})})}})).size(), 1u);
  EXPECT_EQ(Rows(*With(Comp({}), "t", Comp({{"", DW(1)}}))).size(), 2u);
}

TEST(UnitTuplesTest, NaNKeepsItsBits) {
  const uint64_t nans[] = {0x7FF8000000000000u, 0xFFF8000000000000u, 0x7FF8000000000001u, 0x7FF0000000000001u,
                           0xFFFFFFFFFFFFFFFFu, 0x7FF4000000000000u};
  const char* texts[] = {"nan", "-nan", "nan(0x8000000000001)", "nan(0x1)", "-nan(0xfffffffffffff)",
                         "nan(0x4000000000000)"};
  for (size_t i = 0; i < 6; ++i) {
    double value;
    std::memcpy(&value, &nans[i], 8);
    char text[kValueTextSize];
    const size_t size = FormatDouble(text, value);
    EXPECT_EQ(std::string(text, size), texts[i]);
    double back = 0;
    ASSERT_TRUE(ReadDoubleText(text, size, back)) << texts[i];
    uint64_t bits;
    std::memcpy(&bits, &back, 8);
    EXPECT_EQ(bits, nans[i]) << texts[i];
  }
  const char* bad[] = {"nan(0x0)", "nan(0x10000000000000)", "nan(0x)", "nan(0x1", "nanx"};
  for (const char* text : bad) {
    double back = 0;
    uint64_t bits = 0;
    // Texts that are not the writer's either fail or read as the plain NaN, never as a number.
    if (ReadDoubleText(text, std::strlen(text), back)) {
      std::memcpy(&bits, &back, 8);
      EXPECT_EQ(bits, 0x7FF8000000000000u) << text;
    }
  }
}

TEST(UnitTuplesTest, StopsWhenAsked) {
  UnitPtr root = Comp({{"a", DW(1)}, {"b", With(Arr({DW(1), DW(2)}), "Searchable", Nil())}});
  Trait(*root, "t", Nil());
  PredicateDictionary d;
  RowRecorder first(d, 1);
  EXPECT_TRUE(ProduceUnitTuples(*root, Common::Guid(), first, d));
  EXPECT_EQ(first.rows.size(), 1u);
  EXPECT_EQ(first.finished, 0);
  // A stop inside a Searchable array takes effect after the array.
  RowRecorder second(d, 2);
  EXPECT_TRUE(ProduceUnitTuples(*root, Common::Guid(), second, d));
  EXPECT_EQ(second.rows.size(), 3u);
  RowRecorder all(d);
  EXPECT_FALSE(ProduceUnitTuples(*root, SampleGuid(), all, d));
  EXPECT_EQ(all.finished, 1);
  EXPECT_EQ(all.rows.size(), 5u);
  EXPECT_EQ(all.rows[0].subject, SampleGuid());
}

TEST(UnitTuplesTest, SharedCollectionKeepsTheUnit) {
  PredicateDictionary d;
  Common::Guid subject = SampleGuid();
  CompositePredicate at(HeadPredicate::Instance(), d.PropertyToken("at"));
  std::shared_ptr<TupleCollection> collection;
  {
    std::shared_ptr<const View::Unit> unit(Comp({{"a", DW(7)}}));
    collection = MakeUnitTupleCollection(unit, subject, at, d);
  }
  RowRecorder recorder(d);
  EXPECT_FALSE(collection->ForEach(recorder));
  EXPECT_EQ(recorder.finished, 0);
  EXPECT_EQ(recorder.rows, (std::vector<Row>{Row{subject, ".at.a", 6, "7"}}));
}

}  // namespace
}  // namespace Flat
}  // namespace Por
