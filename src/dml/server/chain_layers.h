// The innermost layers of a core's chains, over its data gateway: Dml::ServerPostOffice opens
// static (Report) and dynamic (Subscribe) views, Dml::CoreObjectEditor writes. And the places in
// the chains whose layers pass requests through unchanged for now.
#ifndef VELRUN_DML_SERVER_CHAIN_LAYERS_H_
#define VELRUN_DML_SERVER_CHAIN_LAYERS_H_

#include <memory>

#include "dml/client/decorators/delegating_post_office.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {

class DataGateway;
class DisposeManager;

class ServerPostOffice : public PostOffice {
 public:
  // All three must outlive the post office.
  ServerPostOffice(DisposeManager& disposables, DataGateway& gateway, Por::Construction::UnitFactory& factory)
      : disposables_(disposables), gateway_(gateway), factory_(factory) {}

  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial, std::unique_ptr<Subscription>& out,
                                        Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader, Async::ActionHandler& handler) override;

 private:
  DisposeManager& disposables_;
  DataGateway& gateway_;
  Por::Construction::UnitFactory& factory_;
};

class CoreObjectEditor : public ObjectRegistry {
 public:
  explicit CoreObjectEditor(DataGateway& gateway) : gateway_(gateway) {}

  std::shared_ptr<Async::Job> Register(const UnitPtr& object, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Update(const UnitPtr& pattern, const UnitPtr& patch,
                                     Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) override;

 private:
  DataGateway& gateway_;
};

namespace Detail {

// A post-office layer that forwards every request unchanged.
using PassThroughPostOffice = Server::DelegatingPostOffice;

}  // namespace Detail
}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CHAIN_LAYERS_H_
