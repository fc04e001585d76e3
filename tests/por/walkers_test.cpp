// Unit walks, the filtering walker, composite walks and trait removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "por/module_error.h"
#include "por/util/arrays.h"
#include "por/util/composite_walker.h"
#include "por/util/filtering_walker.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_walker.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;

// Records events as short texts: B, E, P:name, T:name, C, A and value texts such as dw:5.
class Recorder : public Util::UnitWalker {
 public:
  std::vector<std::string> events;
  std::string Text() const {
    std::string out;
    for (const std::string& e : events) out += (out.empty() ? "" : " ") + e;
    return out;
  }
  void BeginUnit() override { events.push_back("B"); }
  void EndUnit() override { events.push_back("E"); }
  void OnProperty(const NameRef& n) override { events.push_back("P:" + n.ToString()); }
  void OnTrait(const NameRef& n) override { events.push_back("T:" + n.ToString()); }
  void OnNil() override { events.push_back("nil"); }
  void OnError(const Common::Error& v) override { events.push_back("err:" + std::to_string(v.GetCode())); }
  void OnString(const Common::WString& v) override { events.push_back("s:" + std::string(v.begin(), v.end())); }
  void OnGuid(const Common::Guid&) override { events.push_back("guid"); }
  void OnBlob(const Blob& v) override { events.push_back("blob:" + std::to_string(v.size())); }
  void OnDouble(double v) override { events.push_back("d:" + std::to_string(v)); }
  void OnSQWord(int64_t v) override { events.push_back("sqw:" + std::to_string(v)); }
  void OnQWord(uint64_t v) override { events.push_back("qw:" + std::to_string(v)); }
  void OnSDWord(int32_t v) override { events.push_back("sdw:" + std::to_string(v)); }
  void OnDWord(uint32_t v) override { events.push_back("dw:" + std::to_string(v)); }
  void OnSWord(int16_t v) override { events.push_back("sw:" + std::to_string(v)); }
  void OnWord(uint16_t v) override { events.push_back("w:" + std::to_string(v)); }
  void OnSByte(int8_t v) override { events.push_back("sb:" + std::to_string(v)); }
  void OnByte(uint8_t v) override { events.push_back("b:" + std::to_string(v)); }
  void OnBoolean(bool v) override { events.push_back(v ? "true" : "false"); }
  void OnArray() override { events.push_back("A"); }
  void OnComposite() override { events.push_back("C"); }
};

std::string WalkText(const View::Unit& unit) {
  Recorder recorder;
  Util::WalkValueFirstGuide guide;
  Util::Walk(unit, guide, recorder);
  return recorder.Text();
}

TEST(Walk, EventOrder) {
  EXPECT_EQ(WalkText(*DW(5)), "B dw:5 E");
  EXPECT_EQ(WalkText(*Comp({})), "B C E");
  EXPECT_EQ(WalkText(*Arr({})), "B A E");
  // Property units: value, members, traits, then their EndUnit; root traits after all properties.
  UnitPtr unit = With(Comp({{"b", With(Arr({Bool(true)}), "x", Nil())}, {"a", SByte(-2)}}), "r", Str(u"v"));
  EXPECT_EQ(WalkText(*unit), "B C P:a B sb:-2 E P:b B A B true E T:x B nil E E T:r B s:v E E");
  // A trait value with traits of its own is walked completely.
  UnitPtr deep = With(Nil(), "t", With(Comp({{"p", QW(1)}}), "u", Word(2)));
  EXPECT_EQ(WalkText(*deep), "B nil T:t B C P:p B qw:1 E T:u B w:2 E E E");
}

TEST(Walk, NotRecursiveWithTraits) {
  UnitPtr unit = With(Comp({{"a", DW(1)}}), "t", Comp({{"inner", DW(2)}}));
  Recorder recorder;
  Util::WalkValueFirstGuide inner;
  Util::WalkNotRecursiveWithTraitsGuide guide(inner);
  Util::Walk(*unit, guide, recorder);
  EXPECT_EQ(recorder.Text(), "B C T:t B C P:inner B dw:2 E E E");
}

class ArrayFilter final : public Util::BaseValueFilter {
 public:
  using BaseValueFilter::BaseValueFilter;
  void OnArray() override { activator().Activate(); }
};

class ArrayFilterFactory final : public Util::WalkingFilterFactory {
 public:
  std::unique_ptr<Util::UnitWalker> Create(Util::FilterActivator& activator) override {
    return std::make_unique<ArrayFilter>(activator);
  }
};

