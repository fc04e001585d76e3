// Unit paths: composing and splitting, lookups and their errors, trait path enumeration, and the
// puts, replacements and removals with what they leave behind when they fail.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/text.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"
#include "por/util/patterns.h"
#include "por/util/sort_keys.h"
#include "por/util/traits.h"
#include "por/util/view_decorators.h"
#include "por/util/unit_compare.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;
using Common::WString;

// Runs `f`, expecting a Common::Error of `code`; returns it.
template <class F>
Common::Error Raises(uint32_t code, F f) {
  try {
    f();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), code) << Common::ToUtf8(e.GetText());
    return e;
  }
  ADD_FAILURE() << "no error, expected " << std::hex << code;
  return {};
}

// {a: {b.c: 1, x: "s"}, list: [10, 11, 12], t: 5 ^Is "x", n: nil} ^Is "root" ^Two 1 ^Two 2
UnitPtr Sample() {
  UnitPtr root = Comp({{"a", Comp({{"b.c", DW(1)}, {"x", Str(u"s")}})},
                       {"list", Arr({DW(10), DW(11), DW(12)})},
                       {"t", With(DW(5), "Is", Str(u"x"))},
                       {"n", Nil()}});
  Trait(*root, "Is", Str(u"root"));
  Trait(*root, "Two", DW(1));
  Trait(*root, "Two", DW(2));
  return root;
}

uint32_t DWordAt(const View::Unit& root, const WString& path) {
  return Util::GetUnitValue<uint32_t>(Util::GetUnitByPath(path, root));
}

TEST(Paths, ComposeAndEscape) {
  EXPECT_EQ(Util::EscapePathToken("a.b^c"), u"a..b^^c");
  EXPECT_EQ(Util::MakePathSegment("x^y"), u".x^^y");
  EXPECT_EQ(Util::AppendPathSegment(u".a", "b.c"), u".a.b..c");
  WString path = u".a";
  Util::AppendPathSegmentInPlace(path, "b");
  EXPECT_EQ(path, u".a.b");
  EXPECT_EQ(Util::MakePathSegment(NameRef(std::string("\xE9"))), u".\u00E9");  // bytes widen one to one
}

TEST(Paths, SplitTable) {
  struct Case {
    const char16_t* path;
    const char* name;
    const char16_t* parent;
    int trait;  // -1: flag not written
  };
  const Case cases[] = {
      {u".a^b", "b", u".a", 1},       {u".a.b..c", "b.c", u".a", 0}, {u".a^^b", "a^b", u"", 0},
      {u"", "", u"", -1},             {u".", "", u".", -1},         {u"^", "", u"^", -1},
      {u"a", "a", u"", -1},           {u"a..b", "a.b", u"", -1},    {u".x.1", "1", u".x", 0},
      {u"^Is", "Is", u"", 1},         {u".a.b...c", ".c", u".a.b", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Common::ToUtf8(c.path));
    // Split twice with the flag preset both ways: unchanged both times means "not written".
    WString path = c.path, again = c.path;
    bool preset_true = true, preset_false = false;
    NameRef name = Util::SplitPath(path, &preset_true);
    Util::SplitPath(again, &preset_false);
    int flag = preset_true == preset_false ? (preset_true ? 1 : 0) : -1;
    EXPECT_EQ(name.ToString(), c.name);
    EXPECT_EQ(path, WString(c.parent));
    EXPECT_EQ(flag, c.trait);
  }
}

