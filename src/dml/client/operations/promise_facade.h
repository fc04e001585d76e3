// The services of a Dml client turned into steps of a journal: a count that fills a number slot,
// and a registration as an action. The steps copy the services; none refers back to the facade.
#ifndef VELRUN_DML_CLIENT_OPERATIONS_PROMISE_FACADE_H_
#define VELRUN_DML_CLIENT_OPERATIONS_PROMISE_FACADE_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "async/action.h"
#include "dml/client/actions/service_holder.h"

namespace Dml {

class PromiseFacade {
 public:
  // Starts a count into `result`, for a future step.
  using CountFunction = std::function<std::shared_ptr<Async::Job>(uint32_t& result, Async::ActionHandler& handler)>;

  PromiseFacade(PostOffice* office, ObjectRegistry* registry, Por::Construction::UnitFactory* factory)
      : services_(office, registry, factory) {}

  // The number of objects matching `view`, read from a counter object; 0 when none is reported.
  CountFunction Count(const ViewSpec& view) const;
  // Throws 0xFC0031 without a registry.
  std::unique_ptr<Async::Action> Register(UnitPtr object) const;

  const ServiceHolder& GetServices() const { return services_; }

 private:
  const ServiceHolder services_;
};

namespace PromiseFacadeImpl {

// Sets the target to 0, then to the "CounterValue" of each reported object (0 unless a DWord).
class CountReader : public ReportReader {
 public:
  explicit CountReader(uint32_t& target) : target_(target) { target_ = 0; }
  void OnReport(const Por::View::Unit& object) override;

 private:
  uint32_t& target_;
};

// Throws 0xFC0031 without a unit factory (result untouched) or a post office (result 0). The
// returned job keeps the reader alive.
std::shared_ptr<Async::Job> RunCount(ViewSpec view, uint32_t& result, const ServiceHolder& services,
                                     Async::ActionHandler& handler);

}  // namespace PromiseFacadeImpl
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_OPERATIONS_PROMISE_FACADE_H_
