// The plain query recipient's answers and the version-2 id registry.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/text.h"
#include "dml/dml_error.h"
#include "dml/sql/id_registry.h"
#include "dml/sql/query_recipient.h"
#include "por/flat/tuple.h"

namespace {

TEST(SqlQueryRecipientTest, DialectsAndTables) {
  Dml::TableNames names("X");
  Dml::SqlQueryRecipient v1(1, names);
  EXPECT_EQ(v1.Dialect(), 1);
  EXPECT_FALSE(v1.IsNormalized());
  EXPECT_EQ(v1.MainTable(), u"");
  EXPECT_EQ(v1.NumericTable(), u"XBusinessObjects");
  EXPECT_EQ(v1.StringTable(), u"XBusinessObjects");
  Dml::SqlQueryRecipient v2(0, names);
  EXPECT_TRUE(v2.IsNormalized());
  EXPECT_EQ(v2.MainTable(), u"XNormTuple");
  EXPECT_EQ(v2.NumericTable(), u"XNumericTuple");
  EXPECT_EQ(v2.StringTable(), u"XStringTuple");
  EXPECT_FALSE(v2.StoresNativeNumbers());
  EXPECT_FALSE(v2.UsesValueKeys());
  EXPECT_TRUE(v2.PrepareOrderedPredicate(13, ".a"));
  EXPECT_THROW(Dml::SqlQueryRecipient(2, names), Common::Error);
}

TEST(SqlQueryRecipientTest, Answers) {
  Dml::SqlQueryRecipient recipient(Dml::TableNamesV1(""));
  const std::pair<const char16_t*, int> classes[] = {
      {u"1", 0}, {u"25", 2}, {u"7", 1}, {u"6", 2}, {u"41", 2}, {u"42", 1}, {u"", 1}, {u"abc", 1}, {u"4294967297", 0},
  };
  for (const auto& c : classes) EXPECT_EQ(recipient.ClassifyPredicate(c.first), c.second) << Common::ToUtf8(c.first);
  EXPECT_EQ(recipient.Hash("a", 1), 2654435866u);
  EXPECT_EQ(recipient.Hash("", 0), 0u);
  EXPECT_EQ(recipient.Hash("abc", 3), 4216411921u);
  EXPECT_EQ(recipient.ValueKeyText(u""), u"0");
  EXPECT_EQ(recipient.ValueKeyText(u"a"), u"2654435866");
  // Over the UTF-8 bytes: U+00E9 is C3 A9.
  EXPECT_EQ(recipient.ValueKeyText(u"\u00E9"), Common::WidenBytes(std::to_string(recipient.Hash("\xC3\xA9", 2))));
  for (auto call : {+[](Dml::SqlQueryRecipient& r) { r.LookupPredicate(".a"); },
                    +[](Dml::SqlQueryRecipient& r) { r.LookupSubject(Common::Guid()); }}) {
    try {
      call(recipient);
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), 1u);
      EXPECT_NE(error.GetText().find(u"DML: Method 'SqlQueryRecipient::Lookup"), Common::WString::npos);
    }
  }
}

class Registry final : public Dml::IndexedPredicateRegistry {
 public:
  Registry() : Dml::IndexedPredicateRegistry(Por::Flat::PredicateDictionary::Global()) {}
  void Load(Data::Connection&) override {}
};

Common::Guid MakeGuid(uint32_t n) {
  Common::Guid guid;
  guid.data1 = n;
  return guid;
}

TEST(IndexedPredicateRegistryTest, SubjectIds) {
  Registry registry;
  EXPECT_EQ(registry.FindSubjectId(MakeGuid(9)), 0);
  for (uint32_t id = 1; id <= 5; ++id) registry.RegisterSubject(static_cast<int32_t>(id), MakeGuid(id));
  EXPECT_EQ(registry.NewSubject(MakeGuid(6)), 6);
  EXPECT_EQ(registry.FindSubjectId(MakeGuid(6)), 6);
  ASSERT_NE(registry.FindSubjectById(3), nullptr);
  EXPECT_EQ(*registry.FindSubjectById(3), MakeGuid(3));
  // A known GUID keeps its first id.
  registry.RegisterSubject(9, MakeGuid(2));
  EXPECT_EQ(registry.FindSubjectId(MakeGuid(2)), 2);
  EXPECT_EQ(registry.HighestSubjectId(), 9);
  // Removed ids are not reused; unknown GUIDs change nothing.
  registry.RemoveSubject(MakeGuid(6));
  registry.RemoveSubject(MakeGuid(77));
  EXPECT_EQ(registry.FindSubjectId(MakeGuid(6)), 0);
  EXPECT_EQ(registry.FindSubjectById(6), nullptr);
  EXPECT_EQ(registry.NewSubject(MakeGuid(7)), 10);
  // An id that names a removed GUID keeps a copy of it.
  registry.RemoveSubject(MakeGuid(2));
  ASSERT_NE(registry.FindSubjectById(9), nullptr);
  EXPECT_EQ(*registry.FindSubjectById(9), MakeGuid(2));
}