TEST(Paths, LookupTable) {
  UnitPtr root = Sample();
  EXPECT_EQ(Util::FindUnitByPath(u"", *root), root.get());
  EXPECT_EQ(DWordAt(*root, Util::AppendPathSegment(u".a", "b.c")), 1u);
  EXPECT_EQ(Util::FindUnitByPath(u"a", *root), Util::FindUnitByPath(u".a", *root));
  EXPECT_NE(Util::FindUnitByPath(u"a", *root), nullptr);
  EXPECT_EQ(DWordAt(*root, u".list.2"), 12u);
  EXPECT_EQ(DWordAt(*root, u"list.0"), 10u);
  EXPECT_EQ(Util::GetUnitValue<WString>(Util::GetUnitByPath(u"^Is", *root)), u"root");
  EXPECT_EQ(Util::GetUnitValue<WString>(Util::GetUnitByPath(u".t^Is", *root)), u"x");

  // Find answers null for everything that is simply not there.
  for (const char16_t* missing : {u".list.x", u".list.3", u".list.99999999999", u".zz", u".a.zz.y", u"^None",
                                  u".t^None", u".list.-1"}) {
    SCOPED_TRACE(Common::ToUtf8(missing));
    EXPECT_EQ(Util::FindUnitByPath(missing, *root), nullptr);
    EXPECT_FALSE(Util::HasUnitAtPath(missing, *root));
  }
  EXPECT_TRUE(Util::HasUnitAtPath(u".n", *root));

  // Several traits of the name are an error for Find and Get alike; the Get forms keep theirs.
  Raises(0xFA001C, [&] { Util::FindUnitByPath(u"^Two", *root); });
  Raises(0xFA001C, [&] { Util::GetUnitByPath(u"^Two", *root); });
  Raises(0xFA001D, [&] { Util::GetUnitByPath(u"^None", *root); });
  Raises(0xFA000F, [&] { Util::GetUnitByPath(u".list.3", *root); });
  Common::Error branch = Raises(0xFA001B, [&] { Util::GetUnitByPath(u".a.zz", *root); });
  EXPECT_EQ(branch.GetText(), u"POR: Branch '.a.zz' cannot be found.");
  Raises(0xFA001B, [&] { Util::GetUnitByPath(u".list.x", *root); });
  // A property step into a scalar is a type mismatch.
  Raises(0xFA000A, [&] { Util::FindUnitByPath(u".t.x", *root); });
}

// A decorator makes its composite value inside Accept; lookups must finish their work there.
TEST(Paths, ViewsThatMakeValuesOnTheFly) {
  UnitPtr inner = Comp({{"x", With(DW(4), "M", Nil())}});
  UnitPtr base = Comp({{"a", DW(1)}, {"list", Arr({DW(5)})}});
  View::PropertyReplacingUnitDecorator view(*base, "r", *inner);
  EXPECT_EQ(Util::FindUnitByPath(u".r.x", view), Util::FindUnitByPath(u".x", *inner));
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(Util::GetUnitByPath(u".list.0", view)), 5u);
  std::vector<WString> paths;
  Util::CollectTraitPaths(view, "M", paths, false);
  EXPECT_EQ(paths, std::vector<WString>{u".r.x"});
  EXPECT_TRUE(Util::MatchesPattern(view, *Comp({{"r", Comp({{"x", DW(4)}})}})));
  EXPECT_FALSE(Util::MatchesPattern(view, *Comp({{"r", Comp({{"x", DW(5)}})}})));
  auto is_four = MakeProcessor<const View::Unit>([](const View::Unit& u) { return Util::ValuesEqual(u, *DW(4)); });
  EXPECT_EQ(Util::FindUnitPath(view, is_four), u".r.x");
  EXPECT_EQ(Util::CompareByKeys(view, *Comp({{"r", Comp({{"x", DW(3)}})}}), {{u".r.x", false}}), 1);
}

TEST(Paths, ConstructionLookupsFollowTraitSteps) {
  UnitPtr root = Comp({{"a", With(Comp({}), "T", Comp({{"x", DW(1)}}))}});
  Construction::Unit* x = Util::FindConstructionUnitByPath(u".a^T.x", *root);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x, Util::FindUnitByPath(u".a^T.x", *root));
  Construction::Unit& list = Util::GetConstructionUnitByPath(u"", *root);
  EXPECT_EQ(&list, root.get());
  EXPECT_EQ(Util::FindConstructionUnitByPath(u".a^U", *root), nullptr);
  Raises(0xFA001D, [&] { Util::GetConstructionUnitByPath(u".a^U", *root); });
  Raises(0xFA001B, [&] { Util::GetConstructionUnitByPath(u".b", *root); });
}

