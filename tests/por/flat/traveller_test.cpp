#include "por/flat/traveller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "por/flat/flat_fixtures.h"
#include "por/flat/unit_tuples.h"
#include "por/flat/value_type.h"
#include "por/limits.h"
#include "por/random_units.h"
#include "por/unit_fixtures.h"
#include "por/util/binary_data.h"

namespace Por {
namespace Flat {
namespace {

using namespace Por::Testing;
using Testing::Row;
using Testing::RowCollection;
using Testing::RowsOf;

class Collector final : public Traveller::Consumer {
 public:
  bool Process(std::unique_ptr<Construction::Unit>& unit) override {
    units.push_back(std::move(unit));
    return false;
  }
  std::vector<UnitPtr> units;
};

Common::Guid G(uint32_t n) {
  Common::Guid g;
  g.data1 = n;
  return g;
}

Row R(const std::string& predicate, int type, const std::string& bytes = "", const Common::Guid& subject = G(1)) {
  return Row{subject, predicate, type, bytes};
}

// The units rebuilt from rows, as a store reads them back.
std::vector<UnitPtr> Rebuild(std::vector<Row> rows) {
  PredicateDictionary dictionary;
  Collector collector;
  std::unique_ptr<Traveller> traveller = Traveller::Create(collector, dictionary, F());
  RowCollection collection(std::move(rows));
  collection.ForEach(*traveller);
  traveller->Finish();
  return std::move(collector.units);
}

UnitPtr One(std::vector<Row> rows) {
  std::vector<UnitPtr> units = Rebuild(std::move(rows));
  EXPECT_EQ(units.size(), 1u);
  return units.empty() ? nullptr : std::move(units[0]);
}

std::vector<uint8_t> Stream(const View::Unit& unit) {
  std::vector<uint8_t> out;
  Util::WriteBinaryData(unit, out);
  return out;
}

#define EXPECT_SAME_UNIT(actual, expected) EXPECT_EQ(Stream(actual), Stream(expected))

std::string ErrorText(std::vector<Row> rows) {
  try {
    Rebuild(std::move(rows));
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0xFA0001u);
    return Common::ToUtf8(e.GetText());
  }
  return "no error";
}

TEST(TravellerTest, RebuildsShapes) {
  EXPECT_SAME_UNIT(*One({R("", 0)}), *Nil());
  EXPECT_SAME_UNIT(*One({R("", 16)}), *Comp({}));
  EXPECT_SAME_UNIT(*One({R(".a", 6, "5"), R(".a^t", 0)}), *Comp({{"a", With(DW(5), "t", Nil())}}));
  EXPECT_SAME_UNIT(*One({R("^t", 13, "x"), R("^t", 13, "y")}),
                   *With(With(Comp({}), "t", Str(u"x")), "t", Str(u"y")));
  // A later value of the same kind replaces the earlier one and keeps its traits.
  EXPECT_SAME_UNIT(*One({R(".a", 6, "5"), R(".a^t", 0), R(".a", 6, "6")}), *Comp({{"a", With(DW(6), "t", Nil())}}));
  // A trait arriving before its unit's value.
  EXPECT_SAME_UNIT(*One({R(".a^t", 0), R(".a", 6, "5")}), *Comp({{"a", With(DW(5), "t", Nil())}}));
  EXPECT_SAME_UNIT(*One({R(".a.b.c", 1, "1"), R(".a.b^t", 0), R(".a.d", 0), R(".e", 16)}),
                   *Comp({{"a", Comp({{"b", With(Comp({{"c", Bool(true)}}), "t", Nil())}, {"d", Nil()}})},
                          {"e", Comp({})}}));
  // Unknown codes are ignored.
  EXPECT_SAME_UNIT(*One({R(".a", 40, "x"), R(".b", 6, "1")}), *Comp({{"b", DW(1)}}));
}

TEST(TravellerTest, SearchableArrays) {
  UnitPtr searchable12 = With(Arr({DW(1), DW(2)}), "Searchable", Nil());
  EXPECT_SAME_UNIT(*One({R(".l", 24, "1"), R(".l", 24, "2"), R(".l^Searchable", 0)}),
                   *Comp({{"l", std::move(searchable12)}}));
  EXPECT_SAME_UNIT(*One({R(".l", 33)}), *Comp({{"l", With(Arr({}), "Searchable", Nil())}}));
  EXPECT_SAME_UNIT(*One({R(".l^x", 0), R(".l", 24, "1")}),
                   *Comp({{"l", With(With(Arr({DW(1)}), "Searchable", Nil()), "x", Nil())}}));
  // A second run of elements at the same path continues the array instead of replacing it.
  EXPECT_SAME_UNIT(*One({R(".l", 24, "1"), R(".m", 6, "0"), R(".l", 24, "2")}),
                   *Comp({{"l", With(Arr({DW(1), DW(2)}), "Searchable", Nil())}, {"m", DW(0)}}));
  EXPECT_SAME_UNIT(*One({R("", 31, "a"), R("", 28, "0.5")}), *With(Arr({Str(u"a"), Dbl(0.5)}), "Searchable", Nil()));
}

TEST(TravellerTest, SubjectsMakeSeparateUnits) {
  std::vector<UnitPtr> units = Rebuild({R(".a", 6, "1", G(1)), R(".a", 6, "2", G(2)), R(".a", 6, "3", G(1))});
  ASSERT_EQ(units.size(), 3u);
  EXPECT_SAME_UNIT(*units[0], *Comp({{"a", DW(1)}}));
  EXPECT_SAME_UNIT(*units[1], *Comp({{"a", DW(2)}}));
  EXPECT_SAME_UNIT(*units[2], *Comp({{"a", DW(3)}}));
  // The all-zero subject means "no subject yet": its tuples join the next subject's unit.
  units = Rebuild({R(".a", 6, "1", Common::Guid()), R(".b", 6, "2", G(2))});
  ASSERT_EQ(units.size(), 1u);
  EXPECT_SAME_UNIT(*units[0], *Comp({{"a", DW(1)}, {"b", DW(2)}}));
  EXPECT_TRUE(Rebuild({}).empty());
}

TEST(TravellerTest, ValueTexts) {
  EXPECT_SAME_UNIT(*One({R("", 13, "a\xFF" "b")}), *Str(u"a\uFFFDb"));
  EXPECT_SAME_UNIT(*One({R("", 13, std::string("a\0b", 3))}), *Str(Common::WString(u"a\0b", 3)));
  EXPECT_SAME_UNIT(*One({R("", 10, "0.333333")}), *Dbl(0.333333));
  EXPECT_SAME_UNIT(*One({R("", 10, "0.3333333333333333")}), *Dbl(1.0 / 3));
  EXPECT_SAME_UNIT(*One({R("", 3, "-5")}), *SByte(-5));
  EXPECT_SAME_UNIT(*One({R("", 1, "7")}), *Bool(true));
  EXPECT_SAME_UNIT(*One({R("", 11)}), *Bytes({}));
  EXPECT_SAME_UNIT(*One({R("", 14)}), *F().CreateError(Common::Error()));
  EXPECT_SAME_UNIT(*One({R("", 12, "0123abcd-4567-89EF-0123-456789ABCDEF")}), *One({R("", 12, "0123ABCD-4567-89EF-0123-456789ABCDEF")}));
}

TEST(TravellerTest, InvalidTupleSets) {
  const std::string invalid = "Invalid tuple set for Unit generation";
  EXPECT_EQ(ErrorText({R(".a", 6, "5"), R(".a", 13, "x")}), invalid);
  EXPECT_EQ(ErrorText({R(".a.b", 6, "5"), R(".a", 6, "5")}), invalid);
  // Number and GUID texts that do not read are errors, never a silent 0.
  const std::pair<int, const char*> bad[] = {{6, ""}, {6, "x"}, {6, "1x"}, {7, "--1"}, {1, "true"}, {10, "1,5"},
                                             {10, "0.5 "}, {10, ""}, {12, "0123ABCD-4567-89EF-0123"},
                                             {12, "0123ABCD-4567-89EF-0123-456789ABCDEFxx"}, {30, "nope"}};
  for (const auto& b : bad) EXPECT_EQ(ErrorText({R(".a", b.first, b.second)}), invalid) << b.first << " " << b.second;
  EXPECT_EQ(ErrorText({R(".a", 15)}), invalid);
  EXPECT_EQ(ErrorText({R(".a", 6, "5"), R(".a", 24, "1")}),
            "Array unit is expected! Actual unit: ' Root (unsigned long) = 5\n'\n, value to add: ' Root (unsigned long) = 1\n'.");
  // A property path below a scalar is the type mismatch of the property lookup.
  try {
    Rebuild({R(".a", 6, "5"), R(".a.b", 6, "5")});
    ADD_FAILURE();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0xFA000Au);
  }
}

TEST(TravellerTest, PredicatesDeeperThanUnitsMayNestAreRefused) {
  auto path = [](size_t steps) {
    std::string text;
    for (size_t i = 0; i < steps; ++i) text += ".p";
    return text;
  };
  EXPECT_NE(One({R(path(kMaxUnitNesting), 6, "1")}), nullptr);
  for (size_t steps : {size_t{kMaxUnitNesting + 1}, size_t{200000}}) {
    EXPECT_EQ(ErrorText({R(path(steps), 6, "1")}), "Invalid tuple set for Unit generation") << steps;
  }
}

// Whether a property or trait anywhere in the unit has an empty name (a 'P' or 'T' block whose
// name record is an empty String; a match inside a payload only skips a unit).
bool HasEmptyName(const std::vector<uint8_t>& stream) {
  static const uint8_t kEmpty[] = {0x0D, 0, 0, 0, 0};
  for (size_t i = 0; i + 6 <= stream.size(); ++i) {
    if ((stream[i] == 'P' || stream[i] == 'T') && std::equal(kEmpty, kEmpty + 5, stream.begin() + i + 1)) return true;
  }
  return false;
}

// Every unit comes back from its stored rows with the same canonical bytes; a unit with an empty
// name where a predicate would need it is refused before any row is made.
TEST(TravellerTest, RoundTripOfRandomUnits) {
  PredicateDictionary dictionary;
  int checked = 0;
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    UnitPtr unit = RandomUnitMaker(seed, true).WithSearchableArrays().WithNaNPayloads().Make(3);
    const std::vector<uint8_t> stream = Stream(*unit);
    std::vector<Row> rows;
    try {
      rows = RowsOf(*unit, dictionary, G(seed));
    } catch (const Common::Error& e) {
      ASSERT_EQ(e.GetText(), u"POR: A property or trait with an empty name cannot be part of a flat predicate.");
      ASSERT_TRUE(HasEmptyName(stream)) << seed;
      continue;
    }
    std::vector<UnitPtr> back = Rebuild(rows);
    ASSERT_EQ(back.size(), 1u) << seed;
    // Item rows keep the elements of a Searchable array as a set: compare the rows then.
    if (std::any_of(rows.begin(), rows.end(), [](const Row& r) { return IsItemType(r.type); })) {
      ASSERT_EQ(RowsOf(*back[0], dictionary, G(seed)), rows) << seed;
    } else {
      ASSERT_EQ(Stream(*back[0]), stream) << seed;
    }
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

TEST(TravellerTest, RowsInTheOrderOfAStoreUpdatedByDiffs) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    UnitPtr expected;
  };
  Case cases[] = {
      {"typed object that lost its properties", {R("^Is", 13, "T"), R("", 16)}, With(Comp({}), "Is", Str(u"T"))},
      {"composite that became a scalar", {R("^t", 6, "3"), R("", 6, "5")}, With(DW(5), "t", DW(3))},
      {"valued Searchable after the elements", {R(".l", 24, "1"), R(".l^Searchable", 6, "1")},
       Comp({{"l", With(Arr({DW(1)}), "Searchable", DW(1))}})},
      {"valued Searchable before the elements", {R(".l^Searchable", 6, "1"), R(".l", 24, "1")},
       Comp({{"l", With(Arr({DW(1)}), "Searchable", DW(1))}})},
      {"valued Searchable after another path", {R(".l", 24, "1"), R(".m", 6, "0"), R(".l^Searchable", 6, "1")},
       Comp({{"l", With(Arr({DW(1)}), "Searchable", DW(1))}, {"m", DW(0)}})},
      {"both Searchable traits", {R(".l", 24, "1"), R(".l^Searchable", 6, "1"), R(".l^Searchable", 0)},
       Comp({{"l", With(With(Arr({DW(1)}), "Searchable", DW(1)), "Searchable", Nil())}})},
      {"root elements", {R("", 24, "1"), R("^Searchable", 6, "2")}, With(Arr({DW(1)}), "Searchable", DW(2))},
      {"no Searchable row", {R(".a.l", 33)}, Comp({{"a", Comp({{"l", With(Arr({}), "Searchable", Nil())}})}})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitPtr unit = One(c.rows);
    ASSERT_NE(unit, nullptr);
    EXPECT_SAME_UNIT(*unit, *c.expected);
  }
}

// An object written once and updated many times reads back from its rows, in the order the store
// keeps them, as the last unit written.
TEST(TravellerTest, RowsReadInInsertionOrderAfterDiffs) {
  PredicateDictionary dictionary;
  int updates = 0;
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    RandomUnitMaker maker(seed, true);
    maker.WithSearchableArrays().WithNaNPayloads().WithoutEmptyNames();
    Testing::RowStore store(dictionary);
    store.Write(*maker.Make(2));
    for (int step = 0; step < 8; ++step) {
      UnitPtr next = maker.Make(step % 3 + 1);
      store.Update(*next);
      std::vector<UnitPtr> back = Rebuild(store.rows);
      ASSERT_EQ(back.size(), 1u) << seed << " " << step;
      std::vector<Row> expected = RowsOf(*next, dictionary);
      if (std::any_of(expected.begin(), expected.end(), [](const Row& r) { return IsItemType(r.type); })) {
        std::vector<Row> actual = RowsOf(*back[0], dictionary);
        ASSERT_TRUE(std::is_permutation(actual.begin(), actual.end(), expected.begin(), expected.end()))
            << seed << " " << step;
      } else {
        ASSERT_EQ(Stream(*back[0]), Stream(*next)) << seed << " " << step;
      }
      ++updates;
    }
  }
  EXPECT_EQ(updates, 1200);
}

}  // namespace
}  // namespace Flat
}  // namespace Por
