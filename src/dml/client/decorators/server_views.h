// The views a server post office opens over a core's data gateway. The static view (Report) takes
// the snapshot of the objects that match while it holds the core's commit gateway and, once the
// gateway is released, reports each object to the caller's report reader. The dynamic view
// (Subscribe) does the same and hands the caller a server view over the dynamic content reader,
// whose later reads deliver the changes committed after the snapshot.
#ifndef VELRUN_DML_CLIENT_DECORATORS_SERVER_VIEWS_H_
#define VELRUN_DML_CLIENT_DECORATORS_SERVER_VIEWS_H_

#include <memory>

#include "dml/client/decorators/presentation.h"
#include "dml/data_view.h"
#include "dml/post_office.h"

namespace Dml {

class DisposeManager;

// `reader` is borrowed until the view's Present has completed.
std::unique_ptr<DataView> MakeStaticView(ReportReader& reader, const PresentationSettings& settings);

// `out` and `initial` are borrowed until Present has completed; the subscription registers with
// `disposables`.
std::unique_ptr<DataView> MakeDynamicView(std::unique_ptr<Subscription>& out, DisposeManager& disposables,
                                          ReportReader& initial, const PresentationSettings& settings);

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_DECORATORS_SERVER_VIEWS_H_
