// Arena nodes: every node keeps its arena, so nodes outlive their builder and one another in any
// order and on any thread, and trees read from bytes mix with heap nodes like any other tree.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "por/arena_unit_factory.h"
#include "por/in_memory_unit.h"
#include "por/item_processor.h"
#include "por/unit_arena.h"
#include "por/util/arrays.h"
#include "por/util/binary_data.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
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

// A tree made by the arena factory is the tree the heap factory makes, outlives the factory, takes
// changes, and goes on another thread; a failure while building gives every block back (the leak
// checker sees the rest).
TEST(UnitArena, AFactoryBuildsWholeTreesThatOutliveIt) {
  std::shared_ptr<Construction::Unit> root;
  {
    Construction::ArenaUnitFactory arena(64);  // small: the tree takes several chunks
    UnitPtr composite = arena.CreateComposite(3);
    UnitPtr array = arena.CreateArray(2);
    Util::AppendArrayElement(*array, arena.MakeString(u"a text longer than any inline one"));
    Util::AppendArrayElement(*array, arena.CreateError(Common::Error::CreateWithAnsiText(0x1234, 7, "x")));
    Util::AddProperty(*composite, NameRef("a"), std::move(array), arena);
    Util::AddProperty(*composite, NameRef("b"), arena.MakeBlob({1, 2, 3}), arena);
    Util::AddProperty(*composite, NameRef("c"), arena.CreateSQWord(-5), arena);
    Util::AddProperty(*composite, NameRef("d"), arena.CreateComposite(), arena);  // past the capacity given
    composite->GetTraits().Add(arena.CreateTrait(NameRef("t"), arena.CreateGuid(Common::Guid())));
    root = arena.Share(std::move(composite));
    EXPECT_THROW(arena.CreateProperty(NameRef("x"), nullptr), Common::Error);
    EXPECT_EQ(arena.Share(nullptr), nullptr);
    UnitPtr dropped = arena.CreateComposite(100);
    Util::AddProperty(*dropped, NameRef("e"), arena.CreateNil(), arena);
  }
  UnitPtr expected =
      With(Comp({{"a", Arr({Str(u"a text longer than any inline one"), Err(7, "x")})},
                 {"b", Bytes({1, 2, 3})},
                 {"c", SQW(-5)},
                 {"d", Comp({})}}),
           "t", GuidU(Common::Guid()));
  EXPECT_TRUE(Util::UnitsEqual(*root, *expected));
  Set(*root, NameRef("c"), Str(u"replaced"));
  Set(*expected, NameRef("c"), Str(u"replaced"));
  EXPECT_TRUE(Util::UnitsEqual(*root, *expected));
  std::weak_ptr<Construction::Unit> gone = root;
  std::thread([&root] { root.reset(); }).join();
  EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace Por
