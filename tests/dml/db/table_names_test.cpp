// Prefixed table-name sets and the store-name check.
#include <gtest/gtest.h>

#include <memory>

#include "dml/db/table_names.h"
#include "dml/dml_error.h"

namespace {

TEST(TableNamesTest, PrefixGoesInFrontOfEveryName) {
  Dml::TableNames names("History");
  EXPECT_EQ(names.prefix, "History");
  EXPECT_EQ(names.namesV1.tupleTable, "HistoryBusinessObjects");
  EXPECT_EQ(names.namesV1.tupleSpoIndex, "HistoryTupleSPOIndex");
  EXPECT_EQ(names.namesV1.tuplePosIndex, "HistoryTuplePOSIndex");
  EXPECT_EQ(names.namesV1.imageTable, "HistoryBusinessObjectImage");
  EXPECT_EQ(names.namesV1.imageIndex, "HistoryImageIndex");
  EXPECT_EQ(names.namesV2.subjectTable, "HistorySubject");
  EXPECT_EQ(names.namesV2.predicateTable, "HistoryPredicate");
  EXPECT_EQ(names.namesV2.normTupleTable, "HistoryNormTuple");
  EXPECT_EQ(names.namesV2.numericTupleTable, "HistoryNumericTuple");
  EXPECT_EQ(names.namesV2.stringTupleTable, "HistoryStringTuple");
  EXPECT_EQ(names.namesV2.indexedPredicateTable, "HistoryIndexedPredicate");
  EXPECT_EQ(names.namesV2.orderedPredicateTable, "HistoryOrderedPredicate");
  EXPECT_NE(names.namesV2.indexedTuple, "IndexedTuple");
  EXPECT_EQ(names.namesV2.Name("NormTupleSP"), "HistoryNormTupleSP");
}

TEST(TableNamesTest, EmptyPrefixGivesPlainNamesAndCopiesStandAlone) {
  auto names = std::make_unique<Dml::TableNames>();
  Dml::TableNames copy = *names;
  names.reset();
  EXPECT_EQ(copy.prefix, "");
  EXPECT_EQ(copy.namesV1.tupleTable, "BusinessObjects");
  EXPECT_EQ(copy.namesV2.indexedTuple, "IndexedTuple");
  EXPECT_EQ(copy.namesV2.normTupleTable, "NormTuple");
}

TEST(TableNamesTest, StoreNamesAreHeldToPlainIdentifiers) {
  for (const char* good : {"", "X", "_x", "a1$", "A$b", "History_2", "\xC3\x84rger"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(Dml::IsValidStoreName(good));
    EXPECT_NO_THROW(Dml::TableNames{good});
  }
  for (const char* bad : {"a'b", "a b", "x;DROP TABLE t", "1abc", "$a", "a\"b", "a-b", "a.b", "a(b)", "a\nb", " "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Dml::IsValidStoreName(bad));
    try {
      Dml::TableNames names(bad);
      ADD_FAILURE() << "accepted";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), Dml::ErrorCode::kGeneral);
      EXPECT_EQ(error.GetText(), u"Invalid store name '" + Common::WidenBytes(bad) + u"'.");
      EXPECT_EQ(error.GetNumberField("TraceLevel"), 1u);
    }
    EXPECT_THROW(Dml::TableNamesV1{bad}, Common::Error);
    EXPECT_THROW(Dml::TableNamesV2{bad}, Common::Error);
  }
}

}  // namespace
