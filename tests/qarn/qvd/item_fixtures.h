// Shared pieces of the provider tests: a local Dml database on a given store holding item and item
// type objects, consumers and readers that collect what they are given, and the runner of calls.
#ifndef VELRUN_TESTS_QARN_QVD_ITEM_FIXTURES_H_
#define VELRUN_TESTS_QARN_QVD_ITEM_FIXTURES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "dml/object_key.h"
#include "dml/server/local_database.h"
#include "dml/support/dml_fixtures.h"
#include "fs/temp_dir.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "qarn/qlm/provider_hierarchy.h"
#include "qarn/qlm/item_provider.h"
#include "qarn/qlm/key_text.h"
#include "qarn/qlm/unit_forms.h"

namespace QarnTest {

using Por::Testing::F;
using Qarn::Qlm::ItemKey;
using Qarn::Qlm::ReadOnlyItem;
using DmlTest::RunSync;

inline std::string Text(const ItemKey& key) { return Common::ToUtf8(Qarn::Qlm::FormatText(key)); }

// An item's key, name, display name and parents in one line: "('a','t') a [shown] <- ('p','t')".
inline std::string Describe(const Qarn::Qlm::Item& item) {
  std::string text = Text(item.GetKey()) + " " + Common::ToUtf8(item.GetName()) + " [" +
                     Common::ToUtf8(item.GetDisplayName()) + "]";
  for (const ItemKey& parent : item.GetParents()) text += " <- " + Text(parent);
  return text;
}

inline std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Keeps every item as a line; answers `stop` after `stop_after` items (0: never).
class CollectingConsumer final : public Qarn::Qlm::ItemConsumer {
 public:
  explicit CollectingConsumer(size_t stop_after = 0) : stop_after_(stop_after) {}
  bool OnItem(std::unique_ptr<Qarn::Qlm::Item> item) override {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(Describe(*item));
    return lines_.size() == stop_after_;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  std::vector<std::string> SortedLines() { return Sorted(Lines()); }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  size_t stop_after_;
};

// "created <item>", "updated <item>", "deleted <key> <name>".
class EventLog final : public Qarn::Qlm::ItemUpdateReader {
 public:
  void OnItemCreated(std::unique_ptr<Qarn::Qlm::Item> item) override { Add("created " + Describe(*item)); }
  void OnItemUpdated(std::unique_ptr<Qarn::Qlm::Item> item) override { Add("updated " + Describe(*item)); }
  void OnItemDeleted(const Qarn::Qlm::ItemReference& item) override {
    Add("deleted " + Text(item.key) + " " + Common::ToUtf8(item.name));
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_.size();
  }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

inline Dml::UnitPtr ItemObject(const ItemKey& key, const Common::WString& name, std::vector<ItemKey> parents,
                               const Common::WString& display_name = u"") {
  const ReadOnlyItem item(key, name, std::move(parents), display_name.empty() ? u"shown " + name : display_name,
                          nullptr);
  return Dml::UnitPtr(Qarn::Qlm::ItemToUnit(item, u"", F()));
}

inline Dml::UnitPtr KeyPattern(const ItemKey& key) { return Dml::UnitPtr(Qarn::Qlm::KeyToUnit(key, F())); }

// The view's side over a provider: its root, and the types it reports, read once here.
class ProviderHierarchy final : public Qarn::Qlm::ProviderHierarchy {
 public:
  ProviderHierarchy(Qarn::Qlm::ItemProvider& provider, ItemKey root)
      : Qarn::Qlm::ProviderHierarchy(std::move(root), provider) {
    const Common::Error error = RunSync([&](Async::ActionHandler& h) { return provider.ReportProvidedTypes(*this, h); });
    EXPECT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
  }
};

// Every store answers the item patterns alike.
inline const auto kItemStores = testing::Values(u"in-memory://", u"sqlite://", u"filteredv1://", u"sqlite-v2://");
inline std::string ItemStoreName(const testing::TestParamInfo<const char16_t*>& info) {
  static const char* const kNames[] = {"InMemory", "Sqlite", "FilteredV1", "SqliteV2"};
  return kNames[info.index];
}

// A local database on "in-memory://" or on a new file of a file store.
class ItemDatabase {
 public:
  explicit ItemDatabase(const std::u16string& scheme) {
    Common::WString descriptor = scheme;
    if (scheme != u"in-memory://") descriptor += Common::FromUtf8(dir_.at("items.db3"));
    db_ = Dml::OpenLocalDatabase(descriptor, F());
  }

  Dml::PostOffice& office() { return *db_.post_office; }

  Common::Error Store(const Dml::UnitPtr& object) {
    return RunSync([&](Async::ActionHandler& h) { return db_.editor->Register(object, h); });
  }
  void StoreAll(const std::vector<Dml::UnitPtr>& objects) {
    for (const Dml::UnitPtr& object : objects) {
      const Common::Error error = Store(object);
      ASSERT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
    }
  }
  // Replaces the item object of `before` by `after` (same key) with a packed diff.
  Common::Error Change(const Dml::UnitPtr& before, const Dml::UnitPtr& after) {
    const Dml::UnitPtr diff(Por::Util::CreatePackedDiff(*before, *after, F()));
    const Dml::UnitPtr key(Por::Util::CopyUnit(Dml::GetObjectKey(*before), F()));
    return RunSync([&](Async::ActionHandler& h) { return db_.editor->Update(key, diff, h); });
  }
  Common::Error Remove(const Dml::UnitPtr& object) {
    const Dml::UnitPtr key(Por::Util::CopyUnit(Dml::GetObjectKey(*object), F()));
    return RunSync([&](Async::ActionHandler& h) { return db_.editor->Unregister(key, h); });
  }

 private:
  TempDir dir_;
  Dml::LocalDatabase db_;
};

}  // namespace QarnTest

#endif  // VELRUN_TESTS_QARN_QVD_ITEM_FIXTURES_H_
