#include "dml/stores/no_op_update.h"

#include <gtest/gtest.h>

#include "por/unit_fixtures.h"

namespace {

using namespace Por::Testing;

struct NoOpCase {
  const char* name;
  UnitPtr (*make)();
  bool timestamp_only;
  bool no_op;
};

UnitPtr Packed(UnitPtr diff) { return With(std::move(diff), "PackedDiff", Nil()); }

const NoOpCase kCases[] = {
    {"EmptyDiffWhateverElseItHolds",
     [] { return With(Packed(Comp({{"a", DW(1)}, {"DmlTimeStamp", SQW(3)}})), "EmptyDiff", Nil()); }, false, true},
    {"EmptyDiffAsCreated", [] { return With(Packed(Nil()), "EmptyDiff", Nil()); }, false, true},
    {"PackedStampOnly", [] { return Packed(Comp({{"DmlTimeStamp", SQW(7)}})); }, true, true},
    {"AnyOneTraitWithStampOnly", [] { return With(Comp({{"DmlTimeStamp", SQW(7)}}), "Other", DW(1)); }, true, true},
    {"StampAndAnotherProperty", [] { return Packed(Comp({{"DmlTimeStamp", SQW(7)}, {"a", DW(1)}})); }, false, false},
    {"OnePropertyOfAnotherName", [] { return Packed(Comp({{"dmltimestamp", SQW(7)}})); }, false, false},
    {"TwoTraitsWithStampOnly",
     [] { return With(Packed(Comp({{"DmlTimeStamp", SQW(7)}})), "TraitsOnlyDiff", Nil()); }, false, false},
    {"NoTraits", [] { return Comp({{"DmlTimeStamp", SQW(7)}}); }, false, false},
    {"EmptyPackedComposite", [] { return Packed(Comp({})); }, false, false},
    // A diff that is not a composite replaces the whole object: never a no-op, and no error.
    {"OneTraitOnAScalar", [] { return Packed(DW(1)); }, false, false},
};

TEST(NoOpUpdate, Table) {
  for (const NoOpCase& c : kCases) {
    SCOPED_TRACE(c.name);
    UnitPtr diff = c.make();
    EXPECT_EQ(Dml::IsTimeStampOnlyDiff(*diff), c.timestamp_only);
    EXPECT_EQ(Dml::IsNoOpUpdate(*diff), c.no_op);
  }
}

}  // namespace
