#include "qarn/qlm/item.h"

#include <gtest/gtest.h>

#include <functional>

#include "por/unit_fixtures.h"
#include "qarn/qlm/errors.h"

namespace {

using namespace Por::Testing;
using Qarn::Qlm::ItemKey;
using Qarn::Qlm::ReadOnlyItem;

std::unique_ptr<ReadOnlyItem> MakeItem(const std::string& type_id, UnitPtr attributes) {
  return std::make_unique<ReadOnlyItem>(ItemKey(u"k", type_id), u"name", std::vector<ItemKey>{}, u"shown",
                                        std::move(attributes));
}

TEST(Item, ErrorInfo) {
  struct Case {
    const char* name;
    std::string type_id;
    std::function<UnitPtr()> attributes;
    uint32_t code;  // 0: not an error item
  };
  const Case cases[] = {
      {"no attributes", "file", [] { return nullptr; }, 0},
      {"error attribute", "file", [] { return Comp({{"ErrorItemInfo", Err(0x1234)}}); }, 0x1234},
      {"string attribute", "file", [] { return Comp({{"ErrorItemInfo", Str(u"x")}}); }, 0},
      {"other attributes", "file", [] { return Comp({{"Size", DW(1)}}); }, 0},
      {"data required", "zoq::smb::data_required", [] { return nullptr; }, 0x00040014},
      {"data required, string", "zoq::smb::data_required", [] { return Comp({{"ErrorItemInfo", Str(u"x")}}); },
       0x00040014},
      {"data required, own error", "zoq::smb::data_required",
       [] { return Comp({{"ErrorItemInfo", Err(0x1234)}}); }, 0x1234},
  };
  for (const Case& c : cases) {
    const auto item = MakeItem(c.type_id, c.attributes());
    const Qarn::Qlm::ItemErrorInfo info = Qarn::Qlm::GetItemErrorInfo(*item);
    if (c.code == 0) {
      EXPECT_FALSE(info) << c.name;
      EXPECT_NO_THROW(Qarn::Qlm::ThrowIfErrorItem(1, *item)) << c.name;
      continue;
    }
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->GetCode(), c.code) << c.name;
    try {
      Qarn::Qlm::ThrowIfErrorItem(77, *item);
      ADD_FAILURE() << c.name;
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), Qarn::Qlm::ErrorCode::kErrorItem) << c.name;
      EXPECT_EQ(error.GetText(), u"QLM: Computing has been aborted on the error item.");
      EXPECT_EQ(error.GetLineTag(), 77u);
      EXPECT_EQ(error.GetCause().GetCode(), c.code) << c.name;
    }
  }
  const Qarn::Qlm::ItemErrorInfo denied = Qarn::Qlm::GetItemErrorInfo(*MakeItem("zoq::smb::data_required", nullptr));
  EXPECT_EQ(denied->GetText(), u"Access to the file is denied.");

  // Attributes must be a composite.
  try {
    Qarn::Qlm::GetItemErrorInfo(*MakeItem("file", Str(u"x")));
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xFA000Au);
  }
}

TEST(Item, CloneSharesAttributes) {
  std::vector<ItemKey> parents = {ItemKey(u"p1", "t"), ItemKey(u"p2", "t")};
  ReadOnlyItem item(ItemKey(u"k", "t"), u"name", parents, u"shown", Comp({{"Size", DW(1)}}));
  const std::unique_ptr<Qarn::Qlm::Item> clone = item.Clone();
  EXPECT_EQ(clone->GetKey(), item.GetKey());
  EXPECT_EQ(clone->GetName(), u"name");
  EXPECT_EQ(clone->GetDisplayName(), u"shown");
  EXPECT_EQ(clone->GetParents(), parents);
  EXPECT_EQ(clone->GetAttributes().get(), item.GetAttributes().get());
}

TEST(ItemType, ParentTypes) {
  Qarn::Qlm::ItemType type("disk", {"volume", "storage"}, nullptr);
  EXPECT_TRUE(type.HasParentType("storage"));
  EXPECT_FALSE(type.HasParentType("disk"));
  EXPECT_FALSE(type.HasParentType("stor"));
  EXPECT_EQ(type.GetExtensions(), nullptr);
}

}  // namespace
