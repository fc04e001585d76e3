// A Dml core over the in-memory store or over a version-2 SQLite file, with owners, items and
// regions to join and count, and readers that log what reaches them.
#ifndef VELRUN_TESTS_DML_CLIENT_ENRICHMENT_FIXTURES_H_
#define VELRUN_TESTS_DML_CLIENT_ENRICHMENT_FIXTURES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dml/client/options/pattern_factory.h"
#include "dml/db/v2_store_fixtures.h"
#include "dml/object_key.h"
#include "dml/server/core_impl.h"
#include "dml/server/core_storage.h"
#include "dml/server/local_database.h"
#include "dml/support/dml_fixtures.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/unit_to_text.h"

namespace EnrichmentTest {

using namespace Por::Testing;
using DmlTest::RunSync;

inline Common::Guid GuidOf(uint32_t n) {
  Common::Guid id;
  id.data1 = n;
  return id;
}

inline UnitPtr Key(uint32_t n) { return With(GuidU(GuidOf(n)), "PrimaryKey", Nil()); }
inline UnitPtr Reference(uint32_t n) { return With(GuidU(GuidOf(n)), "ForeignKey", Nil()); }

// {"ID": key n, "n": n, "Is": class} plus the given properties.
inline Dml::UnitPtr Object(const char16_t* type, uint32_t n, std::initializer_list<Prop> more = {}) {
  UnitPtr object = Comp(more);
  Set(*object, "ID", Key(n));
  Set(*object, "n", DW(n));
  Trait(*object, "Is", Str(type));
  return Dml::UnitPtr(std::move(object));
}

// Regions 1..: {"Name", "Active"}; owners 100..: {"Region", "Color"}; items 1000..: {"Owner", "Color"}.
inline Dml::UnitPtr Region(uint32_t n, const Common::WString& name, bool active) {
  return Object(u"Example::Region", n, {{"Name", Str(name)}, {"Active", Bool(active)}});
}
inline Dml::UnitPtr Owner(uint32_t n, const Common::WString& region, const Common::WString& color) {
  return Object(u"Example::Owner", n, {{"Region", Str(region)}, {"Color", Str(color)}});
}
inline Dml::UnitPtr ItemOf(uint32_t n, uint32_t owner, const Common::WString& color) {
  return Object(u"Example::Item", n, {{"Owner", Reference(owner)}, {"Color", Str(color)}});
}

inline UnitPtr TypePattern(const char16_t* type, std::initializer_list<Prop> properties = {}) {
  return With(Comp(properties), "Is", Str(type));
}

inline Dml::ViewSpec Spec(UnitPtr pattern, UnitPtr options = nullptr) {
  return Dml::ViewSpec(Dml::UnitPtr(std::move(pattern)), Dml::UnitPtr(std::move(options)));
}

inline uint32_t NumberOf(const Por::View::Unit& object) {
  return Por::Util::GetUnitValue<Common::Guid>(Dml::GetObjectKey(object)).data1;
}

// Keeps copies of what it is given; `log` reads "report 1000", "created 100", "updated 100 <diff>",
// "deleted 100".
class Reader : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit& object) override { Add("report", object, Keep(object)); }
  void OnCreated(const Por::View::Unit& object) override { Add("created", object, Keep(object)); }
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override {
    std::lock_guard<std::mutex> lock(mutex_);
    log.push_back("updated " + std::to_string(Por::Util::GetUnitValue<Common::Guid>(key).data1) + " " +
                  Common::ToUtf8(Por::Util::UnitToText(diff)));
    diffs.push_back(Dml::UnitPtr(Por::Util::CopyUnit(diff, F())));
  }
  void OnDeleted(const Por::View::Unit& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    log.push_back("deleted " + std::to_string(Por::Util::GetUnitValue<Common::Guid>(key).data1));
  }
  std::vector<uint32_t> SortedNumbers() {
    std::vector<uint32_t> numbers;
    for (const Dml::UnitPtr& object : objects) numbers.push_back(NumberOf(*object));
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }
  // The last object of number n.
  Dml::UnitPtr Find(uint32_t n) {
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
      if (NumberOf(**it) == n) return *it;
    }
    return nullptr;
  }

  std::vector<std::string> log;
  std::vector<Dml::UnitPtr> objects;
  std::vector<Dml::UnitPtr> diffs;

 private:
  Dml::UnitPtr Keep(const Por::View::Unit& object) { return Dml::UnitPtr(Por::Util::CopyUnit(object, F())); }
  void Add(const char* what, const Por::View::Unit& object, Dml::UnitPtr copy) {
    std::lock_guard<std::mutex> lock(mutex_);
    log.push_back(std::string(what) + " " + std::to_string(NumberOf(object)));
    objects.push_back(std::move(copy));
  }
  std::mutex mutex_;
};

