#include "por/flat/tuple_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "por/flat/flat_fixtures.h"
#include "por/flat/value_to_text.h"
#include "por/unit_fixtures.h"

namespace Por {
namespace Flat {
namespace {

using namespace Por::Testing;
using Testing::Row;
using Testing::RowCollection;
using Testing::RowsOf;

// Reports as "+.a 6 5", "~.a 6 6", "-.a 6 5".
class Reports final : public TupleDiff, public NullTupleVisitor {
 public:
  explicit Reports(PredicateDictionary& dictionary) : dictionary_(dictionary) {}
  void Added(const Tuple& tuple) override { Report('+', tuple); }
  void Changed(const Tuple& tuple) override { Report('~', tuple); }
  void Removed(const Tuple& tuple) override { Report('-', tuple); }
  void Predicate(const TuplePredicate& predicate) override { line_ += dictionary_.Render(predicate); }
  void Value(int type, const void* data, size_t size) override {
    line_ += " " + std::to_string(type) + " " + std::string(static_cast<const char*>(data), size);
  }
  std::vector<std::string> lines;

 private:
  void Report(char kind, const Tuple& tuple) {
    line_ = std::string(1, kind);
    tuple.Accept(*this);
    lines.push_back(line_);
  }
  PredicateDictionary& dictionary_;
  std::string line_;
};

// The reports for an object going from `before` to `after` (null: no object).
std::vector<std::string> Diff(const View::Unit* before, const View::Unit* after) {
  PredicateDictionary store;  // the store's own dictionary renders its rows
  PredicateDictionary& global = PredicateDictionary::Global();
  RowCollection old_rows(before ? RowsOf(*before, store) : std::vector<Row>());
  Reports reports(global);
  if (after != nullptr) {
    UnitTupleCollection new_tuples(*after, Common::Guid(), HeadPredicate::Instance(), store);
    BuildTupleDiff(old_rows, new_tuples, reports, global);
  } else {
    RowCollection none({});
    BuildTupleDiff(old_rows, none, reports, global);
  }
  return reports.lines;
}

using Lines = std::vector<std::string>;

TEST(TupleDiffTest, SingleAndMultiValuedPaths) {
  UnitPtr ab = Comp({{"b", DW(2)}, {"a", DW(1)}, {"c", Comp({{"d", Nil()}})}});
  EXPECT_EQ(Diff(nullptr, nullptr), Lines{});
  EXPECT_EQ(Diff(nullptr, ab.get()), (Lines{"+.a 6 1", "+.b 6 2", "+.c.d 0 "}));
  EXPECT_EQ(Diff(ab.get(), nullptr), (Lines{"-.a 6 1", "-.b 6 2", "-.c.d 0 "}));
  EXPECT_EQ(Diff(ab.get(), ab.get()), Lines{});

  UnitPtr five = Comp({{"a", DW(5)}});
  UnitPtr six = Comp({{"a", DW(6)}});
  UnitPtr qword = Comp({{"a", QW(5)}});
  EXPECT_EQ(Diff(five.get(), six.get()), Lines{"~.a 6 6"});
  EXPECT_EQ(Diff(five.get(), qword.get()), Lines{"~.a 8 5"});

  UnitPtr xy = With(With(Comp({}), "t", Str(u"x")), "t", Str(u"y"));
  UnitPtr yz = With(With(Comp({}), "t", Str(u"y")), "t", Str(u"z"));
  UnitPtr y = With(Comp({}), "t", Str(u"y"));
  EXPECT_EQ(Diff(xy.get(), yz.get()), (Lines{"+^t 13 z", "-^t 13 x"}));
  EXPECT_EQ(Diff(xy.get(), y.get()), Lines{"-^t 13 x"});

  UnitPtr s12 = Comp({{"l", With(Arr({DW(1), DW(2)}), "Searchable", Nil())}});
  UnitPtr s23 = Comp({{"l", With(Arr({DW(2), DW(3)}), "Searchable", Nil())}});
  EXPECT_EQ(Diff(s12.get(), s23.get()), (Lines{"+.l 24 3", "-.l 24 1"}));
  UnitPtr a12 = Comp({{"l", Arr({DW(1), DW(2)})}});
  UnitPtr a23 = Comp({{"l", Arr({DW(2), DW(3)})}});
  Lines changed = Diff(a12.get(), a23.get());
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].substr(0, 6), "~.l 15");
}

TEST(TupleDiffTest, RemovedComeInPredicateOrder) {
  // Token order: property before trait, then shorter name first, then bytes.
  UnitPtr object = With(Comp({{"bb", DW(1)}, {"c", DW(2)}, {"a", With(Comp({{"c", DW(3)}}), "t", Nil())}}), "a", Nil());
  EXPECT_EQ(Diff(object.get(), nullptr), (Lines{"-.a.c 6 3", "-.a^t 0 ", "-.c 6 2", "-.bb 6 1", "-^a 0 "}));
}

TEST(TupleDiffTest, LongLists) {
  UnitPtr before = With(Arr({}), "Searchable", Nil());
  UnitPtr after = With(Arr({}), "Searchable", Nil());
  for (uint32_t i = 0; i < 100; ++i) Append(*before, DW(i));
  for (uint32_t i = 1; i <= 100; ++i) Append(*after, DW(i == 50 ? 500 : i));
  UnitPtr old_object = Comp({{"l", std::move(before)}});
  UnitPtr new_object = Comp({{"l", std::move(after)}});
  EXPECT_EQ(Diff(old_object.get(), new_object.get()), (Lines{"+.l 24 500", "+.l 24 100", "-.l 24 0", "-.l 24 50"}));
  EXPECT_EQ(Diff(new_object.get(), new_object.get()), Lines{});
}

TEST(TupleDiffTest, RootValueIsSingleValued) {
  UnitPtr five = DW(5);
  UnitPtr six = DW(6);
  UnitPtr object = Comp({{"a", DW(1)}});
  UnitPtr root_list = With(Arr({DW(1)}), "Searchable", Nil());
  UnitPtr root_list2 = With(Arr({DW(2)}), "Searchable", Nil());
  EXPECT_EQ(Diff(five.get(), five.get()), Lines{});
  EXPECT_EQ(Diff(five.get(), six.get()), Lines{"~ 6 6"});
  EXPECT_EQ(Diff(object.get(), five.get()), (Lines{"+ 6 5", "-.a 6 1"}));
  EXPECT_EQ(Diff(five.get(), object.get()), (Lines{"+.a 6 1", "- 6 5"}));
  EXPECT_EQ(Diff(root_list.get(), root_list2.get()), (Lines{"+ 24 2", "- 24 1"}));
}

TEST(TupleDiffTest, Explorers) {
  const std::string text = ".a^b";
  RenderedPredicate predicate(text);
  TupleHolder no_value(text);
  EXPECT_EQ(TupleValueType(no_value), 255);
  EXPECT_EQ(LastTokenKind(no_value), 2);
  SimpleTuple root(Common::Guid(), HeadPredicate::Instance(), 6, "1", 1);
  EXPECT_EQ(LastTokenKind(root), 0);
  EXPECT_EQ(TupleValueType(root), 6);
}

TEST(ValueToTextTest, TextsOfValues) {
  Common::Guid g;
  Common::Guid::Parse(g, "0123ABCD-4567-89EF-0123-456789ABCDEF");
  struct Case {
    UnitPtr unit;
    const char16_t* text;
  };
  const Case cases[] = {
      {Str(u"s\u20ac"), u"s\u20ac"},
      {Bool(true), u"1"},
      {SByte(-1), u"-1"},
      {QW(18446744073709551615ull), u"18446744073709551615"},
      {SQW(-9), u"-9"},
      {Dbl(1.0 / 3), u"0.333333"},
      {Dbl(1e20), u"1e+20"},
      {GuidU(g), u"0123ABCD-4567-89EF-0123-456789ABCDEF"},
      {Bytes({0x41, 0xFF}), u"A\u00ff"},
      {Err(0xFA0001, "bad"), u"16384001: bad"},
      {F().CreateError(Common::Error()), u"0: "},
  };
  for (const Case& c : cases) {
    Common::WString text = u"unchanged";
    EXPECT_TRUE(ValueToText(*c.unit, text));
    EXPECT_EQ(text, c.text);
  }
  std::vector<UnitPtr> none;
  none.push_back(Nil());
  none.push_back(Arr({}));
  none.push_back(Comp({}));
  for (const UnitPtr& unit : none) {
    Common::WString text = u"unchanged";
    EXPECT_FALSE(ValueToText(*unit, text));
    EXPECT_EQ(text, u"unchanged");
  }
}

}  // namespace
}  // namespace Flat
}  // namespace Por
