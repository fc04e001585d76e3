// The reference resolver: the layer of a core's post-office chain that prepares a request's
// pattern before the join layer sees it. Every SQWord unit below the pattern's root that carries
// "TimeNowOffset" holding a SQWord gets the value now + offset (seconds since 1970 UTC, one
// reading of the clock per request) and loses the trait. Then a pattern marked with "Count" or
// "ResolveAttach" is run as an extended request whose parent and child requests come back
// through this layer; any other request goes on to the inner office.
#ifndef VELRUN_DML_CLIENT_DECORATORS_REFERENCE_RESOLVER_H_
#define VELRUN_DML_CLIENT_DECORATORS_REFERENCE_RESOLVER_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "dml/client/extensions/extension_config.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {

class ReferenceResolver final : public PostOffice {
 public:
  // Seconds since 1970-01-01 00:00 UTC.
  using Clock = std::function<int64_t()>;
  static int64_t SystemClockNow();

  // `factory` must outlive the layer.
  ReferenceResolver(std::shared_ptr<PostOffice> inner, Por::Construction::UnitFactory& factory,
                    Clock clock = &SystemClockNow);

  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial, std::unique_ptr<Subscription>& out,
                                        Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader, Async::ActionHandler& handler) override;

  // The request with "TimeNowOffset" applied; the very same pattern when nothing was substituted.
  // A unit carrying the trait twice throws 0xFA001C.
  ViewSpec SubstituteTimeNow(const ViewSpec& view);

 private:
  // Empty when the pattern has no extension marker (nothing was done). Failures while the request
  // is split complete the handler with 0xFC001E caused by them.
  std::shared_ptr<Async::Job> TryExtensions(const ViewSpec& view, ReportReader& reader,
                                            std::unique_ptr<Subscription>* out, Async::ActionHandler& handler,
                                            bool& handled);
  std::shared_ptr<Async::Job> ApplyExtension(const std::shared_ptr<BaseExtensionConfig>& config, const ViewSpec& view,
                                             ReportReader& reader, std::unique_ptr<Subscription>* out,
                                             Async::ActionHandler& handler, bool& handled);

  const std::shared_ptr<PostOffice> inner_;
  Por::Construction::UnitFactory& factory_;
  const Clock clock_;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_DECORATORS_REFERENCE_RESOLVER_H_
