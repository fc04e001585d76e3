#include "dml/client/remote/remote_post_office.h"

#include <utility>

#include "common/line_tag.h"
#include "dml/client/options/report_options.h"
#include "dml/client/remote/channeled_post_office.h"
#include "dml/client/remote/view_commands.h"
#include "dml/dml_error.h"
#include "dml/view_manager.h"
#include "por/util/copy_unit.h"

namespace Dml {
namespace Client {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/remote/remote_post_office.cpp");

}  // namespace

RemotePostOffice::RemotePostOffice(std::shared_ptr<Binding::AccessPoint> access_point)
    : access_point_(std::move(access_point)) {}

RemotePostOffice::~RemotePostOffice() = default;

ViewSpec RemotePostOffice::PrepareViewSpec(const ViewSpec& view) {
  if (view.options != nullptr && ReportOptions::HasLimit(view.options.get())) return view;
  std::unique_ptr<Por::Construction::Unit> options = view.options != nullptr
                                                         ? Por::Util::CopyUnit(*view.options, unit_factory_)
                                                         : unit_factory_.CreateComposite();
  ReportOptions::SetLimit(*options, kRemoteReportLimit, unit_factory_);
  return ViewSpec(view.pattern, std::shared_ptr<const Por::View::Unit>(std::move(options)));
}

std::shared_ptr<Async::Job> RemotePostOffice::Subscribe(const ViewSpec& view, ReportReader& initial,
                                                        std::unique_ptr<Subscription>& out,
                                                        Async::ActionHandler& handler) {
  auto command = std::make_shared<OpenDynamicViewCommand>(access_point_, PrepareViewSpec(view), initial, out, handler);
  command->Run();
  return command;
}

std::shared_ptr<Async::Job> RemotePostOffice::Report(const ViewSpec& view, ReportReader& reader,
                                                     Async::ActionHandler& handler) {
  auto command = std::make_shared<OpenStaticViewCommand>(access_point_, PrepareViewSpec(view), reader, handler);
  command->Run();
  return command;
}

std::unique_ptr<PostOffice> MakeRemotePostOffice(const std::shared_ptr<Binding::AccessPoint>& access_point) {
  if (access_point == nullptr) throw MakeError(VELRUN_TAG(1), ErrorCode::kDisposed, Common::Msg::DmlDisposed);
  Common::Error error;
  uint32_t version = 0;
  uint32_t min_version = 0;
  access_point->GetInterfaceVersion(error, ViewManagement::kViewManagerId, version, min_version);
  if (error) throw error;
  if (version != 1) return std::make_unique<ChanneledRemotePostOffice>(access_point);
  return std::make_unique<RemotePostOffice>(access_point);
}

}  // namespace Client
}  // namespace Dml