TEST(FilteringWalker, HidesWholeUnits) {
  UnitPtr unit = Comp({{"a", With(Arr({Arr({DW(1)}), DW(2)}), "t", Nil())}, {"b", DW(3)}});
  Recorder recorder;
  ArrayFilterFactory factory;
  Util::FilteringWalker filtering(recorder, factory);
  Util::WalkValueFirstGuide guide;
  Util::Walk(*unit, guide, filtering);
  // The hidden array arrives as Nil: nested units and its trait are swallowed, the walk goes on.
  EXPECT_EQ(recorder.Text(), "B C P:a B nil E P:b B dw:3 E E");
}

TEST(FilteringWalker, TraitNameFilter) {
  Util::FilterUnitByTraitName filter("n");
  EXPECT_TRUE(filter.Accept(*DW(1)));
  EXPECT_FALSE(filter.Accept(*With(With(DW(1), "n", DW(1)), "n", DW(2))));
}

class CompositeRecorder final : public Util::CompositeWalker {
 public:
  std::string text;
  void EnterUnit(const View::Unit&) override { text += "<"; }
  void OnPropertyName(const NameRef& name) override { text += name.ToString(); }
  void LeaveUnit() override { text += ">"; }
};

TEST(CompositeWalk, FilteredByTrait) {
  UnitPtr unit = Comp({{"a", Comp({{"x", DW(1)}, {"hidden", With(Comp({{"deep", DW(1)}}), "Obscured", Nil())}})},
                       {"list", Arr({Comp({{"not", Nil()}})})},
                       {"secret", With(DW(2), "Obscured", Nil())}});
  CompositeRecorder plain;
  Util::DriveComposite(*unit, plain);
  EXPECT_EQ(plain.text, "<a<hidden<deep<>>x<>>list<>secret<>>");  // arrays are not entered

  CompositeRecorder target;
  Util::FilterUnitByTraitName filter("Obscured");
  Util::FilteringCompositeWalker filtering(filter, target);
  Util::DriveComposite(*unit, filtering);
  EXPECT_EQ(target.text, "<a<x<>>list<>>");

  CompositeRecorder rejected;
  Util::FilteringCompositeWalker root_filter(filter, rejected);
  Util::DriveComposite(*With(Comp({{"a", DW(1)}}), "Obscured", Nil()), root_filter);
  EXPECT_EQ(rejected.text, "");

  EXPECT_THROW(Util::DriveComposite(*DW(1), plain), Common::Error);
}

TEST(CompositeWalk, BridgeToUnitWalker) {
  UnitPtr unit = With(Comp({{"a", Arr({DW(1)})}, {"b", With(Comp({{"c", DW(2)}}), "t", DW(3))}}), "r", Nil());
  Recorder recorder;
  Util::CompositeWalker2UnitWalker bridge(recorder);
  Util::DriveComposite(*unit, bridge);
  // As a value-first walk, except that arrays arrive without their elements.
  EXPECT_EQ(recorder.Text(), "B C T:r B nil E P:a B A E P:b B C T:t B dw:3 E P:c B dw:2 E E E");
}

TEST(TraitRemoval, RecursiveThroughPropertiesAndElements) {
  UnitPtr unit = With(Comp({{"a", With(DW(1), "x", Nil())}, {"l", Arr({With(DW(1), "x", Nil()), DW(2)})}}), "x",
                      With(Nil(), "x", Nil()));
  EXPECT_EQ(Util::RemoveTraitsRecursively(*unit, NameRef("x")), 3u);
  EXPECT_TRUE(Util::UnitsEqual(*unit, *Comp({{"a", DW(1)}, {"l", Arr({DW(1), DW(2)})}})));
}

TEST(SearchableArray, WrapsOrMarks) {
  UnitPtr wrapped = Util::MakeSearchableArray(DW(1), F());
  EXPECT_TRUE(Util::UnitsEqual(*wrapped, *With(Arr({DW(1)}), "Searchable", Nil())));
  UnitPtr marked = Util::MakeSearchableArray(With(Arr({}), "Searchable", Nil()), F());
  EXPECT_EQ(TraitList(*marked).size(), 1u);
  EXPECT_THROW(Util::MakeSearchableArray(nullptr, F()), ModuleError);
}

}  // namespace
}  // namespace Por
