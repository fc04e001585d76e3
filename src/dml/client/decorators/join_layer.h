// The join layer: the innermost layer of a core's post-office chain above the server post office.
// A pattern may mark one property with "Join" or "JoinById", whose value is a second pattern: the
// layer first reports the objects of that sub-pattern (through itself, so joins nest), collects
// their values at the units marked "JoinPoint" (each distinct value once), or their keys shown as
// references for "JoinById", and sends the request on with the join trait replaced by "ValueIn"
// holding the collected array. The caller's reader sees only the objects of that request; a
// subscription keeps the values collected when it was opened.
#ifndef VELRUN_DML_CLIENT_DECORATORS_JOIN_LAYER_H_
#define VELRUN_DML_CLIENT_DECORATORS_JOIN_LAYER_H_

#include <functional>
#include <memory>

#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {

// A report reader that hands each object to a function.
class ReportReaderAdapter final : public ReportReader {
 public:
  explicit ReportReaderAdapter(std::function<void(const Por::View::Unit&)> report) : report_(std::move(report)) {}
  void OnReport(const Por::View::Unit& object) override { report_(object); }

 private:
  const std::function<void(const Por::View::Unit&)> report_;
};

class JoinLayer final : public PostOffice {
 public:
  // Sends a (possibly rewritten) request on to the inner office.
  using Continuation = std::function<std::shared_ptr<Async::Job>(const ViewSpec&, Async::ActionHandler&)>;

  // `factory` must outlive the layer.
  JoinLayer(std::shared_ptr<PostOffice> inner, Por::Construction::UnitFactory& factory)
      : inner_(std::move(inner)), factory_(factory) {}

  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial, std::unique_ptr<Subscription>& out,
                                        Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader, Async::ActionHandler& handler) override;

  // A request without a join trait goes on unchanged; two join traits fail with 0xFC001D at once.
  std::shared_ptr<Async::Job> HandleRequest(const ViewSpec& view, const Continuation& continuation,
                                            Async::ActionHandler& handler);

 private:
  // Any failure of the set-up completes the handler with 0xFC001C caused by it.
  std::shared_ptr<Async::Job> StartJoin(bool by_id, const Common::WString& path, const ViewSpec& view,
                                        const Continuation& continuation, Async::ActionHandler& handler);

  const std::shared_ptr<PostOffice> inner_;
  Por::Construction::UnitFactory& factory_;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_DECORATORS_JOIN_LAYER_H_
