// Dml::Server::CountingPostOffice: keeps counter subscriptions current. A Subscribe whose options
// ask for a "Counter" gets one counter object in its initial report (the stores build it); later
// changes arrive object by object, and this layer turns them into updates of that counter object:
// each Read counts the creations and deletions it sees and, when the count has changed, hands the
// caller's reader one OnUpdated of the counter object (old and new object with
// "FullObjectNotifications", else the template's key and a packed diff of "CounterValue"). Other
// requests pass through unchanged.
#ifndef VELRUN_DML_CLIENT_DECORATORS_COUNTING_POST_OFFICE_H_
#define VELRUN_DML_CLIENT_DECORATORS_COUNTING_POST_OFFICE_H_

#include <memory>

#include "dml/client/decorators/delegating_post_office.h"
#include "por/unit_factory.h"

namespace Dml {
namespace Server {

class CountingPostOffice : public DelegatingPostOffice {
 public:
  // `factory` must outlive the post office and the subscriptions it makes.
  CountingPostOffice(std::shared_ptr<PostOffice> inner, Por::Construction::UnitFactory& factory)
      : DelegatingPostOffice(std::move(inner)), factory_(factory) {}

  // With "Counter": a template without "CounterObjectTemplate" throws the unit model's not-found
  // error, one without an object key completes at once with 0xFC000A; neither calls the inner
  // office. An initial report without a counter object completes with 0xFC0001 "Counter was not
  // obtained"; a failed inner Subscribe with its own error. Only on success does the slot get the
  // counting subscription, which owns the inner one.
  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial, std::unique_ptr<Subscription>& out,
                                        Async::ActionHandler& handler) override;

 private:
  Por::Construction::UnitFactory& factory_;
};

}  // namespace Server
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_DECORATORS_COUNTING_POST_OFFICE_H_