TEST(Paths, WalkPathTable) {
  struct Collector : Util::PathWalker {
    std::vector<std::string> steps;
    bool empty = false;
    void OnStep(const NameRef& token) override { steps.push_back(token.ToString()); }
    void OnEmptyPath() override { empty = true; }
  };
  struct Case {
    const char16_t* path;
    std::vector<std::string> steps;
  };
  const Case good[] = {
      {u".a...b", {"a", ".b"}}, {u".a....b", {"a..b"}}, {u".a.b", {"a", "b"}},
      {u".a^b", {"a^b"}},       {u".a..", {"a."}},       {u"...a", {".a"}},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(Common::ToUtf8(c.path));
    Collector collector;
    Util::WalkPath(c.path, collector);
    EXPECT_EQ(collector.steps, c.steps);
    EXPECT_FALSE(collector.empty);
  }
  Collector root;
  Util::WalkPath(u"", root);
  EXPECT_TRUE(root.empty);
  EXPECT_TRUE(root.steps.empty());

  struct Bad {
    const char16_t* path;
    const char16_t* text;
  };
  const Bad bad[] = {
      {u"a", u"POR: Beginning of unit path 'a' contains an incorrect symbol."},
      {u".", u"POR: Unit path '.' contains an empty token."},
      {u"..a", u"POR: Unit path '..a' contains an empty token."},
      {u".a.", u"POR: There is an invalid separator at the end of path '.a.'."},
      {u".a...", u"POR: There is an invalid separator at the end of path '.a...'."},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(Common::ToUtf8(b.path));
    Collector collector;
    Common::Error e = Raises(0xFA0001, [&] { Util::WalkPath(b.path, collector); });
    EXPECT_EQ(e.GetText(), WString(b.text));
    EXPECT_TRUE(collector.steps.empty());  // nothing is reported for a bad path
  }
}

TEST(Paths, EnumerateTraitPaths) {
  // {k: 1^M, a: {b: 2^M ^M2}^M, list: [0, 3^M]}, the trait value of ^Q holds {q: 4^M}.
  UnitPtr root = Comp({{"k", With(DW(1), "M", Nil())},
                       {"a", With(Comp({{"b", With(With(DW(2), "M", Nil()), "M", DW(2))}}), "M", Nil())},
                       {"list", Arr({DW(0), With(DW(3), "M", Nil())})}});
  Trait(*root, "Q", Comp({{"q", With(DW(4), "M", Nil())}}));
  Trait(*root, "M", Nil());  // the root itself is not tested

  std::vector<WString> paths;
  Util::CollectTraitPaths(*root, "M", paths, false);
  EXPECT_EQ(paths, (std::vector<WString>{u".a", u".a.b", u".k", u".list.1"}));
  paths.clear();
  Util::CollectTraitPaths(*root, "M", paths, true);
  EXPECT_EQ(paths, (std::vector<WString>{u".a", u".a.b", u".k", u".list.1", u"^Q.q"}));
  for (const WString& path : paths) EXPECT_NE(Util::FindUnitByPath(path, *root), nullptr);

  struct FirstTwo : Util::PathConsumer {
    std::vector<WString> seen;
    bool OnPath(const WString& path) override {
      seen.push_back(path);
      return seen.size() == 2;
    }
  } first_two;
  Util::EnumerateTraitPaths(*root, "M", first_two, true);
  EXPECT_EQ(first_two.seen, (std::vector<WString>{u".a", u".a.b"}));
}

TEST(Paths, PutUnitCopyAtPath) {
  UnitPtr value = With(DW(7), "t", Nil());
  auto plain = Util::PutUnitCopyAtPath(nullptr, *value, u"", F());
  EXPECT_TRUE(Util::UnitsEqual(*plain, *value));

  auto built = Util::PutUnitCopyAtPath(nullptr, *value, u".a.b", F());
  EXPECT_TRUE(Util::UnitsEqual(*built, *Comp({{"a", Comp({{"b", With(DW(7), "t", Nil())}})}})));

  std::shared_ptr<Construction::Unit> root(Comp({{"a", Comp({{"b", DW(1)}, {"c", DW(2)}})}, {"s", DW(3)}}));
  auto same = Util::PutUnitCopyAtPath(root, *value, u".a.b", F());
  EXPECT_EQ(same, root);
  EXPECT_EQ(DWordAt(*root, u".a.b"), 7u);
  EXPECT_EQ(DWordAt(*root, u".a.c"), 2u);

  // Through a non-composite: the path and the token in fields, the tree untouched.
  UnitPtr before = Util::CopyUnit(*root, F());
  Common::Error e = Raises(0xFA0001, [&] { Util::PutUnitCopyAtPath(root, *value, u".s.x.y", F()); });
  EXPECT_EQ(e.GetText(), u"POR: An internal error has occurred.");
  EXPECT_EQ(WString(e.GetWideField("path")), u".s.x.y");
  EXPECT_STREQ(e.GetAnsiField("token"), "s");
  EXPECT_TRUE(Util::UnitsEqual(*root, *before));
  Raises(0xFA0001, [&] { Util::PutUnitCopyAtPath(root, *value, u"s", F()); });  // malformed dot path
}

