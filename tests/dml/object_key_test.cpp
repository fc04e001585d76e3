#include "dml/object_key.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "por/util/binary_data.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"
#include "por/util/view_decorators.h"
#include "dml/support/dml_fixtures.h"

namespace {

using namespace Por::Testing;
using DmlTest::KeyedObject;

Common::Guid GuidOf(uint32_t n) {
  Common::Guid g;
  g.data1 = n;
  return g;
}

std::string Hex(const Common::Guid& id) {
  uint8_t bytes[16];
  id.ToBytes(bytes);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

// {a: DWord 1} carrying a Nil "PrimaryKey", with a time stamp.
UnitPtr SelfKeyed(int64_t stamp) {
  UnitPtr object = With(Comp({{"a", DW(1)}, {"DmlTimeStamp", SQW(stamp)}}), "PrimaryKey", Nil());
  return object;
}

TEST(ObjectKeys, IdsOfKeys) {
  // A bare GUID key value is the id itself, whatever else the object holds.
  UnitPtr guid_keyed = With(Comp({{"x", Str(u"anything")}}), "PrimaryKey", GuidU(GuidOf(7)));
  EXPECT_EQ(Dml::GetObjectId(*guid_keyed), GuidOf(7));

  // A carrier key is hashed without its "DmlTimeStamp": the MD5 of
  // U C P"a" U DWord(1) E T"PrimaryKey" U Nil E E, worked out by hand from the stream format.
  EXPECT_EQ(Hex(Dml::GetObjectId(*SelfKeyed(1))), "b7d41292a3cdea565634ab6b02659a4c");
  EXPECT_EQ(Dml::GetObjectId(*SelfKeyed(1)), Dml::GetObjectId(*SelfKeyed(99)));
  UnitPtr changed = With(Comp({{"a", DW(2)}, {"DmlTimeStamp", SQW(1)}}), "PrimaryKey", Nil());
  EXPECT_NE(Dml::GetObjectId(*changed), Dml::GetObjectId(*SelfKeyed(1)));
  UnitPtr extra_trait = SelfKeyed(1);
  Trait(*extra_trait, "Is", Str(u"Thing"));
  EXPECT_NE(Dml::GetObjectId(*extra_trait), Dml::GetObjectId(*SelfKeyed(1)));

  // A GUID that carries a key trait is hashed: a Nil "PrimaryKey" on it, or a "ForeignKey".
  UnitPtr carrier = KeyedObject(5);
  EXPECT_NE(Dml::GetObjectId(*carrier), GuidOf(5));
  EXPECT_EQ(Dml::GetObjectId(*carrier), Dml::GetIdByKey(*DmlTest::KeyOf(5)));
  UnitPtr foreign = With(Comp({}), "PrimaryKey", With(GuidU(GuidOf(7)), "ForeignKey", Nil()));
  EXPECT_NE(Dml::GetObjectId(*foreign), GuidOf(7));
  // "DmlTimeStamp" deeper inside a composite key counts.
  UnitPtr inner_stamp = With(Comp({{"k", Comp({{"DmlTimeStamp", SQW(1)}})}}), "PrimaryKey", Nil());
  UnitPtr inner_stamp2 = With(Comp({{"k", Comp({{"DmlTimeStamp", SQW(2)}})}}), "PrimaryKey", Nil());
  EXPECT_NE(Dml::GetObjectId(*inner_stamp), Dml::GetObjectId(*inner_stamp2));
}

// Ids asked for again (a write asks at several layers) are those of the key as it is now: keys that
// differ in one byte, more of them than a thread keeps, in turn and repeated, each on two threads.
TEST(ObjectKeys, RepeatedIdsFollowTheKey) {
  std::vector<UnitPtr> keys;
  for (uint32_t n = 0; n < 6; ++n) keys.push_back(DmlTest::KeyOf(n));
  keys.push_back(With(GuidU(GuidOf(1)), "PrimaryKey", Str(u"x")));
  keys.push_back(With(GuidU(GuidOf(1)), "ForeignKey", Nil()));
  keys.push_back(With(Comp({{"k", Str(std::u16string(300, u'a'))}}), "PrimaryKey", Nil()));  // not kept
  keys.push_back(With(Comp({{"k", Str(std::u16string(299, u'a') + u"b")}}), "PrimaryKey", Nil()));
  std::vector<Common::Guid> expected;
  for (const UnitPtr& key : keys) {
    expected.push_back(Por::Util::GetUnitHash(Por::View::PropertyRemovingUnitDecorator(*key, Dml::kTimeStampProperty)));
  }
  auto check = [&] {
    for (int round = 0; round < 3; ++round) {
      for (size_t i = 0; i < keys.size(); ++i) {
        for (size_t j : {i, i, keys.size() - 1 - i}) ASSERT_EQ(Dml::GetIdByKey(*keys[j]), expected[j]) << j;
      }
    }
  };
  check();
  std::thread other(check);
  other.join();
  // A key changed in place after its id was taken gets the new id.
  UnitPtr key = DmlTest::KeyOf(9);
  const Common::Guid before = Dml::GetIdByKey(*key);
  Trait(*key, "Is", Str(u"Thing"));
  EXPECT_NE(Dml::GetIdByKey(*key), before);
}

TEST(ObjectKeys, WhichUnitIsTheKey) {
  // Depth wins over name order.
  UnitPtr deep_first = Comp({{"a", Comp({{"x", With(DW(2), "PrimaryKey", Nil())}})}, {"b", With(DW(1), "PrimaryKey", Nil())}});
  const Por::View::Unit& key = Dml::GetObjectKey(*deep_first);
  EXPECT_EQ(Dml::GetObjectKeyPath(*deep_first).first, u".b");
  EXPECT_EQ(&key, Dml::GetObjectKeyPath(*deep_first).second);
  // On one level the first property in name order wins.
  UnitPtr same_level = Comp({{"b", With(DW(2), "PrimaryKey", Nil())}, {"a", With(DW(1), "PrimaryKey", Nil())}});
  EXPECT_EQ(Dml::GetObjectKeyPath(*same_level).first, u".a");
  // Two "PrimaryKey" traits: the first in trait order (by value) is the key.
  UnitPtr two = Comp({});
  Trait(*two, "PrimaryKey", DW(9));
  Trait(*two, "PrimaryKey", DW(3));
  EXPECT_TRUE(Por::Util::UnitsEqual(Dml::GetObjectKey(*two), *DW(3)));
  EXPECT_EQ(Dml::GetObjectKeyPath(*two).first, u"");
  // The path has property steps only: ".a.b", arrays add none, names are escaped.
  UnitPtr nested = Comp({{"a", Comp({{"b", With(Str(u"k"), "PrimaryKey", Nil())}})}});
  EXPECT_EQ(Dml::GetObjectKeyPath(*nested).first, u".a.b");
  UnitPtr in_array = Comp({{"list", Arr({DW(0), Comp({{"k.x", With(DW(1), "PrimaryKey", Nil())}})})}});
  EXPECT_EQ(Dml::GetObjectKeyPath(*in_array).first, u".list.k..x");
  // A trait's value is never searched.
  UnitPtr in_trait = With(Comp({}), "Is", With(DW(1), "PrimaryKey", Nil()));
  EXPECT_FALSE(Dml::HasObjectKey(*in_trait));
}

TEST(ObjectKeys, NoKey) {
  UnitPtr keyless = Comp({{"a", DW(1)}});
  EXPECT_FALSE(Dml::HasObjectKey(*keyless));
  EXPECT_EQ(Dml::ExtractKey(*keyless), nullptr);
  EXPECT_EQ(Dml::GetObjectKeyPath(*keyless), std::make_pair(Common::WString(), static_cast<const Por::View::Unit*>(nullptr)));
  for (auto call : {+[](const Por::View::Unit& u) { Dml::GetObjectKey(u); },
                    +[](const Por::View::Unit& u) { Dml::GetObjectId(u); }}) {
    try {
      call(*keyless);
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), 0xFC000Au);
      EXPECT_EQ(error.GetText(), u"DML: Object identification cannot be found.");
      EXPECT_EQ(error.GetNumberField("TraceLevel"), 1u);
      EXPECT_EQ(error.GetFieldNames(), "TraceLevel,$module");
    }
  }
}