inline UnitPtr Definition(const char16_t* type) {
  UnitPtr definition = Comp({});
  Trait(*definition, "Is", Str(u"Dml::Operation::Definition"));
  Trait(*definition, "Is", Str(type));
  return definition;
}

// A core of either store; its post office is the core's whole chain.
class TestCore {
 public:
  explicit TestCore(bool sqlite) {
    if (!sqlite) {
      db_ = Dml::OpenLocalDatabase(u"in-memory://", F());
      office = db_.post_office;
      editor = db_.editor;
      return;
    }
    store_ = std::make_unique<DmlTest::V2FileStore>(F(), u"sqlite-v2://", false);
    patterns_ = Dml::NewPatternFactory();
    provider_ = std::make_unique<Dml::CoreStorageProvider>(*store_, F());
    core_ = std::make_shared<Dml::CoreImpl>(*patterns_, F(), *provider_);
    office = core_->CreatePostOffice();
    editor = core_->CreateObjectEditor();
  }
  ~TestCore() {
    office.reset();
    editor.reset();
    core_.reset();
  }

  void Register(const Dml::UnitPtr& object) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor->Register(object, h); }));
  }
  void Update(const Dml::UnitPtr& before, const Dml::UnitPtr& after) {
    const Dml::UnitPtr diff(Por::Util::CreatePackedDiff(*before, *after, F()));
    const Dml::UnitPtr key(Key(NumberOf(*before)));
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor->Update(key, diff, h); }));
  }
  // All in one batch of creates.
  void RegisterAll(const std::vector<Dml::UnitPtr>& objects) {
    UnitPtr operations = F().CreateArray();
    for (const Dml::UnitPtr& object : objects) {
      UnitPtr create = Definition(u"Dml::Operation::CreateObject");
      Set(*create, "Object", Por::Util::CopyUnit(*object, F()));
      Append(*operations, std::move(create));
    }
    UnitPtr batch = Definition(u"Dml::Operation::BatchOperation");
    Set(*batch, "Operations", std::move(operations));
    Register(Dml::UnitPtr(std::move(batch)));
  }
  void Unregister(uint32_t n) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor->Unregister(Dml::UnitPtr(Key(n)), h); }));
  }
  Common::Error Report(const Dml::ViewSpec& view, Reader& reader) {
    return RunSync([&](Async::ActionHandler& h) { return office->Report(view, reader, h); });
  }

  std::shared_ptr<Dml::PostOffice> office;
  std::shared_ptr<Dml::ObjectRegistry> editor;

 private:
  Dml::LocalDatabase db_;
  std::unique_ptr<DmlTest::V2FileStore> store_;
  std::unique_ptr<Dml::PatternFactory> patterns_;
  std::unique_ptr<Dml::CoreStorageProvider> provider_;
  std::shared_ptr<Dml::CoreImpl> core_;
};

// Forwards to another post office and keeps the text of every request's pattern.
class RecordingOffice : public Dml::PostOffice {
 public:
  explicit RecordingOffice(std::shared_ptr<Dml::PostOffice> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Async::Job> Subscribe(const Dml::ViewSpec& view, Dml::ReportReader& initial,
                                        std::unique_ptr<Dml::Subscription>& out, Async::ActionHandler& handler) override {
    Record("subscribe", view);
    return inner_->Subscribe(view, initial, out, handler);
  }
  std::shared_ptr<Async::Job> Report(const Dml::ViewSpec& view, Dml::ReportReader& reader,
                                     Async::ActionHandler& handler) override {
    Record("report", view);
    return inner_->Report(view, reader, handler);
  }
  std::vector<Dml::ViewSpec> views;
  std::vector<std::string> kinds;

 private:
  void Record(const char* kind, const Dml::ViewSpec& view) {
    std::lock_guard<std::mutex> lock(mutex_);
    views.push_back(view);
    kinds.push_back(kind);
  }
  std::shared_ptr<Dml::PostOffice> inner_;
  std::mutex mutex_;
};

inline std::string Text(const Por::View::Unit& unit) { return Common::ToUtf8(Por::Util::UnitToText(unit)); }

}  // namespace EnrichmentTest

#endif  // VELRUN_TESTS_DML_CLIENT_ENRICHMENT_FIXTURES_H_
