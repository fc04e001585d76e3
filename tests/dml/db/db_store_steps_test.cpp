// An update's change and tuple difference worked out on the patched properties alone must say
// what the whole-object difference says.
#include "dml/db/db_store_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "por/flat/predicate_dictionary.h"
#include "por/flat/tuple_diff.h"
#include "por/unit_fixtures.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/value_access.h"
#include "por/util/unit_compare.h"

namespace Dml {
namespace {

using namespace Por::Testing;

// Reports as "+.a 6 5", "~.a 6 6", "-.a 6 5".
class Reports final : public Por::Flat::TupleDiff, public Por::Flat::NullTupleVisitor {
 public:
  explicit Reports(Por::Flat::PredicateDictionary& dictionary) : dictionary_(dictionary) {}
  void Added(const Por::Flat::Tuple& tuple) override { Report('+', tuple); }
  void Changed(const Por::Flat::Tuple& tuple) override { Report('~', tuple); }
  void Removed(const Por::Flat::Tuple& tuple) override { Report('-', tuple); }
  void Predicate(const Por::Flat::TuplePredicate& predicate) override { line_ += dictionary_.Render(predicate); }
  void Value(int type, const void* data, size_t size) override {
    line_ += " " + std::to_string(type) + " " + std::string(static_cast<const char*>(data), size);
  }
  std::vector<std::string> lines;

 private:
  void Report(char kind, const Por::Flat::Tuple& tuple) {
    line_ = std::string(1, kind);
    tuple.Accept(*this);
    lines.push_back(line_);
  }
  Por::Flat::PredicateDictionary& dictionary_;
  std::string line_;
};

UnitPtr Searchable(std::initializer_list<Item> elements) { return With(Arr(elements), "Searchable", Nil()); }

UnitPtr Stored() {
  return Comp({{"Name", Str(u"one")},
               {"Size", DW(4096)},
               {"Tags", Searchable({Str(u"a"), Str(u"b")})},
               {"Inner", Comp({{"x", DW(1)}, {"y", With(DW(2), "Unit", Str(u"m"))}})}});
}

TEST(PatchedPropertiesTest, SameChangeAndRowsAsTheWholeObject) {
  struct Case {
    const char* name;
    UnitPtr after;
  };
  Case cases[] = {
      {"one value", Comp({{"Name", Str(u"one")},
                          {"Size", DW(4097)},
                          {"Tags", Searchable({Str(u"a"), Str(u"b")})},
                          {"Inner", Comp({{"x", DW(1)}, {"y", With(DW(2), "Unit", Str(u"m"))}})}})},
      {"added, removed and nested",
       Comp({{"Name", Str(u"one")}, {"Inner", Comp({{"x", DW(3)}})}, {"New", Comp({})}, {"Tags", Nil()}})},
      {"searchable elements and a trait", Comp({{"Name", Str(u"one")},
                                                {"Size", DW(4096)},
                                                {"Tags", Searchable({Str(u"b"), Str(u"c"), Str(u"d")})},
                                                {"Inner", Comp({{"x", DW(1)}, {"y", With(DW(2), "Unit", Str(u"s"))}})}})},
      {"a value becomes a searchable array", Comp({{"Name", Searchable({Str(u"one"), Str(u"two")})},
                                                   {"Size", DW(4096)},
                                                   {"Tags", Str(u"a")},
                                                   {"Inner", DW(1)}})},
      {"one property left", Comp({{"Size", Str(u"4096")}})},
  };
  Por::Flat::PredicateDictionary dictionary;
  Common::Guid subject;
  subject.data1 = 1;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Dml::ObjectPtr before = ObjectPtr(Stored());
    UnitPtr diff = Por::Util::CreatePackedDiff(*before, *c.after, F());
    Dml::ObjectPtr patched = MakePatchedUnit(before, *diff, F());
    ASSERT_TRUE(Por::Util::UnitsEqual(*patched, *c.after));
    std::vector<Por::NameRef> names;
    ASSERT_TRUE(FindPatchedProperties(*before, *diff, *patched, names));
    EXPECT_TRUE(PropertiesDiffer(*before, *patched, names));
    EXPECT_FALSE(PropertiesDiffer(*before, *before, names));
    // The properties the diff leaves alone are the stored units themselves, not copies.
    Por::Util::WithComposite(*before, [&](const Por::View::CompositeValue& stored) {
      auto each = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        if (std::find(names.begin(), names.end(), property.GetName()) != names.end()) return false;
        const Por::View::Property* kept = Por::Util::FindProperty(*patched, property.GetName());
        EXPECT_TRUE(kept != nullptr && &kept->GetUnit() == &property.GetUnit()) << property.GetName().GetText();
        return false;
      });
      stored.ForEach(each);
    });
    Reports whole(dictionary);
    DiffTupleCollections(*before, *patched, subject, whole, dictionary);
    Reports parts(dictionary);
    DiffPropertyTuples(*before, *patched, names, subject, parts, dictionary);
    std::sort(whole.lines.begin(), whole.lines.end());
    std::sort(parts.lines.begin(), parts.lines.end());
    EXPECT_FALSE(whole.lines.empty());
    EXPECT_EQ(parts.lines, whole.lines);
  }
}

TEST(PatchedPropertiesTest, OtherUpdatesTakeTheWholeObject) {
  const Dml::ObjectPtr before = ObjectPtr(Stored());
  std::vector<Por::NameRef> names;
  // Every property removed: the root gets a tuple of its own.
  {
    UnitPtr diff = Por::Util::CreatePackedDiff(*before, *Comp({}), F());
    Dml::ObjectPtr patched = MakePatchedUnit(before, *diff, F());
    EXPECT_FALSE(FindPatchedProperties(*before, *diff, *patched, names));
  }
  // An empty stored composite loses its tuple.
  {
    const Dml::ObjectPtr empty = ObjectPtr(Comp({}));
    UnitPtr diff = Por::Util::CreatePackedDiff(*empty, *Comp({{"a", DW(1)}}), F());
    Dml::ObjectPtr patched = MakePatchedUnit(empty, *diff, F());
    EXPECT_FALSE(FindPatchedProperties(*empty, *diff, *patched, names));
  }
  // A diff that changes the root's traits too.
  {
    UnitPtr after = With(Stored(), "Kind", Str(u"k"));
    UnitPtr diff = Por::Util::CreatePackedDiff(*before, *after, F());
    Dml::ObjectPtr patched = MakePatchedUnit(before, *diff, F());
    EXPECT_FALSE(FindPatchedProperties(*before, *diff, *patched, names));
  }
  // Not a packed diff, and a root that is no composite.
  {
    UnitPtr plain = Comp({{"Size", DW(1)}});
    EXPECT_FALSE(FindPatchedProperties(*before, *plain, *before, names));
    UnitPtr scalar = DW(1);
    UnitPtr diff = Por::Util::CreatePackedDiff(*scalar, *DW(2), F());
    EXPECT_FALSE(FindPatchedProperties(*scalar, *diff, *DW(2), names));
  }
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace Dml
