// The actions behind the synchronous calls of a script's DmlService: a select through a sync-site
// filter, the three create modes, update by key or pattern, delete by key or pattern. Each runs
// against the service's post office and object registry (its connection's messengers) and
// completes its handler once with the request's result. An action and what it refers to must
// outlive its run; the services are not owned.
#ifndef VELRUN_PYCOMMON_DML_DML_ACTIONS_H_
#define VELRUN_PYCOMMON_DML_DML_ACTIONS_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "async/action.h"
#include "common/error.h"
#include "common/line_tag.h"
#include "dml/client/actions/async_report.h"
#include "dml/client/options/report_options.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace PyBind {

// What a query expects of the "Source" trait at the root of each object.
enum SyncSite : int32_t {
  kSyncSiteNone = 0,       // no expectation
  kSyncSiteSource = 1,     // the object carries a root trait "Source"
  kSyncSiteNoSource = 2,   // it carries none
};

bool PassesSyncSite(int32_t syncsite, const Por::View::Unit& object);

// 0x01FA001B "Invalid view spec." over 0x01FA0004 (a request that takes no sync-site expectation).
Common::Error MakeSyncSiteRefusedError(Common::LineTag tag);

// Reports the view to `sink`, leaving out the objects that fail the sync-site test.
class SelectAction final : public Async::Action, private Dml::ReportReader {
 public:
  SelectAction(Dml::ViewSpec view, int32_t syncsite, Dml::PostOffice& office, Dml::ReportReader& sink)
      : view_(std::move(view)), syncsite_(syncsite), office_(office), sink_(sink) {}

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    return office_.Report(view_, *this, handler);
  }

  // How many objects the service sent, whether they passed the sync-site test or not: what a
  // limit applied to.
  uint64_t ReportedCount() const { return reported_.load(std::memory_order_relaxed); }

 private:
  void OnReport(const Por::View::Unit& object) override {
    reported_.fetch_add(1, std::memory_order_relaxed);
    if (PassesSyncSite(syncsite_, object)) sink_.OnReport(object);
  }
  void OnReportTaken(std::shared_ptr<const Por::View::Unit> object) override {
    reported_.fetch_add(1, std::memory_order_relaxed);
    if (PassesSyncSite(syncsite_, *object)) sink_.OnReportTaken(std::move(object));
  }

  const Dml::ViewSpec view_;
  const int32_t syncsite_;
  Dml::PostOffice& office_;
  Dml::ReportReader& sink_;
  std::atomic<uint64_t> reported_{0};
};

enum CreateMode : uint8_t {
  kCreateNew = 0,          // register; an existing key is the registry's error
  kCreateIfNotExist = 1,   // register unless the key exists (then nothing changes)
  kCreateOrReplace = 2,    // register, or update the stored object to this one
};

class CreateObjectAction final : public Async::Action {
 public:
  CreateObjectAction(Dml::UnitPtr object, uint8_t mode, Dml::PostOffice& office, Dml::ObjectRegistry& registry,
                     Por::Construction::UnitFactory& factory)
      : object_(std::move(object)), mode_(mode), office_(office), registry_(registry), factory_(factory) {}

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override;

 private:
  const Dml::UnitPtr object_;
  const uint8_t mode_;
  Dml::PostOffice& office_;
  Dml::ObjectRegistry& registry_;
  Por::Construction::UnitFactory& factory_;
};

// Update of the object the key names.
class UpdateObjectAction final : public Async::Action {
 public:
  UpdateObjectAction(Dml::UnitPtr key, Dml::UnitPtr diff, Dml::ObjectRegistry& registry)
      : key_(std::move(key)), diff_(std::move(diff)), registry_(registry) {}

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    return registry_.Update(key_, diff_, handler);
  }

 private:
  const Dml::UnitPtr key_;
  const Dml::UnitPtr diff_;
  Dml::ObjectRegistry& registry_;
};

// Applies one diff to every reported object, by its key.
class DiffApplier final : public Dml::AsyncReportReader {
 public:
  DiffApplier(Dml::UnitPtr diff, Dml::ObjectRegistry& registry) : diff_(std::move(diff)), registry_(registry) {}

  std::shared_ptr<Async::Job> Report(const Dml::UnitPtr& object, Async::ActionHandler& handler) override;

 private:
  const Dml::UnitPtr diff_;
  Dml::ObjectRegistry& registry_;
};

// Reports the pattern and updates each object found, one after another; the report asks for every
// match unless the request states a limit. Objects updated before a failure keep their change.
class UpdateByPatternAction final : public Async::Action {
 public:
  UpdateByPatternAction(Dml::ViewSpec view, Dml::UnitPtr diff, Dml::PostOffice& office,
                        Dml::ObjectRegistry& registry, Por::Construction::UnitFactory& factory)
      : view_(Dml::ReportOptions::WithLimitStated(view, factory)),
        applier_(std::move(diff), registry),
        office_(office),
        factory_(factory) {}

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override;

 private:
  const Dml::ViewSpec view_;
  DiffApplier applier_;
  Dml::PostOffice& office_;
  Por::Construction::UnitFactory& factory_;
};

class DeleteObjectAction final : public Async::Action {
 public:
  DeleteObjectAction(Dml::UnitPtr key, Dml::ObjectRegistry& registry) : key_(std::move(key)), registry_(registry) {}

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    return registry_.Unregister(key_, handler);
  }

 private:
  const Dml::UnitPtr key_;
  Dml::ObjectRegistry& registry_;
};

// Deletes every object of the view, in pages of 100; pages deleted before a failure stay deleted.
class DeleteByPatternAction final : public Async::Action {
 public:
  // `pages_per_registration` as Dml::DeleteByPattern::Run takes it.
  DeleteByPatternAction(Dml::ViewSpec view, Dml::PostOffice& office, Dml::ObjectRegistry& registry,
                        Por::Construction::UnitFactory& factory, uint32_t pages_per_registration = 1)
      : view_(std::move(view)),
        office_(office),
        registry_(registry),
        factory_(factory),
        pages_per_registration_(pages_per_registration) {}

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override;

 private:
  const Dml::ViewSpec view_;
  Dml::PostOffice& office_;
  Dml::ObjectRegistry& registry_;
  Por::Construction::UnitFactory& factory_;
  const uint32_t pages_per_registration_;
};

}  // namespace PyBind

#endif  // VELRUN_PYCOMMON_DML_DML_ACTIONS_H_
