// The in-memory store's object table against a map, through runs of collisions and removals.
#include "dml/db/object_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "dml/support/dml_fixtures.h"
#include "por/value_type_index.h"

namespace {

using namespace Por::Testing;

Common::Guid RandomGuid(std::mt19937& random) {
  Common::Guid id;
  id.data1 = random();
  id.data2 = static_cast<uint16_t>(random());
  id.data3 = static_cast<uint16_t>(random());
  for (uint8_t& byte : id.data4) byte = static_cast<uint8_t>(random());
  return id;
}

void ExpectSame(const Dml::ObjectTable& table, const std::map<Common::Guid, Dml::ObjectPtr>& model,
                const std::vector<Common::Guid>& ids) {
  ASSERT_EQ(table.size(), model.size());
  for (const Common::Guid& id : ids) {
    auto expected = model.find(id);
    const Dml::ObjectPtr* found = table.Find(id);
    ASSERT_EQ(found != nullptr, expected != model.end());
    if (found != nullptr) {
      ASSERT_EQ(*found, expected->second);
    }
  }
  size_t composites = 0;
  for (const auto& entry : model) composites += Por::Util::GetValueTypeIndex(*entry.second) == Por::Type::kComposite;
  ASSERT_EQ(table.CountComposites(), composites);
  std::map<Common::Guid, Dml::ObjectPtr> visited;
  table.ForEach([&](const Dml::ObjectTable::Entry& entry) { ASSERT_TRUE(visited.emplace(entry.id, entry.object).second); });
  ASSERT_EQ(visited, model);
}

// Few ids in a small table: probe runs form, wrap around the end of the array and are cut by
// removals, which must leave every other entry findable.
TEST(ObjectTable, AgreesWithAMapThroughEveryChange) {
  std::mt19937 random(20261215);
  std::vector<Common::Guid> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(RandomGuid(random));
  const std::vector<Dml::ObjectPtr> objects = {DmlTest::Share(Comp({})), DmlTest::Share(DW(1)),
                                               DmlTest::Share(Comp({{"n", DW(2)}})), DmlTest::Share(Str(u"s"))};
  Dml::ObjectTable table;
  std::map<Common::Guid, Dml::ObjectPtr> model;
  for (int step = 0; step < 20000; ++step) {
    const Common::Guid& id = ids[random() % ids.size()];
    const Dml::ObjectPtr& object = objects[random() % objects.size()];
    auto held = model.find(id);
    const Dml::ObjectPtr before = held != model.end() ? held->second : nullptr;
    switch (random() % 3) {
      case 0:
        ASSERT_EQ(table.Insert(id, object), before == nullptr);
        model.emplace(id, object);
        break;
      case 1:
        ASSERT_EQ(table.Put(id, object), before);
        model[id] = object;
        break;
      default:
        ASSERT_EQ(table.Put(id, nullptr), before);
        model.erase(id);
        break;
    }
    ExpectSame(table, model, ids);
  }
}

TEST(ObjectTable, ManyEntriesComeAndGo) {
  std::mt19937 random(7);
  std::vector<Common::Guid> ids;
  for (int i = 0; i < 5000; ++i) ids.push_back(RandomGuid(random));
  const Dml::ObjectPtr object = DmlTest::Share(Comp({}));
  Dml::ObjectTable table;
  std::map<Common::Guid, Dml::ObjectPtr> model;
  for (const Common::Guid& id : ids) {
    ASSERT_TRUE(table.Insert(id, object));
    model.emplace(id, object);
  }
  ExpectSame(table, model, ids);
  std::shuffle(ids.begin(), ids.end(), random);
  for (size_t i = 0; i < ids.size(); i += 2) {
    ASSERT_EQ(table.Put(ids[i], nullptr), object);
    model.erase(ids[i]);
  }
  ExpectSame(table, model, ids);
  table.Clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.Find(ids[1]), nullptr);
  EXPECT_TRUE(table.Insert(ids[1], object));
}

// A scan visits the entries in the order they came while none was removed; a removal moves the
// last entry into the hole. Putting entries back after removals (a rollback) reuses the room the
// removals left: the entries stay where they are.
TEST(ObjectTable, ScansInArrivalOrderAndPutsBackInPlace) {
  std::mt19937 random(11);
  std::vector<Common::Guid> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(RandomGuid(random));
  const Dml::ObjectPtr object = DmlTest::Share(DW(3));
  Dml::ObjectTable table;
  for (const Common::Guid& id : ids) ASSERT_TRUE(table.Insert(id, object));
  std::vector<Common::Guid> order;
  const Dml::ObjectTable::Entry* first = nullptr;
  table.ForEach([&](const Dml::ObjectTable::Entry& entry) {
    if (first == nullptr) first = &entry;
    order.push_back(entry.id);
  });
  EXPECT_EQ(order, ids);
  ASSERT_EQ(table.Put(ids[10], nullptr), object);
  order.clear();
  table.ForEach([&](const Dml::ObjectTable::Entry& entry) { order.push_back(entry.id); });
  ASSERT_EQ(order.size(), 99u);
  EXPECT_EQ(order[10], ids[99]);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(table.Put(ids[i], nullptr) != nullptr, i != 10);
  for (int i = 49; i >= 0; --i) ASSERT_EQ(table.Put(ids[i], object), nullptr);
  const Dml::ObjectTable::Entry* first_after = nullptr;
  table.ForEach([&](const Dml::ObjectTable::Entry& entry) {
    if (first_after == nullptr) first_after = &entry;
  });
  EXPECT_EQ(first_after, first);
  EXPECT_EQ(table.size(), 100u);
  for (const Common::Guid& id : ids) EXPECT_NE(table.Find(id), nullptr);
}

}  // namespace