// A tuple that shows only a predicate.
class PredicateTuple final : public Por::Flat::Tuple {
 public:
  explicit PredicateTuple(const std::string& text) : text_(text), predicate_(text_) {}
  void VisitSubject(Por::Flat::TupleVisitor&) const override {}
  void VisitPredicate(Por::Flat::TupleVisitor& visitor) const override { visitor.Predicate(predicate_); }
  void VisitValue(Por::Flat::TupleVisitor&) const override {}

 private:
  std::string text_;
  Por::Flat::RenderedPredicate predicate_;
};

TEST(IndexedPredicateRegistryTest, PredicateIdsAndSets) {
  Registry registry;
  registry.RegisterPredicate(1, "^Is");
  registry.RegisterPredicate(34, ".Origin.ParentActivity");
  registry.RegisterPredicate(41, ".Origin.ParentActivity");  // a repeated text keeps its first id
  EXPECT_EQ(registry.FindPredicateId(".Origin.ParentActivity"), 34);
  EXPECT_EQ(registry.FindPredicateId("^Is"), 1);
  EXPECT_EQ(registry.FindPredicateId(".Unknown"), 0);
  EXPECT_EQ(registry.NewPredicate(".Name"), 42);
  const Por::Flat::CompliedPredicate& interned = registry.InternPredicate(".Name");
  EXPECT_EQ(registry.FindPredicateId(interned), 42);
  EXPECT_EQ(registry.FindPredicateById(42), &interned);
  EXPECT_EQ(registry.FindPredicateById(41), registry.FindPredicateById(34));
  EXPECT_EQ(registry.FindPredicateById(7), nullptr);
  EXPECT_THROW(registry.RegisterPredicate(50, "no separator"), Common::Error);
  EXPECT_EQ(registry.HighestPredicateId(), 42);

  registry.AddIndexed(".Name");
  registry.AddOrdered(".Name.a&dot;b");
  EXPECT_TRUE(registry.ContainsIndexed(".Name"));
  EXPECT_FALSE(registry.ContainsOrdered(".Name"));
  EXPECT_TRUE(registry.IsIndexed(PredicateTuple(".Name")));
  EXPECT_FALSE(registry.IsIndexed(PredicateTuple(".Host")));
  EXPECT_TRUE(registry.IsOrdered(PredicateTuple(".Name.a&dot;b")));
}

// The marks kept beside a predicate's id follow every change of the two sets.
TEST(IndexedPredicateRegistryTest, KeptMarksFollowTheSets) {
  Registry registry;
  const int32_t id = registry.NewPredicate(".Name");
  const std::string text = ".Name";  // a rendered predicate reads its text in place
  const Por::Flat::RenderedPredicate name(text);
  const auto marks = [&] {
    const Dml::IndexedPredicateRegistry::PredicateMarks found = registry.FindPredicate(name);
    EXPECT_EQ(found.id, id);
    return std::make_pair(found.indexed, found.ordered);
  };
  EXPECT_EQ(marks(), std::make_pair(false, false));
  registry.AddIndexed(".Name");
  EXPECT_EQ(marks(), std::make_pair(true, false));
  registry.AddOrdered(".Name");
  registry.AddOrdered(".Other");
  EXPECT_EQ(marks(), std::make_pair(true, true));
  registry.RemoveIndexed(".Name");
  EXPECT_EQ(marks(), std::make_pair(false, true));
  registry.RemoveOrdered(".Name");
  EXPECT_EQ(marks(), std::make_pair(false, false));
  // An unknown predicate has no id and the marks of its text.
  registry.AddIndexed(".Host");
  const std::string host_text = ".Host";
  const Dml::IndexedPredicateRegistry::PredicateMarks host =
      registry.FindPredicate(Por::Flat::RenderedPredicate(host_text));
  EXPECT_EQ(host.id, 0);
  EXPECT_TRUE(host.indexed);
  EXPECT_FALSE(host.ordered);
}

}  // namespace
