// Dml::Server::CentralPostOffice: the routing layer of a core's post-office chain and the core's
// post-office registry. Other code registers a post office as responsible for a zone (a pattern of
// objects); each Subscribe or Report goes to the registered office whose zone fits the request
// best, else to the default office below.
//
// A zone serves a request when the request's pattern, read as a unit, matches the zone's pattern:
// the request narrows or equals the zone. Such a zone scores 10 when its pattern has a top-level
// property "__source_machine", else 1. Zones are scored in registration order; the first best
// score wins, and a later zone with the same score as the best so far ends the routing with
// 0xFC002A (caused by 0xFC0026), even when a better zone follows.
//
// The record list is read under a shared passage of the central gateway and changed under an
// exclusive one; a routed request holds a shared passage of its zone's record while the office
// works, so an Unregister completes only after the requests already routed to it have completed.
// Nothing here blocks a thread.
#ifndef VELRUN_DML_CLIENT_DECORATORS_CENTRAL_POST_OFFICE_H_
#define VELRUN_DML_CLIENT_DECORATORS_CENTRAL_POST_OFFICE_H_

#include <cstdint>
#include <memory>

#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {
namespace Server {

class CentralPostOffice : public PostOffice, public PostOfficeRegistry {
 public:
  struct RegistrationRecord;
  struct State;

  // Throws 0xFC0027 when `default_office` is empty. `factory` copies the registered zones and must
  // outlive the post office.
  CentralPostOffice(std::shared_ptr<PostOffice> default_office, Por::Construction::UnitFactory& factory);
  ~CentralPostOffice() override;

  // An empty pattern completes at once with 0xFC0025; a failed routing with 0xFC002A. The routed
  // office's result reaches the handler unchanged.
  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial, std::unique_ptr<Subscription>& out,
                                        Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader, Async::ActionHandler& handler) override;

  // Ids count from 1 and are never given out again; a refused registration uses none. The zone's
  // pattern is copied, its options are dropped. An empty pattern completes at once with 0xFC0028,
  // a pattern equal to a registered one with 0xFC0029.
  std::shared_ptr<Async::Job> Register(const ViewSpec& zone, PostOffice& office, uint32_t& id,
                                       Async::ActionHandler& handler) override;
  // 0xFC002B for an id that is not registered.
  std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) override;

 private:
  std::shared_ptr<Async::Job> Route(const ViewSpec& view, ReportReader& reader, std::unique_ptr<Subscription>* out,
                                    Async::ActionHandler& handler);

  // Shared with the jobs in flight.
  const std::shared_ptr<State> state_;
  Por::Construction::UnitFactory& factory_;
};

}  // namespace Server
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_DECORATORS_CENTRAL_POST_OFFICE_H_
