// The Dml messengers of a connection: the post office and object registry that every Dml request of
// a script's DmlService goes through. They hold the connection's own post office and object
// registry weakly, so they never keep a closed connection's Dml objects alive: once those are gone,
// every request completes at once with 0x01FA0013 naming the connection. A request that is running
// keeps its target until its job handle is released.
#ifndef VELRUN_PYCOMMON_DML_DML_MESSENGERS_H_
#define VELRUN_PYCOMMON_DML_DML_MESSENGERS_H_

#include <memory>

#include "common/guid.h"
#include "common/types.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace PyBind {

class DmlPostOffice final : public Dml::PostOffice {
 public:
  DmlPostOffice(const Common::Guid& connection, const std::shared_ptr<Dml::PostOffice>& target)
      : connection_(connection), target_(target) {}

  std::shared_ptr<Async::Job> Subscribe(const Dml::ViewSpec& view, Dml::ReportReader& initial,
                                        std::unique_ptr<Dml::Subscription>& out,
                                        Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Report(const Dml::ViewSpec& view, Dml::ReportReader& reader,
                                     Async::ActionHandler& handler) override;
  // How many objects a request without "LimitOptions" reports at most: the remote post office's
  // default; 0xFFFFFFFF (none) for a local database's post office or once the target is gone.
  uint32_t DefaultLimit() const;

 private:
  const Common::Guid connection_;
  const std::weak_ptr<Dml::PostOffice> target_;
};

class DmlObjectRegistry final : public Dml::ObjectRegistry {
 public:
  DmlObjectRegistry(const Common::Guid& connection, const std::shared_ptr<Dml::ObjectRegistry>& target)
      : connection_(connection), target_(target) {}

  std::shared_ptr<Async::Job> Register(const Dml::UnitPtr& object, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Update(const Dml::UnitPtr& pattern, const Dml::UnitPtr& patch,
                                     Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Unregister(const Dml::UnitPtr& pattern, Async::ActionHandler& handler) override;

 private:
  const Common::Guid connection_;
  const std::weak_ptr<Dml::ObjectRegistry> target_;
};

// The post office and object editor of a local Dml database. Each holds the database's core
// dispatcher, whose cores stay open until both are released.
struct LocalDmlPair {
  std::shared_ptr<Dml::PostOffice> post_office;
  std::shared_ptr<Dml::ObjectRegistry> object_registry;
};

// Opens the database of the configuration text; throws what opening it throws. The factory must
// outlive the pair.
LocalDmlPair MakeLocalDmlPair(const Common::WString& configuration, Por::Construction::UnitFactory& factory);

}  // namespace PyBind

#endif  // VELRUN_PYCOMMON_DML_DML_MESSENGERS_H_
