#include "qarn/qlm/item_key.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Qarn::Qlm::ItemKey;
using Qarn::Qlm::ItemKeyTag;
using Qarn::Qlm::MarkerTagId;
using Qarn::Qlm::ProjectionTagId;

const Common::Guid kOther = Common::TextToGuid(std::string("C0000000-0000-0000-0000-000000000001"));

class TagLog final : public Qarn::Qlm::ItemKeyTagConsumer {
 public:
  explicit TagLog(size_t stop_after = 0) : stop_after_(stop_after) {}
  bool OnTag(const ItemKeyTag& tag) override {
    tags.push_back(tag);
    return tags.size() == stop_after_;
  }
  std::vector<ItemKeyTag> tags;

 private:
  size_t stop_after_;
};

TEST(ItemKey, TagsAreStoredEncodedInGuidOrder) {
  ItemKey key(u"local", "type");
  EXPECT_TRUE(key.AddTag(ItemKeyTag(ProjectionTagId, "abc")));
  EXPECT_EQ(key.GetTagString(), "#4B2A7A93-A44F-4155-BDE3-A023C57C9431{abc}");

  // Special characters are doubled; the tag after them is still found.
  ItemKey special(u"local", "type");
  ASSERT_TRUE(special.AddTag(ItemKeyTag(ProjectionTagId, "a}b{#c")));
  ASSERT_TRUE(special.AddTag(ItemKeyTag(kOther, "}")));
  ASSERT_TRUE(special.AddTag(ItemKeyTag(MarkerTagId, "")));
  EXPECT_EQ(special.GetTagString(),
            "#0B781614-5AED-4A10-9B79-0A607CB7EEAE{}"
            "#4B2A7A93-A44F-4155-BDE3-A023C57C9431{a}}b{{##c}"
            "#C0000000-0000-0000-0000-000000000001{}}}");
  ItemKeyTag tag;
  ASSERT_TRUE(special.GetTag(ProjectionTagId, tag));
  EXPECT_EQ(tag.value, "a}b{#c");
  ASSERT_TRUE(special.GetTag(kOther, tag));
  EXPECT_EQ(tag.value, "}");
  EXPECT_TRUE(Qarn::Qlm::HasMarkerTag(special));

  TagLog log;
  special.EnumerateTags(log);
  ASSERT_EQ(log.tags.size(), 3u);
  EXPECT_EQ(log.tags[0].id, MarkerTagId);
  EXPECT_EQ(log.tags[1].id, ProjectionTagId);
  EXPECT_EQ(log.tags[1].value, "a}b{#c");
  EXPECT_EQ(log.tags[2].id, kOther);

  TagLog first(1);
  special.EnumerateTags(first);
  EXPECT_EQ(first.tags.size(), 1u);

  ASSERT_TRUE(special.RemoveTag(ProjectionTagId));
  EXPECT_EQ(special.GetTagString(),
            "#0B781614-5AED-4A10-9B79-0A607CB7EEAE{}#C0000000-0000-0000-0000-000000000001{}}}");
  EXPECT_FALSE(special.GetTag(ProjectionTagId, tag));
}

TEST(ItemKey, MarkerStandsBeforeProjection) {
  ItemKey key = Qarn::Qlm::WithProjection(ItemKey(u"x", "t"), "web");
  ASSERT_TRUE(key.AddTag(ItemKeyTag(MarkerTagId, "1")));
  EXPECT_EQ(key.GetTagString().substr(0, 5), "#0B78");
  std::string projection;
  ASSERT_TRUE(Qarn::Qlm::GetProjection(key, projection));
  EXPECT_EQ(projection, "web");
  EXPECT_EQ(Qarn::Qlm::WithoutProjection(key).GetTagString(), "#0B781614-5AED-4A10-9B79-0A607CB7EEAE{1}");
}

TEST(ItemKey, AddTagKeepsWithTagReplaces) {
  ItemKey key(u"x", "t");
  ASSERT_TRUE(key.AddTag(ItemKeyTag(kOther, "old")));
  EXPECT_FALSE(key.AddTag(ItemKeyTag(kOther, "new")));
  std::string value;
  ASSERT_TRUE(Qarn::Qlm::GetTagValue(key, kOther, value));
  EXPECT_EQ(value, "old");

  EXPECT_EQ(Qarn::Qlm::WithTag(key, kOther, ""), key);
  EXPECT_EQ(Qarn::Qlm::WithTag(key, ProjectionTagId, ""), key);
  const ItemKey replaced = Qarn::Qlm::WithTag(key, kOther, "new");
  ASSERT_TRUE(Qarn::Qlm::GetTagValue(replaced, kOther, value));
  EXPECT_EQ(value, "new");
  ASSERT_TRUE(Qarn::Qlm::GetTagValue(key, kOther, value));
  EXPECT_EQ(value, "old");  // the argument is unchanged

  ItemKey plain(u"x", "t");
  EXPECT_FALSE(plain.RemoveTag(kOther));
  EXPECT_EQ(plain, ItemKey(u"x", "t"));
  EXPECT_EQ(Qarn::Qlm::WithoutTag(plain, kOther), plain);
  EXPECT_FALSE(Qarn::Qlm::HasMarkerTag(plain));
}

TEST(ItemKey, Order) {
  ItemKey tagged(u"a", "t");
  tagged.AddTag(ItemKeyTag(kOther, "v"));
  ItemKey tagged_more(u"a", "t");
  tagged_more.AddTag(ItemKeyTag(kOther, "w"));
  // Each row sorts strictly before the next.
  const std::vector<ItemKey> ascending = {
      ItemKey(u"zzz", "A"),
      ItemKey(u"", "B"),
      ItemKey(u"\U0001F600", "B"),  // a surrogate pair, units D83D DE00
      ItemKey(u"\uFF61", "B"),
      ItemKey(u"a", "t"),
      tagged,
      tagged_more,
      ItemKey(u"a", "t\xC3"),  // bytes compare unsigned
  };
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
      EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
      EXPECT_EQ(ascending[i] >= ascending[j], i >= j) << i << " " << j;
    }
  }
}

}  // namespace