TEST(ObjectKeys, KeyTraits) {
  EXPECT_TRUE(Dml::HasKeyTrait(*With(DW(1), "PrimaryKey", DW(2))));
  EXPECT_TRUE(Dml::HasKeyTrait(*With(DW(1), "ForeignKey", Nil())));
  EXPECT_FALSE(Dml::HasKeyTrait(*With(DW(1), "ObjectID", Nil())));
}

TEST(ObjectKeys, EqualIgnoringTimestamp) {
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*SelfKeyed(1), *SelfKeyed(2)));
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*SelfKeyed(1), *With(Comp({{"a", DW(1)}}), "PrimaryKey", Nil())));
  EXPECT_FALSE(Dml::EqualIgnoringTimestamp(*SelfKeyed(1), *With(Comp({{"a", DW(2)}}), "PrimaryKey", Nil())));
  UnitPtr with_trait = SelfKeyed(1);
  Trait(*with_trait, "Is", Str(u"x"));
  EXPECT_FALSE(Dml::EqualIgnoringTimestamp(*SelfKeyed(1), *with_trait));
  // Only the top-level stamp is left out, on either side; anything else counts.
  const struct {
    UnitPtr a, b;
    bool equal;
  } cases[] = {
      {Comp({{"DmlTimeStamp", SQW(1)}}), Comp({}), true},
      {Comp({}), Comp({{"DmlTimeStamp", SQW(1)}, {"b", DW(1)}}), false},
      {Comp({{"a", DW(1)}, {"z", Str(u"s")}}), Comp({{"a", DW(1)}, {"DmlTimeStamp", SQW(1)}, {"z", Str(u"s")}}), true},
      {Comp({{"a", DW(1)}, {"z", Str(u"s")}}), Comp({{"a", DW(1)}, {"z", Str(u"t")}}), false},
      {Comp({{"a", DW(1)}}), Comp({{"a", DW(1)}, {"b", DW(1)}}), false},
      {Comp({{"k", Comp({{"DmlTimeStamp", SQW(1)}})}}), Comp({{"k", Comp({{"DmlTimeStamp", SQW(2)}})}}), false},
      {With(Comp({{"DmlTimeStamp", SQW(1)}}), "t", DW(1)), With(Comp({}), "t", DW(2)), false},
      {DW(1), DW(1), true},
      {DW(1), Comp({}), false},
      {Str(u"DmlTimeStamp"), Str(u"DmlTimeStamp"), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Dml::EqualIgnoringTimestamp(*cases[i].a, *cases[i].b), cases[i].equal) << i;
    EXPECT_EQ(Dml::EqualIgnoringTimestamp(*cases[i].b, *cases[i].a), cases[i].equal) << i;
  }
}

}  // namespace
