// Arena nodes: every node keeps its arena, so nodes outlive their builder and one another in any
// order and on any thread, and trees read from bytes mix with heap nodes like any other tree.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "por/in_memory_unit.h"
#include "por/item_processor.h"
#include "por/unit_arena.h"
#include "por/util/binary_data.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;
using DWordUnit = Object<ScalarValueHolder<uint32_t>>;

TEST(UnitArena, NodesOutliveTheBuilderAndEachOther) {
  UnitArena::Create(64)->ReleaseBuilder();  // no node: the builder frees it

  UnitArena* arena = UnitArena::Create(64);
  std::vector<UnitPtr> nodes;
  for (uint32_t i = 0; i < 1000; ++i) nodes.emplace_back(new (*arena) DWordUnit(i));  // many chunks
  nodes.emplace_back(new DWordUnit(1000));  // a heap node among them
  nodes[4].reset();  // destroyed while the builder still allocates
  nodes.emplace_back(new (*arena) DWordUnit(1001));
  arena->ReleaseBuilder();
  std::thread other([&nodes] {
    for (size_t i = 0; i < nodes.size(); i += 2) nodes[i].reset();
  });
  other.join();
  for (uint32_t i = 1; i < nodes.size(); i += 2) ASSERT_TRUE(Util::UnitsEqual(*nodes[i], *DW(i))) << i;
  nodes.clear();  // the last node frees the arena
}

TEST(UnitArena, TreesReadFromBytesTakeChangesLikeAnyOther) {
  UnitPtr source = With(Comp({{"a", With(DW(1), "t", Nil())}, {"b", Arr({Str(u"x"), Comp({{"c", Nil()}})})}}), "u",
                        DW(2));
  std::vector<uint8_t> bytes;
  Util::WriteBinaryData(*source, bytes);
  UnitPtr read = Util::ReadBinaryBlob(bytes, F());
  Set(*read, NameRef("a"), Str(u"replaced"));  // an arena property replaced by a heap one
  Set(*read, NameRef("d"), DW(4));
  Trait(*read, "u", Nil());
  auto property = MakeProcessor<Construction::Property>([](Construction::Property& b) {
    Construction::ArrayValue& array = ArrayOf(b.GetUnit());
    array.RemoveAt(0);
    array.PushFront(Bytes({7}));
    return true;
  });
  CompositeOf(*read).Find(NameRef("b"), property);
  std::thread([&read] { read = Util::CopyUnit(*read, F()); }).join();  // destroyed on another thread
  EXPECT_TRUE(Util::UnitsEqual(
      *read, *With(With(Comp({{"a", Str(u"replaced")}, {"b", Arr({Bytes({7}), Comp({{"c", Nil()}})})}, {"d", DW(4)}}),
                        "u", DW(2)),
                   "u", Nil())));
}

}  // namespace
}  // namespace Por
