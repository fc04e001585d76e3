// Dml::Server::BarrierPostOffice: a subscription whose options carry "Dml::DataStreamLimit" (DWord)
// gets at most that many objects or changes in one delivery, the initial report included; the rest
// is copied and held back, in order, for its next reads. Reports and other subscriptions pass
// through unchanged.
#ifndef VELRUN_DML_CLIENT_DECORATORS_BARRIER_POST_OFFICE_H_
#define VELRUN_DML_CLIENT_DECORATORS_BARRIER_POST_OFFICE_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "dml/client/decorators/delegating_post_office.h"
#include "por/unit_factory.h"

namespace Dml {
namespace Server {

class BarrierPostOffice : public DelegatingPostOffice {
 public:
  // The factory must outlive the post office and the subscriptions it hands out.
  BarrierPostOffice(std::shared_ptr<PostOffice> inner, Por::Construction::UnitFactory& factory)
      : DelegatingPostOffice(std::move(inner)), factory_(factory) {}

  // With a limit, `out` receives the barrier before the inner post office is called; a Read of a
  // barrier whose inner Subscribe failed delivers what was held back, then that failure. A limit
  // of another type than DWord throws the unit model's type mismatch before anything starts.
  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial, std::unique_ptr<Subscription>& out,
                                        Async::ActionHandler& handler) override;

  // {present, limit}.
  static std::pair<bool, uint32_t> ReadStreamLimit(const ViewSpec& view);

 private:
  Por::Construction::UnitFactory& factory_;
};

}  // namespace Server
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_DECORATORS_BARRIER_POST_OFFICE_H_