TEST(Paths, PutUnitAtPath) {
  UnitPtr value = DW(7);
  std::unique_ptr<Construction::Unit> root;
  Util::PutUnitAtPath(root, u".a.b", *value, F());
  EXPECT_TRUE(Util::UnitsEqual(*root, *Comp({{"a", Comp({{"b", DW(7)}})}})));

  root = Comp({{"a", Comp({{"b", DW(1)}, {"c", DW(2)}})}, {"n", Nil()}, {"s", DW(3)}});
  Util::PutUnitAtPath(root, u".a.b", *Str(u"x"), F());
  Util::PutUnitAtPath(root, u".n.m", *value, F());  // a Nil on the way becomes a composite
  Util::PutUnitAtPath(root, u".a..b", *value, F());  // the name "a.b"
  EXPECT_TRUE(Util::UnitsEqual(*root, *Comp({{"a", Comp({{"b", Str(u"x")}, {"c", DW(2)}})},
                                             {"a.b", DW(7)},
                                             {"n", Comp({{"m", DW(7)}})},
                                             {"s", DW(3)}})));

  // A failing put leaves the root exactly as it was (the old unit is not lost).
  UnitPtr before = Util::CopyUnit(*root, F());
  const Construction::Unit* identity = root.get();
  Raises(0xFA000A, [&] { Util::PutUnitAtPath(root, u".s.x", *value, F()); });
  Raises(0xFA0001, [&] { Util::PutUnitAtPath(root, u".a.", *value, F()); });
  Raises(0xFA0001, [&] { Util::PutUnitAtPath(root, u"a", *value, F()); });
  EXPECT_EQ(root.get(), identity);
  EXPECT_TRUE(Util::UnitsEqual(*root, *before));

  std::unique_ptr<Construction::Unit> scalar = DW(1);
  Raises(0xFA000A, [&] { Util::PutUnitAtPath(scalar, u".x", *value, F()); });
  EXPECT_TRUE(Util::UnitsEqual(*scalar, *DW(1)));

  // The empty path replaces the root; a Nil root becomes a composite.
  Util::PutUnitAtPath(root, u"", *value, F());
  EXPECT_TRUE(Util::UnitsEqual(*root, *value));
  std::unique_ptr<Construction::Unit> nil = Nil();
  Util::PutUnitAtPath(nil, u".a", *value, F());
  EXPECT_TRUE(Util::UnitsEqual(*nil, *Comp({{"a", DW(7)}})));
}

TEST(Paths, PutsRefusePathsDeeperThanUnitsMayNest) {
  auto path = [](size_t steps, const char16_t* step) {
    Common::WString text;
    for (size_t i = 0; i < steps; ++i) text += step;
    return text;
  };
  const Common::WString allowed = path(kMaxUnitNesting, u".p");
  UnitPtr root = Comp({});
  Util::PutUnitAtPath(root, allowed, *DW(1), F());
  EXPECT_NE(Util::BuildUnitAtPath(allowed, nullptr, *DW(1), F()), nullptr);
  for (size_t steps : {size_t{kMaxUnitNesting + 1}, size_t{200000}}) {
    const Common::WString deep = path(steps, u".p");
    const std::function<void()> puts[] = {
        [&] { Util::PutUnitAtPath(root, deep, *DW(1), F()); },
        [&] { Util::PutUnitCopyAtPath(nullptr, *DW(1), deep, F()); },
        [&] { Util::PutUnitCopyAtTokenPath(nullptr, *DW(1), deep, F()); },
        [&] { Util::BuildUnitAtPath(deep, nullptr, *DW(1), F()); },
    };
    for (const auto& put : puts) {
      try {
        put();
        ADD_FAILURE() << steps;
      } catch (const ModuleError& e) {
        EXPECT_EQ(e.GetCode(), 0xFA0001u);
        EXPECT_NE(Common::ToUtf8(e.GetText()).find("512 levels"), std::string::npos);
      }
    }
  }
}

