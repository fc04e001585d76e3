// The version-1 flattener: records, their order, node ids, value texts and refused shapes.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dml/dml_error.h"
#include "dml/sql/tuple_producer.h"
#include "dml/sql/tuple_rows_support.h"
#include "por/unit_fixtures.h"

namespace {

using namespace Por::Testing;
using DmlTest::Flatten;
using DmlTest::RowsText;

Common::Guid ObjectGuid() {
  Common::Guid guid;
  Common::Guid::Parse(guid, "0123ABCD-4567-89AB-CDEF-0123456789AB");
  return guid;
}

UnitPtr WorkedExample() {
  return With(Comp({{"Tags", Arr({DW(5), With(DW(7), "Primary", Bool(true))})}}), "Is", Str(u"T"));
}

TEST(TupleProducer, WorkedExample) {
  UnitPtr unit = WorkedExample();
  const std::string rows =
      "(0,3,.Tags,1,15) (1,1,0000000000,5,6) (1,1,0000000001,2,17) (2,4,value,7,6) (2,2,^Primary,1,1) "
      "(0,2,^Is,T,13)";
  EXPECT_EQ(RowsText(Flatten(*unit)), rows);

  // One producer can walk again: the node counter starts over after the root ends.
  DmlTest::TupleList list;
  std::unique_ptr<Por::Util::UnitWalker> producer = Dml::CreateTupleProducer(list);
  Por::Util::WalkValueFirstGuide guide;
  Por::Util::Walk(*unit, guide, *producer);
  Por::Util::Walk(*unit, guide, *producer);
  EXPECT_EQ(RowsText(list.tuples), rows + " " + rows);

  // The decorator writes the 38-character subject text into every record and changes nothing else.
  DmlTest::TupleList decorated;
  Dml::SubjectGuidDecorator decorator(ObjectGuid(), decorated);
  DmlTest::FlattenInto(*unit, decorator);
  const std::string subject = "0123ABCD-4567-89AB-CDEF-0123456789AB-0";
  EXPECT_EQ(decorator.SubjectText(), subject);
  std::vector<Dml::Tuples::Tuple> plain = Flatten(*unit);
  ASSERT_EQ(decorated.tuples.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    plain[i].Subject = subject;
    EXPECT_EQ(decorated.tuples[i], plain[i]) << i;
  }
}

struct Case {
  const char* name;
  std::function<UnitPtr()> unit;
  const char* rows;
};

TEST(TupleProducer, Shapes) {
  const std::vector<Case> cases = {
      {"empty composite", [] { return Comp({}); }, ""},
      {"simple root and its traits", [] { return With(With(DW(3), "a", Nil()), "b", SQW(-4)); },
       "(0,4,value,3,6) (0,2,^a,,0) (0,2,^b,-4,9)"},
      {"root array", [] { return Arr({DW(1), Str(u"x")}); },
       "(0,4,value,1,15) (1,1,0000000000,1,6) (1,1,0000000001,x,13)"},
      {"empty array and Nil element", [] { return Comp({{"e", Arr({})}, {"n", Arr({Nil()})}}); },
       "(0,3,.e,1,15) (0,3,.n,2,15) (2,1,0000000000,,0)"},
      {"doubled separators", [] { return With(Comp({{"a.b", DW(1)}}), "x^y", DW(2)); },
       "(0,3,.a..b,1,6) (0,2,^x^^y,2,6)"},
      {"name ending in a separator", [] { return Comp({{"a.", Comp({{"b", DW(1)}, {"c", DW(2)}})}}); },
       "(0,3,.a...b,1,6) (0,3,.a...c,2,6)"},
      {"nested composite continues the path",
       [] { return Comp({{"a", With(Comp({{"b", Bool(false)}}), "t", With(Byte(1), "u", Word(2)))}}); },
       "(0,3,.a.b,0,1) (0,2,.a^t,1,2) (0,2,.a^t^u,2,4)"},
      {"value texts",
       [] {
         return Comp({{"d1", Dbl(1000000)}, {"d2", Dbl(0.1)}, {"d3", Dbl(-1.5e-7)}, {"d4", Dbl(123456789)},
                      {"i1", SByte(-1)}, {"i2", Byte(255)}, {"i3", SWord(-32768)}, {"i4", SDW(-2147483647 - 1)},
                      {"i5", QW(18446744073709551615ull)}, {"i6", SQW(std::numeric_limits<int64_t>::min())},
                      {"s", Str(u"a\u00e9 b")}, {"z", SDW(0)}});
       },
       "(0,3,.d1,1e+006,10) (0,3,.d2,0.1,10) (0,3,.d3,-1.5e-007,10) (0,3,.d4,1.23457e+008,10) "
       "(0,3,.i1,-1,3) (0,3,.i2,255,2) (0,3,.i3,-32768,5) (0,3,.i4,-2147483648,7) "
       "(0,3,.i5,18446744073709551615,8) (0,3,.i6,-9223372036854775808,9) (0,3,.s,a\xC3\xA9 b,13) "
       "(0,3,.z,0,7)"},
      {"guid", [] { return GuidU(ObjectGuid()); }, "(0,4,value,0123ABCD-4567-89AB-CDEF-0123456789AB,12)"},
      {"traits of the array itself and of its trait",
       [] { return Comp({{"a", With(With(Arr({DW(1)}), "T", With(DW(2), "U", DW(3))), "V", DW(4))}}); },
       "(0,3,.a,1,15) (1,1,0000000000,1,6) (1,2,^T,2,6) (,2,^U,3,6) (1,2,^V,4,6)"},
      {"traits of traits outside arrays", [] { return With(Comp({}), "T", With(Nil(), "U", Str(u"u"))); },
       "(0,2,^T,,0) (0,2,^T^U,u,13)"},
      {"composite, array and traited elements",
       [] {
         return Arr({Comp({{"p", DW(1)}}), Arr({DW(2)}), With(DW(3), "t", DW(4)), DW(5), With(Comp({}), "c", DW(6))});
       },
       "(0,4,value,1,15) (1,1,0000000000,2,16) (2,3,.p,1,6) (1,1,0000000001,3,15) (3,1,0000000000,2,6) "
       "(1,1,0000000002,4,17) (4,4,value,3,6) (4,2,^t,4,6) (1,1,0000000003,5,6) (1,1,0000000004,5,16) "
       "(5,2,^c,6,6)"},
      {"element with two traits gets one node", [] { return Arr({With(With(DW(3), "a", DW(1)), "b", DW(2))}); },
       "(0,4,value,1,15) (1,1,0000000000,2,17) (2,4,value,3,6) (2,2,^a,1,6) (2,2,^b,2,6)"},
      {"composite as value of a trait of the array itself", [] { return With(Arr({}), "T", Comp({{"p", DW(1)}})); },
       "(0,4,value,1,15) (1,1,0000000000,2,16) (2,3,.p,1,6)"},
  };
  for (const Case& c : cases) {
    UnitPtr unit = c.unit();
    EXPECT_EQ(RowsText(Flatten(*unit)), c.rows) << c.name;
  }
}

TEST(TupleProducer, ElementIndexesHaveTenDigits) {
  UnitPtr array = F().CreateArray();
  for (uint32_t i = 0; i < 11; ++i) Append(*array, DW(i));
  std::vector<Dml::Tuples::Tuple> rows = Flatten(*array);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(DmlTest::RowText(rows[11]), "(1,1,0000000010,10,6)");
}

TEST(TupleProducer, RefusedShapes) {
  const std::vector<std::pair<const char*, std::function<UnitPtr()>>> cases = {
      {"error", [] { return Comp({{"e", Err(0x80004005)}}); }},
      {"blob", [] { return Bytes({1, 2}); }},
      {"blob element", [] { return Arr({Bytes({1})}); }},
      {"error trait of an element", [] { return Arr({With(DW(1), "t", Err(5))}); }},
      {"composite trait value", [] { return With(DW(1), "t", Comp({})); }},
      {"array trait value", [] { return Comp({{"p", With(DW(1), "t", Arr({}))}}); }},
      {"trait of an element's trait", [] { return Arr({With(DW(1), "t", With(DW(2), "u", DW(3)))}); }},
      {"composite trait of an element", [] { return Arr({With(DW(1), "t", Comp({}))}); }},
      {"array trait of an element", [] { return Arr({With(DW(1), "t", Arr({}))}); }},
  };
  for (const auto& c : cases) {
    UnitPtr unit = c.second();
    try {
      Flatten(*unit);
      ADD_FAILURE() << c.first << ": no error";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), Dml::ErrorCode::kUnsupportedObjectFormat) << c.first;
      EXPECT_EQ(Common::ToUtf8(error.GetText()), "DML: Unsupported object format.") << c.first;
      EXPECT_EQ(error.GetNumberField("TraceLevel"), 1u) << c.first;
    }
  }
}

// The version-1 store's walk hides arrays, errors and blobs: they become Nil records.
TEST(TupleProducer, StoreWalkFlattensEverything) {
  UnitPtr unit = With(Comp({{"a", Arr({DW(1)})}, {"b", Err(7)}, {"c", With(DW(2), "t", Bytes({1}))}}), "u", Arr({}));
  EXPECT_EQ(RowsText(Flatten(*unit, true)), "(0,3,.a,,0) (0,3,.b,,0) (0,3,.c,2,6) (0,2,.c^t,,0) (0,2,^u,,0)");
}

}  // namespace
