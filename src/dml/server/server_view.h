// The server view: the open dynamic view a subscriber holds once its subscription is set up. Each
// Read hands the subscriber, through a fresh presentation endpoint, every change that reached the
// view's content reader since the previous read (waiting for the next when there is none). The view
// is disposable: disposing it cancels a waiting read, waits for it and releases the content reader
// (which takes it off the core's notification dispatcher); later reads fail with 0xFC0017.
//
// Also the view utilities the request layer uses.
#ifndef VELRUN_DML_SERVER_SERVER_VIEW_H_
#define VELRUN_DML_SERVER_SERVER_VIEW_H_

#include <functional>
#include <memory>

#include "async/action.h"
#include "dml/client/decorators/presentation.h"
#include "dml/content_reader.h"
#include "dml/post_office.h"
#include "dml/server/disposables.h"

namespace Dml {

// The view registers with `disposables` (borrowed; it must outlive the view unless the view is
// disposed first).
std::unique_ptr<Subscription> MakeServerView(std::unique_ptr<ContentReader> reader, DisposeManager& disposables,
                                             const PresentationSettings& settings);

// One change as reader calls: nothing for equal or absent units; OnCreated(after); OnDeleted(key of
// before); OnUpdated(key, packed diff) when the keys are equal, else OnDeleted(old key) then
// OnCreated(after). A missing key throws 0xFC000A.
void DeliverObjectChange(SubscriptionReader& reader, const Por::View::Unit* before, const Por::View::Unit* after,
                         Por::Construction::UnitFactory& factory);

// Removes every trait `name` from the unit at `path`, then removes the units left with neither trait
// nor property on the way up to the root. A path that leads nowhere throws 0xFA001B.
void RemoveExtensionTraits(Por::Construction::Unit& pattern, const Common::WString& path, const Por::NameRef& name);

// A view specification with a deep copy of the pattern made with `factory`, and no options (empty
// for an empty pattern).
ViewSpec CopyViewSpec(const ViewSpec& view, Por::Construction::UnitFactory& factory);

// Both absent, or both present and equal.
bool OptionalUnitsEqual(const Por::View::Unit* a, const Por::View::Unit* b);

// A subscription that forwards to a shared one.
class SharedSubscriptionAdaptor : public Subscription {
 public:
  explicit SharedSubscriptionAdaptor(std::shared_ptr<Subscription> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Async::Job> Read(SubscriptionReader& reader, Async::ActionHandler& handler) override {
    return inner_->Read(reader, handler);
  }

 private:
  std::shared_ptr<Subscription> inner_;
};

// Runs the action; on success `on_success` runs before the handler hears of it.
std::shared_ptr<Async::Job> RunWithSuccessCallback(Async::Action& action, Async::ActionHandler& handler,
                                                   std::function<void()> on_success);

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_SERVER_VIEW_H_