TEST(Paths, ReplaceUnitAtPath) {
  UnitPtr root = Sample();
  root = Util::ReplaceUnitAtPath(u".a.x", std::move(root), *DW(9), F());
  EXPECT_EQ(DWordAt(*root, u".a.x"), 9u);
  root = Util::ReplaceUnitAtPath(u".list.1", std::move(root), *DW(21), F());
  EXPECT_TRUE(Util::UnitsEqual(Util::GetUnitByPath(u".list", *root), *Arr({DW(10), DW(21), DW(12)})));

  // A trait step: the old unit picks which value of the name is replaced; the others stay.
  root = Util::ReplaceUnitAtPath(u"^Two", std::move(root), *DW(1), *DW(5), F());
  UnitPtr expected_traits = With(With(With(Nil(), "Is", Str(u"root")), "Two", DW(2)), "Two", DW(5));
  EXPECT_TRUE(Util::TraitsEqual(*root, *expected_traits));
  // The four-argument form adds the value once (old = new), never as a property.
  root = Util::ReplaceUnitAtPath(u"^Is", std::move(root), *Str(u"root"), F());
  EXPECT_TRUE(Util::TraitsEqual(*root, *expected_traits));
  EXPECT_EQ(Util::FindUnitByPath(u".", *root), nullptr);  // no empty-named property appeared
  // A nested trait value.
  root = Util::ReplaceUnitAtPath(u".t^Is", std::move(root), *Str(u"x"), *Str(u"y"), F());
  EXPECT_EQ(Util::GetUnitValue<WString>(Util::GetUnitByPath(u".t^Is", *root)), u"y");
  // The empty path replaces the root.
  EXPECT_TRUE(Util::UnitsEqual(*Util::ReplaceUnitAtPath(u"", std::move(root), *DW(3), F()), *DW(3)));

  UnitPtr other = Sample();
  try {
    other = Util::ReplaceUnitAtPath(u".zz.y", std::move(other), *DW(1), F());
    ADD_FAILURE() << "a missing parent";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0xFA001Bu);
  }
  UnitPtr list = Comp({{"l", Arr({DW(1)})}});
  try {
    list = Util::ReplaceUnitAtPath(u".l.4", std::move(list), *DW(1), F());
    ADD_FAILURE() << "an index past the end";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0xFA000Fu);
  }
}

TEST(Paths, BuildUnitAtPath) {
  UnitPtr value = With(DW(7), "t", Nil());
  UnitPtr built = Util::BuildUnitAtPath(u".a.b", nullptr, *value, F());
  EXPECT_TRUE(Util::UnitsEqual(*built, *Comp({{"a", Comp({{"b", With(DW(7), "t", Nil())}})}})));
  // Existing composites are continued; a trait step opens a trait.
  built = Util::BuildUnitAtPath(u".a.c", std::move(built), *DW(1), F());
  built = Util::BuildUnitAtPath(u"^Is", std::move(built), *Str(u"x"), F());
  built = Util::BuildUnitAtPath(u".a^T", std::move(built), *DW(2), F());
  UnitPtr expected = With(Comp({{"a", With(Comp({{"b", With(DW(7), "t", Nil())}, {"c", DW(1)}}), "T", DW(2))}}), "Is",
                          Str(u"x"));
  EXPECT_TRUE(Util::UnitsEqual(*built, *expected));
}

TEST(Paths, RemoveUnitAtPath) {
  UnitPtr root = Comp({{"a", Comp({{"b", DW(1)}, {"T", DW(2)}})}, {"l", Arr({DW(1), DW(2)})}});
  Trait(*root, "T", DW(1));
  Trait(*root, "T", DW(2));
  Construction::Unit& a = *Util::FindConstructionUnitByPath(u".a", *root);
  Trait(a, "T", DW(3));
  Util::RemoveUnitAtPath(*root, u".a^T");  // the traits, never the property of that name
  EXPECT_TRUE(Util::UnitsEqual(a, *Comp({{"b", DW(1)}, {"T", DW(2)}})));
  Util::RemoveUnitAtPath(*root, u"^T");  // every trait of the name
  EXPECT_FALSE(Util::HasTraits(*root));
  Util::RemoveUnitAtPath(*root, u".a.b");
  Util::RemoveUnitAtPath(*root, u".l.0");
  Util::RemoveUnitAtPath(*root, u".zz.y");  // nothing there: silent
  Util::RemoveUnitAtPath(*root, u".a.zz");
  Util::RemoveUnitAtPath(*root, u".l.7");
  Util::RemoveUnitAtPath(*root, u"");
  EXPECT_TRUE(Util::UnitsEqual(*root, *Comp({{"a", Comp({{"T", DW(2)}})}, {"l", Arr({DW(2)})}})));
}

TEST(Paths, LocatedUnit) {
  UnitPtr unit = DW(1);
  Util::LocatedUnit found(u".a", unit.get());
  EXPECT_FALSE(found.IsEmpty());
  EXPECT_EQ(&found.GetUnit(), unit.get());
  Util::LocatedUnit none(u".b", nullptr);
  EXPECT_TRUE(none.IsEmpty());
  Common::Error e = Raises(0xFA001E, [&] { none.GetUnit(); });
  EXPECT_EQ(e.GetText(), u"POR unit empty.");
}

}  // namespace
}  // namespace Por
