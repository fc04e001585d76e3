#include "dml/server/chain_layers.h"

#include "dml/client/decorators/server_views.h"
#include "dml/server/data_gateway.h"

namespace Dml {
std::shared_ptr<Async::Job> ServerPostOffice::Subscribe(const ViewSpec& view, ReportReader& initial,
                                                        std::unique_ptr<Subscription>& out,
                                                        Async::ActionHandler& handler) {
  const PresentationSettings settings(view, factory_);
  return gateway_.SetView(MakeDynamicView(out, disposables_, initial, settings), view, handler);
}

std::shared_ptr<Async::Job> ServerPostOffice::Report(const ViewSpec& view, ReportReader& reader,
                                                     Async::ActionHandler& handler) {
  const PresentationSettings settings(view, factory_);
  return gateway_.SetView(MakeStaticView(reader, settings), view, handler);
}

std::shared_ptr<Async::Job> CoreObjectEditor::Register(const UnitPtr& object, Async::ActionHandler& handler) {
  return gateway_.Register(object, handler);
}

std::shared_ptr<Async::Job> CoreObjectEditor::Update(const UnitPtr& pattern, const UnitPtr& patch,
                                                     Async::ActionHandler& handler) {
  return gateway_.Update(pattern, patch, handler);
}

std::shared_ptr<Async::Job> CoreObjectEditor::Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) {
  return gateway_.Unregister(pattern, handler);
}

}  // namespace Dml
